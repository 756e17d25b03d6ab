#include "chain_survey.h"

#include <algorithm>
#include <cstdio>

#include "zuzadize.h"

namespace chain_survey {

const char* pass_name(Pass pass) {
    switch (pass) {
        case Pass::none: return "none";
        case Pass::idcode_first: return "the first IDCODE pass";
        case Pass::idcode_second: return "the second IDCODE pass";
        case Pass::ir_length: return "the IR length pass";
        case Pass::bypass: return "the BYPASS count";
    }
    return "?";
}

namespace {

std::uint32_t word_at(const PassBits& p, int from) {
    std::uint32_t w = 0;
    for (int k = 0; k < 32; ++k) w |= static_cast<std::uint32_t>(p.bit(from + k)) << k;
    return w;
}

// The fill from bit `from` to the end of what was read.
bool fill_from(const PassBits& p, int from) {
    for (int k = 0; from + k < p.count; ++k)
        if (p.bit(from + k) != fill_bit(k)) return false;
    return true;
}

// The registers that reset selects, read from the TDO end: a 0 where a
// device begins is a BYPASS register (one bit), a 1 the first bit of an
// IDCODE (32 bits). The chain ends where the fill follows, at least
// kFillBits of it.
struct DataParse {
    std::vector<Device> devices;
    std::vector<int> starts;  // bit where each device begins
    int end = -1;             // bit where the fill begins; -1 when not seen
    bool too_many = false;    // kMaxDevices read and the fill not after them
};

DataParse parse_data(const PassBits& p) {
    DataParse r;
    int at = 0;
    for (;;) {
        const bool fill_visible = p.count - at >= kFillBits;
        if (fill_visible && fill_from(p, at)) {
            r.end = at;
            return r;
        }
        if (static_cast<int>(r.devices.size()) == kMaxDevices) {
            r.too_many = fill_visible;
            return r;
        }
        if (at >= p.count) return r;
        if (!p.bit(at)) {
            r.starts.push_back(at);
            r.devices.push_back({false, 0, 0});
            at += 1;
        } else {
            if (at + 32 > p.count) return r;
            r.starts.push_back(at);
            r.devices.push_back({true, word_at(p, at), 0});
            at += 32;
        }
    }
}

// One level from the first bit on: a stuck TDO, or a run of BYPASS zeros
// (or of ones) longer than the bits read so far; only more bits tell.
bool one_level(const PassBits& p) {
    for (int k = 1; k < p.count; ++k)
        if (p.bit(k) != p.bit(0)) return false;
    return true;
}

bool decided(const PassBits& p) {
    if (one_level(p)) return false;
    const DataParse d = parse_data(p);
    return d.end >= 0 || d.too_many;
}

void fill_bytes(std::uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        std::uint8_t b = 0;
        for (int k = 0; k < 8; ++k) b |= static_cast<std::uint8_t>(fill_bit(8 * i + k) << k);
        bytes[i] = b;
    }
}

void idcode_pass(PassBits& out) {
    std::uint8_t tx[kPassBytes];
    fill_bytes(tx, kPassBytes);
    out = PassBits{};
    // In steps, resting in Pause-DR between them: the registers are captured
    // once, and the pass ends as soon as the fill has come back.
    while (out.count < kPassBits) {
        const int n = std::min(kChunkBits, kPassBits - out.count);
        zuzadize::scan_io(true, static_cast<std::uint16_t>(n), tx, out.bytes.data(), zuzadize::kPauseDr,
                          static_cast<std::uint16_t>(out.count / 8));
        out.count += n;
        if (zuzadize::state.controller_status != zuzadize::kStatusOk || decided(out)) break;
    }
    zuzadize::goto_tap_state(zuzadize::kTestLogicReset, 0);
}

void ir_pass(PassBits& out) {
    // The marker 0 first, then ones: what the registers keep is all ones.
    std::uint8_t tx[kPassBytes];
    std::fill(tx, tx + kPassBytes, std::uint8_t{0xFF});
    tx[0] = 0xFE;
    out = PassBits{};
    zuzadize::scan_io(false, kIrPassBits, tx, out.bytes.data(), zuzadize::kTestLogicReset, 0);
    out.count = kIrPassBits;
}

bool bypass_pass(Reading& r) {
    const int total = ir_total_of(r.ir);
    // Ones for exactly the registers there are, or for as many as the survey
    // reads when their total is not known.
    r.bypass_ir_bits = total > 0 ? total : kMaxChainBits;
    std::uint8_t ones[kPassBytes];
    std::uint8_t ignored[kPassBytes];
    std::fill(ones, ones + kPassBytes, std::uint8_t{0xFF});
    zuzadize::scan_io(false, static_cast<std::uint16_t>(r.bypass_ir_bits), ones, ignored, zuzadize::kRunTestIdle,
                      0);
    if (zuzadize::state.controller_status != zuzadize::kStatusOk) return false;

    std::uint8_t tx[kBypassBits / 8];
    std::fill(tx, tx + kBypassBits / 8, std::uint8_t{0xFF});
    std::fill(tx, tx + kBypassZeros / 8, std::uint8_t{0x00});
    r.bypass = PassBits{};
    zuzadize::scan_io(true, kBypassBits, tx, r.bypass.bytes.data(), zuzadize::kTestLogicReset, 0);
    r.bypass.count = kBypassBits;
    return true;
}

}  // namespace

Reading read_chain() {
    Reading r;
    r.epp_path = zuzadize::epp_path();
    auto fault = [&r](Pass pass) {
        if (zuzadize::state.controller_status == zuzadize::kStatusOk) return false;
        r.fault_in = pass;
        return true;
    };
    idcode_pass(r.idcode[0]);
    if (fault(Pass::idcode_first)) return r;
    idcode_pass(r.idcode[1]);
    if (fault(Pass::idcode_second)) return r;
    ir_pass(r.ir);
    if (fault(Pass::ir_length)) return r;
    if (!bypass_pass(r) || fault(Pass::bypass)) r.fault_in = Pass::bypass;
    return r;
}

int ir_total_of(const PassBits& ir) {
    for (int k = ir.count - 1; k >= 0; --k)
        if (!ir.bit(k)) return k <= kMaxChainBits ? k : -1;
    return -1;
}

int bypass_count_of(const PassBits& bypass) {
    for (int k = bypass.count - 1; k >= 0; --k) {
        if (bypass.bit(k)) continue;
        const int n = k + 1 - kBypassZeros;
        return k + 1 < bypass.count && n >= 0 ? n : -1;
    }
    return -1;
}

// A register can begin only where the bits read 1, 0. Two such places are
// never next to each other (the 0 after one cannot begin another), so any
// n - 1 of them after bit 0 cut the bits into registers of two bits or more,
// each beginning 1, 0: every choice is a split that fits. There is one split
// when there are exactly n such places, from bit 0 on; with more, each
// register's length changes with the choice (the first one's end, the last
// one's start, a middle one's start or end), so none is known.
IrSplit split_ir(const std::vector<bool>& c, int n) {
    IrSplit s;
    s.lengths.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
    std::vector<int> starts;
    for (std::size_t p = 0; p + 1 < c.size(); ++p)
        if (c[p] && !c[p + 1]) starts.push_back(static_cast<int>(p));
    s.fits = n > 0 && !starts.empty() && starts.front() == 0 && static_cast<int>(starts.size()) >= n;
    if (!s.fits || static_cast<int>(starts.size()) != n) return s;
    starts.push_back(static_cast<int>(c.size()));
    for (int k = 0; k < n; ++k) s.lengths[static_cast<std::size_t>(k)] = starts[k + 1] - starts[k];
    return s;
}

// --- Findings ---------------------------------------------------------------

namespace {

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 devices (0x4BA00477, BYPASS)" for the evidence lines.
std::string device_list(const std::vector<Device>& devices) {
    std::string text = plural(static_cast<long>(devices.size()), "device", "devices");
    if (devices.empty()) return text;
    text += " (";
    for (std::size_t i = 0; i < devices.size() && i < 6; ++i)
        text += (i ? ", " : "") + (devices[i].has_idcode ? hex32(devices[i].idcode) : std::string("BYPASS"));
    if (devices.size() > 6) text += ", ...";
    return text + ")";
}

void set(Findings& f, const char* name, Result result, std::string detail) {
    for (Check& c : f.checks)
        if (c.name == name) {
            c.result = result;
            c.detail = std::move(detail);
        }
}

// The last run of equal bits: where it begins and its level.
int constant_tail(const PassBits& p, bool& level) {
    if (p.count == 0) return 0;
    level = p.bit(p.count - 1);
    int from = p.count - 1;
    while (from > 0 && p.bit(from - 1) == level) --from;
    return from;
}

const char* kCheckTck = "TCK (a weak edge, ringing)";

// TDO at one level for this long after the devices' data, where the fill
// never shows a run half as long: an open line.
constexpr int kOpenRunBits = 32;

}  // namespace

std::string stuck_tdo_cause(bool ones) {
    if (ones)
        return "Likely cause: nothing drives TDO: no board on the connector, the target's power off, or TDO "
               "open (an open line reads 1); or the TAPs never reach a Shift state: check TCK, TMS and nTRST "
               "(held low keeps every TAP in reset).";
    return "Likely cause: TDO shorted to ground, or held low by an unpowered target: check TDO and the "
           "target's power.";
}

Findings analyse(const Reading& r) {
    Findings f;
    for (const char* name : {"TDO", "repeat", "fill", "IDCODEs", "BYPASS", "IR"}) f.checks.push_back({name, Result::skipped, ""});

    if (r.fault_in != Pass::none) {
        f.kind = "time-out";
        f.evidence.push_back(std::string("Time-out in ") + pass_name(r.fault_in) +
                             ": the controller stopped raising ready (status bit 7, pin 11) on the handshake.");
        f.cause.push_back("Check the controller's power and clock; the chain was not read to its end.");
        return f;
    }

    const PassBits& first = r.idcode[0];
    bool all_ones = true, all_zeros = true;
    for (int k = 0; k < first.count; ++k) (first.bit(k) ? all_zeros : all_ones) = false;
    if (all_zeros && r.epp_path) {
        // A port that is not in EPP mode drops the EPP writes and reads 0,
        // just as a TDO shorted to ground: the port's mode is the likelier
        // cause, and the cheaper check (as START's analysis says it).
        f.kind = "no-epp";
        set(f, "TDO", Result::failed, "all " + std::to_string(first.count) +
                                          " bits of the IDCODE pass read 0 through the port's EPP cycle");
        f.evidence.push_back("Every bit read from TDO was 0 (" + std::to_string(first.count) +
                             " bits, with the fill pattern going into TDI), and the scans used the port's EPP "
                             "cycle (speed items 0 to 3).");
        f.cause.push_back(
            "Likely cause: the port is not in EPP mode; check the port's mode in the BIOS setup, or use speed "
            "items 4 to 7, which do not use EPP. If those fail the same way: TDO shorted to ground, or held "
            "low by an unpowered target.");
        return f;
    }
    if (all_ones || all_zeros) {
        const char* level = all_ones ? "1" : "0";
        f.kind = all_ones ? "tdo-stuck-1" : "tdo-stuck-0";
        set(f, "TDO", Result::failed, std::string("TDO stuck at ") + level + ": all " +
                                          std::to_string(first.count) + " bits of the IDCODE pass read " + level);
        f.evidence.push_back(std::string("Every bit read from TDO was ") + level + " (" +
                             std::to_string(first.count) + " bits, with the fill pattern going into TDI).");
        f.cause.push_back(stuck_tdo_cause(all_ones));
        return f;
    }
    set(f, "TDO", Result::passed, "TDO moves: both levels seen");

    const DataParse d1 = parse_data(first);
    const DataParse d2 = parse_data(r.idcode[1]);
    if (!(first == r.idcode[1])) {
        f.kind = "flaky";
        set(f, "repeat", Result::failed, "a second read of the chain gave other bits");
        f.devices = d1.devices;
        auto reading = [](const DataParse& d) {
            return d.end >= 0 ? device_list(d.devices) + " in " + plural(d.end, "bit", "bits")
                              : std::string("no end of the chain");
        };
        f.evidence.push_back("Two reads of the chain differ: the first found " + reading(d1) + ", the second " +
                             reading(d2) + ".");
        f.cause.push_back(std::string("Likely cause: a loose connection: check the contacts of TDI, TDO, TMS and ") +
                          kCheckTck + ", the ground between the controller and the board and the target's "
                          "power, then repeat.");
        return f;
    }
    set(f, "repeat", Result::passed, "a second read gave the same bits");

    if (d1.end == 0) {
        f.kind = "empty";
        f.chain_read = true;
        f.data_bits = 0;
        set(f, "fill", Result::failed, "the fill came straight back: no device between TDI and TDO");
        f.evidence.push_back("The fill pattern sent into TDI came back at once: the chain holds no device.");
        f.cause.push_back(
            "Likely cause: TDI connected straight to TDO (a jumper, or a board that bypasses its chain), or "
            "the wrong connector: check the JTAG header's wiring.");
        return f;
    }
    if (d1.end < 0) {
        bool level = false;
        const int tail = constant_tail(first, level);
        const int tail_bits = first.count - tail;
        // A line that stays put for longer than the fill word after the
        // devices' data: an open input along the chain, whatever more the
        // parse took for devices in it.
        if (tail_bits >= kOpenRunBits) {
            f.kind = "open";
            for (std::size_t i = 0; i < d1.devices.size() && d1.starts[i] < tail; ++i)
                f.devices.push_back(d1.devices[i]);
            set(f, "fill", Result::failed,
                "the fill never came back; after bit " + std::to_string(tail) + " TDO stayed at " +
                    (level ? "1" : "0"));
            f.evidence.push_back("The fill pattern sent into TDI never came back within " +
                                 std::to_string(first.count) + " bits: TDO gave " + device_list(f.devices) +
                                 ", then only " + (level ? "1s" : "0s") + " from bit " + std::to_string(tail) + " on.");
            f.cause.push_back("Likely cause: the chain is open at the TDI input of device " +
                              std::to_string(std::max<std::size_t>(f.devices.size(), 1)) +
                              " counted from TDO, the farthest that answers: TDI not reaching the board, or "
                              "a broken link from the next device's TDO; check TDI, the links along the chain, "
                              "and nTRST of the devices beyond.");
        } else {
            f.kind = "too-long";
            f.devices = d1.devices;
            set(f, "fill", Result::failed,
                "the fill did not come back within " + std::to_string(kMaxChainBits) + " bits or " +
                    std::to_string(kMaxDevices) + " devices");
            f.evidence.push_back("The fill pattern did not come back after " + plural(kMaxDevices, "device", "devices") +
                                 " or " + std::to_string(kMaxChainBits) + " bits, the most the survey reads.");
            f.cause.push_back(
                "Likely cause: a chain longer than the survey reads, or a device that is not IEEE 1149.1 "
                "compliant after reset; check TDI and TDO, and " + std::string(kCheckTck) + ".");
        }
        return f;
    }

    f.chain_read = true;
    f.devices = d1.devices;
    f.data_bits = d1.end;
    set(f, "fill", Result::passed, "the fill came back after " + plural(d1.end, "bit", "bits"));

    std::string invalid;
    for (std::size_t i = 0; i < f.devices.size(); ++i)
        if (f.devices[i].has_idcode && invalid_manufacturer(f.devices[i].idcode))
            invalid += (invalid.empty() ? "" : ", ") + std::string("position ") + std::to_string(i + 1) + " " +
                       hex32(f.devices[i].idcode);
    set(f, "IDCODEs", invalid.empty() ? Result::passed : Result::failed,
        invalid.empty() ? "every IDCODE has a valid manufacturer code"
                        : "manufacturer code 0x7F, which no device may have: " + invalid);

    const int count = static_cast<int>(f.devices.size());
    f.bypass_count = bypass_count_of(r.bypass);
    const bool count_agrees = f.bypass_count == count;
    set(f, "BYPASS", count_agrees ? Result::passed : Result::failed,
        f.bypass_count < 0 ? "the ones shifted through BYPASS never came back"
                           : "BYPASS counts " + plural(f.bypass_count, "device", "devices") +
                                 (count_agrees ? ", as the IDCODE pass" : ", the IDCODE pass " + std::to_string(count)));

    f.ir_total = ir_total_of(r.ir);
    if (f.ir_total < 0) {
        set(f, "IR", Result::failed,
            "the marker shifted through the instruction registers did not come back within " +
                std::to_string(kMaxChainBits) + " bits");
    } else {
        std::vector<bool> capture;
        for (int k = 0; k < f.ir_total; ++k) capture.push_back(r.ir.bit(k));
        const IrSplit split = split_ir(capture, count);
        for (int i = 0; i < count; ++i) f.devices[static_cast<std::size_t>(i)].ir_length = split.lengths[static_cast<std::size_t>(i)];
        const int unknown = static_cast<int>(std::count(split.lengths.begin(), split.lengths.end(), 0));
        if (!split.fits)
            f.ir_note = "no split of the " + plural(f.ir_total, "bit", "bits") + " into " +
                        plural(count, "register", "registers") + " of at least 2 bits, each captured as ...01, fits";
        else if (unknown)
            f.ir_note = "the captures hold more 01 pairs than there are devices, so more than one split fits";
        set(f, "IR", split.fits && !unknown ? Result::passed : Result::note,
            plural(f.ir_total, "bit", "bits") + " of instruction register in all" +
                (split.fits ? (unknown ? ", more than one split fits" : ", split by the capture pattern 01")
                            : ": the capture patterns do not fit"));
    }

    if (!invalid.empty()) {
        f.kind = "invalid-idcode";
        f.evidence.push_back("An IDCODE with the manufacturer code 0x7F, which no device may have: " + invalid + ".");
        f.cause.push_back("Likely cause: bits lost or gained on the way (" + std::string(kCheckTck) +
                          ", TDO), or a device that is not IEEE 1149.1 compliant; repeat at a higher speed item.");
    } else if (!count_agrees) {
        f.kind = "count-differs";
        f.evidence.push_back("The IDCODE pass found " + plural(count, "device", "devices") + ", the BYPASS count " +
                             (f.bypass_count < 0 ? std::string("none") : std::to_string(f.bypass_count)) + ".");
        f.cause.push_back("Likely cause: a device that does not take BYPASS (held in reset by nTRST, or not "
                          "IEEE 1149.1 compliant), or TMS not reaching every device; check TMS and nTRST.");
    } else if (f.ir_total < 0) {
        f.kind = "ir-unreadable";
        f.evidence.push_back("The marker shifted through the instruction registers did not come back.");
        f.cause.push_back("Likely cause: TMS not reaching every device (the IR path is never entered), or a "
                          "chain longer than the survey reads; check TMS and " + std::string(kCheckTck) + ".");
    } else {
        f.kind = "chain";
    }
    return f;
}

}  // namespace chain_survey
