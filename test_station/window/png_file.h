// A window's image as a PNG file, without an image library: 8-bit RGB, each
// row unfiltered, the pixel data in stored (uncompressed) deflate blocks. Any
// viewer opens it; it is only larger than a compressed one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelko_tstr_m {

// `rgb` holds height rows of width pixels, three bytes each (red, green,
// blue), top row first. Answers the file's bytes.
std::vector<std::uint8_t> png_bytes(int width, int height, const std::vector<std::uint8_t>& rgb);

// Writes them to `path`; false when the file cannot be written whole.
bool write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace pelko_tstr_m
