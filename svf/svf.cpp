// The parts both readers share: the TAP diagram, bit vectors, reading a
// file, the summary.
#include "svf.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace svf {

TapState next_state(TapState from, bool tms) {
    using S = TapState;
    // {TMS 0, TMS 1} for each state, by the IEEE 1149.1 state diagram.
    static constexpr std::array<std::array<S, 2>, kTapStates> kNext = {{
        {S::idle, S::reset},          // reset
        {S::idle, S::dr_select},      // idle
        {S::dr_capture, S::ir_select},  // dr_select
        {S::dr_shift, S::dr_exit1},   // dr_capture
        {S::dr_shift, S::dr_exit1},   // dr_shift
        {S::dr_pause, S::dr_update},  // dr_exit1
        {S::dr_pause, S::dr_exit2},   // dr_pause
        {S::dr_shift, S::dr_update},  // dr_exit2
        {S::idle, S::dr_select},      // dr_update
        {S::ir_capture, S::reset},    // ir_select
        {S::ir_shift, S::ir_exit1},   // ir_capture
        {S::ir_shift, S::ir_exit1},   // ir_shift
        {S::ir_pause, S::ir_update},  // ir_exit1
        {S::ir_pause, S::ir_exit2},   // ir_pause
        {S::ir_shift, S::ir_update},  // ir_exit2
        {S::idle, S::dr_select},      // ir_update
    }};
    return kNext[static_cast<std::size_t>(from)][tms ? 1 : 0];
}

bool is_stable(TapState s) {
    return s == TapState::reset || s == TapState::idle || s == TapState::dr_pause || s == TapState::ir_pause;
}

namespace {
constexpr std::array<std::string_view, kTapStates> kNames = {
    "RESET",   "IDLE",    "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE"};
}  // namespace

std::string_view state_name(TapState s) { return kNames[static_cast<std::size_t>(s)]; }

std::optional<TapState> state_from_name(std::string_view name) {
    for (std::size_t k = 0; k < kNames.size(); ++k) {
        const std::string_view n = kNames[k];
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return a == static_cast<char>(std::toupper(static_cast<unsigned char>(b)));
            }))
            return static_cast<TapState>(k);
    }
    return std::nullopt;
}

Bits Bits::zeros(std::uint64_t length) {
    Bits b;
    b.length = length;
    b.bytes.assign(static_cast<std::size_t>((length + 7) / 8), 0);
    return b;
}

Bits Bits::ones(std::uint64_t length) {
    Bits b;
    b.length = length;
    b.bytes.assign(static_cast<std::size_t>((length + 7) / 8), 0xFF);
    if (length % 8 != 0) b.bytes.back() = static_cast<std::uint8_t>((1u << (length % 8)) - 1);
    return b;
}

std::uint64_t Bits::count_ones() const {
    std::uint64_t n = 0;
    for (std::uint8_t v : bytes) n += static_cast<std::uint64_t>(std::popcount(v));
    return n;
}

bool equal_under_mask(const Bits& actual, const Bits& expected, const Bits& mask) {
    if (actual.length != expected.length || actual.length != mask.length) return false;
    for (std::size_t j = 0; j < mask.bytes.size(); ++j)
        if (((actual.bytes[j] ^ expected.bytes[j]) & mask.bytes[j]) != 0) return false;
    return true;
}

std::string to_hex(const Bits& b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::uint64_t nibbles = std::max<std::uint64_t>(1, (b.length + 3) / 4);
    std::string out(static_cast<std::size_t>(nibbles), '0');
    for (std::uint64_t k = 0; k < nibbles && k / 2 < b.bytes.size(); ++k) {
        const unsigned v = (b.bytes[static_cast<std::size_t>(k / 2)] >> ((k % 2) * 4)) & 0xFu;
        out[static_cast<std::size_t>(nibbles - 1 - k)] = kDigits[v];
    }
    return out;
}

Program read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ParseError(path + ": cannot be read", 0);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw ParseError(path + ": cannot be read", 0);
    if (static_cast<std::uint64_t>(size) > kMaxFileBytes)
        throw ParseError(path + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB", 0);
    in.seekg(0, std::ios::beg);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (!in.read(data.data(), size)) throw ParseError(path + ": cannot be read", 0);
    std::string lower = path.size() >= 5 ? path.substr(path.size() - 5) : std::string();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == ".xsvf" ? parse_xsvf(data, path) : parse_svf(data, path);
}

Summary summarize(const Program& p) {
    Summary s;
    s.statements = p.statements.size();
    for (const Statement& st : p.statements) {
        if (const Scan* scan = std::get_if<Scan>(&st.what)) {
            ++s.scans;
            s.bits_shifted += scan->tdi.length;
            if (scan->tdo) s.bits_checked += scan->mask.count_ones();
            s.runtest_seconds += scan->wait_seconds;
        } else if (const RunTest* r = std::get_if<RunTest>(&st.what)) {
            if (r->tck_count) s.runtest_clocks += *r->tck_count;
            if (r->min_seconds) s.runtest_seconds += *r->min_seconds;
        }
    }
    return s;
}

std::string summary_text(const Summary& s) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6g", s.runtest_seconds);
    return std::to_string(s.statements) + " statements, " + std::to_string(s.scans) + " scans, " +
           std::to_string(s.bits_shifted) + " bits shifted, " + std::to_string(s.bits_checked) +
           " TDO bits checked, " + std::to_string(s.runtest_clocks) + " RUNTEST clocks, " + seconds +
           " s of RUNTEST time";
}

}  // namespace svf
