// The XSVF reader (XSVF file format, XAPP503 appendix B). A command is one
// byte followed by its arguments; numbers are big-endian; a vector of n bits
// is ceil(n / 8) bytes, most significant byte first, its bit 0 (the first
// shifted) the least significant bit of the last byte.
#include <string>

#include "read_support.h"
#include "svf.h"

namespace svf {

namespace {

// The command bytes of the published format.
enum Command : std::uint8_t {
    XCOMPLETE = 0x00,
    XTDOMASK = 0x01,
    XSIR = 0x02,
    XSDR = 0x03,
    XRUNTEST = 0x04,
    XREPEAT = 0x07,
    XSDRSIZE = 0x08,
    XSDRTDO = 0x09,
    XSETSDRMASKS = 0x0A,
    XSDRINC = 0x0B,
    XSDRB = 0x0C,
    XSDRC = 0x0D,
    XSDRE = 0x0E,
    XSDRTDOB = 0x0F,
    XSDRTDOC = 0x10,
    XSDRTDOE = 0x11,
    XSTATE = 0x12,
    XENDIR = 0x13,
    XENDDR = 0x14,
    XSIR2 = 0x15,
    XCOMMENT = 0x16,
    XWAIT = 0x17,
    XWAITSTATE = 0x18,
    XTRST = 0x1C,
};

std::string hex_byte(unsigned v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[(v >> 4) & 0xF] + kDigits[v & 0xF];
}

class Reader {
public:
    Reader(std::string_view data, const std::string& file) : d_(data), file_(file), budget_(data.size()) {}

    Program read() {
        Program p;
        p.file = file_;
        p.format = Format::xsvf;
        if (d_.size() > kMaxFileBytes)
            fail(0, "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
        tdomask_ = Bits::zeros(0);
        for (;;) {
            if (pos_ >= d_.size()) fail(pos_, "the file ends without XCOMPLETE");
            at_ = pos_;
            const std::uint8_t cmd = byte();
            if (open_path_ && cmd != XSTATE)
                fail(path_at_, "XSTATE path stops in " + std::string(state_name(path_.back())) +
                                   ", which is not a stable state");
            if (in_pieces_ && moves_tap(cmd) && !(cmd == XSDRC || cmd == XSDRE || cmd == XSDRTDOC || cmd == XSDRTDOE))
                fail(at_, "a long shift begun by XSDRB or XSDRTDOB is not ended by XSDRE or XSDRTDOE");
            if (cmd == XCOMPLETE) break;  // what follows is not read
            command(cmd, p);
        }
        return p;
    }

private:
    // Commands that only set what later ones use may stand between the
    // pieces of a long shift (vendor files change XSDRSIZE before XSDRE).
    static bool moves_tap(std::uint8_t cmd) {
        return !(cmd == XTDOMASK || cmd == XRUNTEST || cmd == XREPEAT || cmd == XSDRSIZE || cmd == XSETSDRMASKS ||
                 cmd == XENDIR || cmd == XENDDR || cmd == XCOMMENT);
    }

    [[noreturn]] void fail(std::uint64_t offset, const std::string& what) const {
        throw ParseError(file_ + ": byte " + std::to_string(offset) + ": " + what, offset);
    }

    void need(std::uint64_t n, const char* what) const {
        if (n > d_.size() - pos_)
            fail(at_, std::string(what) + " needs " + std::to_string(n) + " more bytes, the file has " +
                          std::to_string(d_.size() - pos_));
    }

    std::uint8_t byte(const char* what = "the command") {
        need(1, what);
        return static_cast<std::uint8_t>(d_[pos_++]);
    }

    std::uint32_t be(int bytes, const char* what) {
        need(static_cast<std::uint64_t>(bytes), what);
        std::uint32_t v = 0;
        for (int k = 0; k < bytes; ++k) v = (v << 8) | static_cast<std::uint8_t>(d_[pos_++]);
        return v;
    }

    Bits vector(std::uint64_t bits, const char* what) {
        const std::uint64_t n = (bits + 7) / 8;
        need(n, what);
        if (!budget_.take(bits))
            fail(at_, std::string(what) + ": the program's vectors pass " +
                          std::to_string(budget_.limit_mib(d_.size())) + " MiB");
        Bits b = Bits::zeros(bits);
        const auto* src = reinterpret_cast<const std::uint8_t*>(d_.data() + pos_);
        for (std::size_t j = 0; j < n; ++j) b.bytes[j] = src[n - 1 - j];
        if (bits % 8 != 0 && (b.bytes.back() >> (bits % 8)) != 0)
            fail(at_, std::string(what) + " has a 1 bit beyond its length of " + std::to_string(bits) + " bits");
        pos_ += n;
        return b;
    }

    Bits copy(const Bits& b) {
        if (!budget_.take(b.length))
            fail(at_, "the program's vectors pass " + std::to_string(budget_.limit_mib(d_.size())) + " MiB");
        return b;
    }

    TapState xstate(std::uint8_t v) const {
        if (v >= kTapStates) fail(at_, "XSTATE " + hex_byte(v) + " is no TAP state");
        return static_cast<TapState>(v);
    }

    TapState stable_state(std::uint8_t v, const char* what) const {
        const TapState s = xstate(v);
        if (!is_stable(s))
            fail(at_, std::string(what) + ": " + std::string(state_name(s)) + " is not a stable state");
        return s;
    }

    // A scan, then its wait: retried scans wait per attempt; otherwise an
    // XRUNTEST time is a RUNTEST in Run-Test/Idle after the scan.
    void emit(Program& p, Scan s) {
        const bool waits = runtest_us_ > 0 && (s.piece == Piece::whole || s.piece == Piece::last);
        if (s.tdo && s.reg == Register::dr && repeat_ > 0 && (s.piece == Piece::whole || s.piece == Piece::last)) {
            s.retries = repeat_;
            s.wait_seconds = static_cast<double>(runtest_us_) / 1e6;
            tap_ = s.end_state;
            p.statements.push_back({at_, std::move(s)});
            return;
        }
        tap_ = s.end_state;
        p.statements.push_back({at_, std::move(s)});
        if (waits) {
            RunTest r;
            r.min_seconds = static_cast<double>(runtest_us_) / 1e6;
            tap_ = TapState::idle;
            p.statements.push_back({at_, r});
        }
    }

    Scan dr(Bits tdi, Piece piece) {
        Scan s;
        s.reg = Register::dr;
        s.piece = piece;
        s.end_state = (piece == Piece::whole || piece == Piece::last) ? enddr_ : TapState::dr_shift;
        s.smask = Bits::ones(tdi.length);
        s.tdi = std::move(tdi);
        return s;
    }

    // XSDR and XSDRINC compare TDO with the last XSDRTDO's expected value
    // under XTDOMASK, when the mask has a 1 bit.
    void compare_with_last(Scan& s) {
        if (last_tdo_ && last_tdo_->length == s.tdi.length && tdomask_.length == s.tdi.length &&
            tdomask_.count_ones() != 0) {
            s.tdo = copy(*last_tdo_);
            s.mask = copy(tdomask_);
        }
    }

    void begin_piece(std::uint8_t cmd) {
        const bool first = cmd == XSDRB || cmd == XSDRTDOB;
        const bool last = cmd == XSDRE || cmd == XSDRTDOE;
        if (first && in_pieces_) fail(at_, "XSDRB inside a long shift");
        if (!first && !in_pieces_) fail(at_, "XSDRC or XSDRE without XSDRB or XSDRTDOB before it");
        in_pieces_ = !last;
    }

    void command(std::uint8_t cmd, Program& p) {
        switch (cmd) {
        case XTDOMASK:
            tdomask_ = vector(sdrsize_, "XTDOMASK");
            return;
        case XSIR:
        case XSIR2: {
            const std::uint32_t len = cmd == XSIR ? byte("XSIR") : be(2, "XSIR2");
            Scan s;
            s.reg = Register::ir;
            s.end_state = endir_;
            s.tdi = vector(len, cmd == XSIR ? "XSIR" : "XSIR2");
            s.smask = Bits::ones(len);
            return emit(p, std::move(s));
        }
        case XSDR: {
            Scan s = dr(vector(sdrsize_, "XSDR"), Piece::whole);
            compare_with_last(s);
            return emit(p, std::move(s));
        }
        case XRUNTEST:
            runtest_us_ = be(4, "XRUNTEST");
            return;
        case XREPEAT:
            repeat_ = byte("XREPEAT");
            return;
        case XSDRSIZE: {
            const std::uint32_t n = be(4, "XSDRSIZE");
            if (n > kMaxScanBits) fail(at_, "XSDRSIZE beyond " + std::to_string(kMaxScanBits) + " bits");
            sdrsize_ = n;
            return;
        }
        case XSDRTDO: {
            Scan s = dr(vector(sdrsize_, "XSDRTDO TDI"), Piece::whole);
            Bits tdo = vector(sdrsize_, "XSDRTDO TDO");
            if (tdomask_.length != sdrsize_)
                fail(at_, "XSDRTDO of " + std::to_string(sdrsize_) + " bits under an XTDOMASK of " +
                              std::to_string(tdomask_.length) + " bits");
            last_tdo_ = copy(tdo);
            s.tdo = std::move(tdo);
            s.mask = copy(tdomask_);
            return emit(p, std::move(s));
        }
        case XSETSDRMASKS:
            address_mask_ = vector(sdrsize_, "XSETSDRMASKS address mask");
            data_mask_ = vector(sdrsize_, "XSETSDRMASKS data mask");
            return;
        case XSDRINC:
            return sdrinc(p);
        case XSDRB:
        case XSDRC:
        case XSDRE: {
            begin_piece(cmd);
            const Piece piece = cmd == XSDRB ? Piece::first : cmd == XSDRC ? Piece::middle : Piece::last;
            return emit(p, dr(vector(sdrsize_, cmd == XSDRB ? "XSDRB" : cmd == XSDRC ? "XSDRC" : "XSDRE"), piece));
        }
        case XSDRTDOB:
        case XSDRTDOC:
        case XSDRTDOE: {
            begin_piece(cmd);
            const Piece piece = cmd == XSDRTDOB ? Piece::first : cmd == XSDRTDOC ? Piece::middle : Piece::last;
            Scan s = dr(vector(sdrsize_, "XSDRTDOB/C/E TDI"), piece);
            // These carry their expected value and name no mask: every bit is compared.
            s.tdo = vector(sdrsize_, "XSDRTDOB/C/E TDO");
            if (!budget_.take(sdrsize_)) fail(at_, "the program's vectors pass the bound");
            s.mask = Bits::ones(sdrsize_);
            return emit(p, std::move(s));
        }
        case XSTATE:
            return state(p, xstate(byte("XSTATE")));
        case XENDIR: {
            const std::uint8_t v = byte("XENDIR");
            if (v > 1) fail(at_, "XENDIR " + std::to_string(v) + ": 0 (Run-Test/Idle) or 1 (Pause-IR)");
            endir_ = v == 0 ? TapState::idle : TapState::ir_pause;
            return;
        }
        case XENDDR: {
            const std::uint8_t v = byte("XENDDR");
            if (v > 1) fail(at_, "XENDDR " + std::to_string(v) + ": 0 (Run-Test/Idle) or 1 (Pause-DR)");
            enddr_ = v == 0 ? TapState::idle : TapState::dr_pause;
            return;
        }
        case XCOMMENT: {
            while (byte("XCOMMENT's closing zero byte") != 0) {
            }
            return;
        }
        case XWAIT: {
            RunTest r;
            r.run_state = stable_state(byte("XWAIT"), "XWAIT wait state");
            r.end_state = stable_state(byte("XWAIT"), "XWAIT end state");
            r.min_seconds = static_cast<double>(be(4, "XWAIT")) / 1e6;
            tap_ = r.end_state;
            p.statements.push_back({at_, r});
            return;
        }
        case XTRST: {
            const std::uint8_t v = byte("XTRST");
            Trst t;
            if (v == 0) {
                t.mode = Trst::Mode::on;
                tap_ = TapState::reset;
            } else if (v == 1) {
                t.mode = Trst::Mode::off;
            } else if (v == 3) {
                t.mode = Trst::Mode::absent;
            } else if (v == 2) {
                fail(at_, "unsupported XTRST Z (the controller cannot leave TRST floating)");
            } else {
                fail(at_, "XTRST " + std::to_string(v) + ": 0 (on), 1 (off), 2 (Z) or 3 (absent)");
            }
            p.statements.push_back({at_, t});
            return;
        }
        case XWAITSTATE:
            fail(at_, "unsupported XSVF command XWAITSTATE (" + hex_byte(cmd) + ")");
        default:
            fail(at_, "unknown XSVF command " + hex_byte(cmd));
        }
    }

    // XSTATE: a stable state alone is a move by the default route; states
    // that are not stable make a path, one TCK each, that the next stable
    // state ends.
    void state(Program& p, TapState s) {
        if (!open_path_ && is_stable(s)) {
            tap_ = s;
            p.statements.push_back({at_, StateMove{{}, s}});
            return;
        }
        const TapState from = open_path_ ? path_.back() : tap_;
        if (next_state(from, false) != s && next_state(from, true) != s)
            fail(at_, "XSTATE path: " + std::string(state_name(s)) + " does not follow " +
                          std::string(state_name(from)) + " in the TAP state diagram");
        if (!open_path_) {
            open_path_ = true;
            path_at_ = at_;
            path_.clear();
        }
        if (path_.size() == kMaxPathStates)
            fail(at_, "XSTATE path longer than " + std::to_string(kMaxPathStates) + " states");
        path_.push_back(s);
        if (is_stable(s)) {
            open_path_ = false;
            tap_ = s;
            p.statements.push_back({path_at_, StateMove{path_, s}});
        }
    }

    // XSDRINC: a scan of the start address, then for each of the data
    // values the address incremented by one (the bits under the address
    // mask taken as a number, the first shifted least significant) with the
    // data's bits placed, lowest first, where the data mask has its 1 bits.
    void sdrinc(Program& p) {
        if (address_mask_.length != sdrsize_ || data_mask_.length != sdrsize_)
            fail(at_, "XSDRINC without XSETSDRMASKS of XSDRSIZE's " + std::to_string(sdrsize_) + " bits");
        Bits address = vector(sdrsize_, "XSDRINC start address");
        const std::uint8_t times = byte("XSDRINC");
        const std::uint64_t data_bits = data_mask_.count_ones();
        {
            Scan s = dr(copy(address), Piece::whole);
            compare_with_last(s);
            emit(p, std::move(s));
        }
        for (unsigned n = 0; n < times; ++n) {
            const Bits data = vector(data_bits, "XSDRINC data");
            for (std::uint64_t k = 0; k < sdrsize_; ++k) {  // add one under the address mask
                if (!address_mask_.get(k)) continue;
                const bool was = address.get(k);
                address.set(k, !was);
                if (!was) break;
            }
            Bits tdi = copy(address);
            std::uint64_t j = 0;
            for (std::uint64_t k = 0; k < sdrsize_; ++k)
                if (data_mask_.get(k)) tdi.set(k, data.get(j++));
            Scan s = dr(std::move(tdi), Piece::whole);
            compare_with_last(s);
            emit(p, std::move(s));
        }
    }

    std::string_view d_;
    const std::string& file_;
    detail::Budget budget_;
    std::size_t pos_ = 0;
    std::size_t at_ = 0;  // the command being read
    std::uint32_t sdrsize_ = 0, runtest_us_ = 0;
    std::uint8_t repeat_ = 0;  // XREPEAT: none until the file gives one
    Bits tdomask_, address_mask_, data_mask_;
    std::optional<Bits> last_tdo_;
    TapState endir_ = TapState::idle, enddr_ = TapState::idle, tap_ = TapState::reset;
    bool in_pieces_ = false;
    bool open_path_ = false;
    std::size_t path_at_ = 0;
    std::vector<TapState> path_;
};

}  // namespace

Program parse_xsvf(std::string_view bytes, const std::string& file) { return Reader(bytes, file).read(); }

}  // namespace svf
