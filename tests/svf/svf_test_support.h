// Helpers of the SVF reader tests: a program's statements of one kind, and a
// small XSVF writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "svf.h"

namespace svf_test {

template <class T>
std::vector<T> all_of(const svf::Program& p) {
    std::vector<T> out;
    for (const svf::Statement& s : p.statements)
        if (const T* t = std::get_if<T>(&s.what)) out.push_back(*t);
    return out;
}

inline svf::Scan last_scan(const std::string& text) {
    const auto scans = all_of<svf::Scan>(svf::parse_svf(text, "t.svf"));
    return scans.empty() ? svf::Scan{} : scans.back();
}

// XSVF bytes, written command by command. Vectors are given as hex the way
// SVF writes them and stored as the format stores them: ceil(bits / 8)
// bytes, most significant first.
class Xsvf {
public:
    Xsvf& op(std::uint8_t code) { return put(code); }
    Xsvf& put(std::uint8_t b) {
        bytes_.push_back(static_cast<char>(b));
        return *this;
    }
    Xsvf& be32(std::uint32_t v) {
        for (int k = 3; k >= 0; --k) put(static_cast<std::uint8_t>(v >> (8 * k)));
        return *this;
    }
    Xsvf& vec(std::uint64_t bits, const std::string& hex) {
        const std::size_t n = static_cast<std::size_t>((bits + 7) / 8);
        std::vector<std::uint8_t> le(n, 0);  // least significant byte first
        std::size_t nibble = 0;
        for (std::size_t k = hex.size(); k-- > 0; ++nibble) {
            const unsigned v = static_cast<unsigned>(std::stoi(std::string(1, hex[k]), nullptr, 16));
            if (nibble / 2 < n) le[nibble / 2] = static_cast<std::uint8_t>(le[nibble / 2] | (v << (4 * (nibble % 2))));
        }
        for (std::size_t j = n; j-- > 0;) put(le[j]);
        return *this;
    }
    Xsvf& sir(unsigned bits, const std::string& hex) { return op(0x02).put(static_cast<std::uint8_t>(bits)).vec(bits, hex); }
    Xsvf& sdrsize(std::uint32_t bits) {
        size_ = bits;
        return op(0x08).be32(bits);
    }
    Xsvf& tdomask(const std::string& hex) { return op(0x01).vec(size_, hex); }
    Xsvf& sdr(const std::string& tdi) { return op(0x03).vec(size_, tdi); }
    Xsvf& sdrtdo(const std::string& tdi, const std::string& tdo) { return op(0x09).vec(size_, tdi).vec(size_, tdo); }
    Xsvf& runtest(std::uint32_t us) { return op(0x04).be32(us); }
    Xsvf& repeat(std::uint8_t n) { return op(0x07).put(n); }
    Xsvf& state(svf::TapState s) { return op(0x12).put(static_cast<std::uint8_t>(s)); }
    Xsvf& complete() { return op(0x00); }
    std::uint32_t size() const { return size_; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint32_t size_ = 0;
};

}  // namespace svf_test
