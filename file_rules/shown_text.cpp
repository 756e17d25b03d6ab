#include "shown_text.h"

#include <cstddef>

namespace file_rules {

namespace {

// The code point of the well-formed UTF-8 sequence of `length` bytes at `i`.
char32_t code_point(const std::string& text, std::size_t i, std::size_t length) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    char32_t cp = byte(i) & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    return cp;
}

// The Unicode controls that reorder the text around them (the explicit
// directional marks, embeddings, overrides and isolates): a name holding
// U+202E shows "gpj.exe" as "exe.jpg".
bool bidirectional_control(const std::string& text, std::size_t i, std::size_t length) {
    const char32_t cp = code_point(text, i, length);
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string shown_text(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    auto escape = [&shown](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xF];
    };
    const auto byte_at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte_at(i);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escape(c);
            else
                shown += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, 0 if none.
        std::size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length && i + length > text.size()) length = 0;
        for (std::size_t k = 1; k < length; ++k)
            if ((byte_at(i + k) & 0xC0) != 0x80) length = 0;
        if (length >= 3) {
            const unsigned char second = byte_at(i + 1);
            // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
            if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
                (c == 0xF4 && second > 0x8F))
                length = 0;
        }
        // C1 controls (U+0080 to U+009F) act on terminals as ESC sequences do.
        if (length == 2 && c == 0xC2 && byte_at(i + 1) < 0xA0) length = 0;
        if (length == 0 || bidirectional_control(text, i, length)) {
            // Every byte of the sequence, so that the whole of it is seen.
            const std::size_t bytes = length ? length : 1;
            for (std::size_t k = 0; k < bytes; ++k) escape(byte_at(i + k));
            i += bytes;
            continue;
        }
        shown.append(text, i, length);
        i += length;
    }
    return shown;
}

std::string shown_path(const std::string& path) {
    constexpr std::size_t kShown = 60;
    if (path.size() <= kShown) return shown_text(path);
    return shown_text(path.substr(0, kShown / 2)) + "..." + shown_text(path.substr(path.size() - kShown / 2));
}

}  // namespace file_rules
