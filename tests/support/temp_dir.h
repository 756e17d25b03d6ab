// A fresh, empty directory for a test, on any host: POSIX's mkdtemp does not
// exist on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {

// Creates <system temporary directory>/<prefix><random number> and answers its
// path; the caller removes it.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 numbers((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = base / (prefix + std::to_string(numbers() % 1000000000000ULL));
        std::error_code error;
        if (fs::create_directory(dir, error)) return dir;  // false: it existed already, or failed
    }
    throw std::runtime_error("cannot create a directory in " + base.string());
}

}  // namespace testing_support
