// A bit-banged cable on a simulated board, for the server's tests and its
// fuzz target: what the translation must come to on a second board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitbang_stream.h"
#include "board.h"
#include "tap_controller.h"
#include "translation.h"

namespace testing_support {

using sim::TapState;

// A board that logs what its devices see, by the simulator's own TAP model:
// 'd'/'D' and 'i'/'I' a bit 0/1 shifted in Shift-DR/IR, 'C'/'c' Capture-DR/IR,
// 'U'/'u' Update-DR/IR, 'T' entering Test-Logic-Reset. Clocks that only wait
// (Run-Test/Idle, Pause, Test-Logic-Reset with TMS high) leave no trace:
// padding is made of them.
struct LoggedBoard {
    explicit LoggedBoard(const std::string& layout) : board(sim::parse_board_layout(layout)) {}
    bool clock(bool tms, bool tdi) {
        const TapState pre = state;
        const bool tdo = board.clock(tms, tdi);
        state = sim::next_tap_state(pre, tms);
        if (pre == TapState::ShiftDr) log += tdi ? 'D' : 'd';
        if (pre == TapState::ShiftIr) log += tdi ? 'I' : 'i';
        switch (state) {
            case TapState::CaptureDr: log += 'C'; break;
            case TapState::CaptureIr: log += 'c'; break;
            case TapState::UpdateDr: log += 'U'; break;
            case TapState::UpdateIr: log += 'u'; break;
            case TapState::TestLogicReset:
                if (pre != TapState::TestLogicReset) log += 'T';
                break;
            default: break;
        }
        ++clocks;
        return tdo;
    }
    sim::Board board;
    TapState state = TapState::TestLogicReset;
    std::string log;
    std::uint64_t clocks = 0;
};

struct Outcome {
    std::string answers;
    std::string log;
};

// The bit-banged cable. TRST, which the controller does not have, is what the
// server makes of it: five clocks with TMS high, and no clock reaches the
// board while it is held.
inline Outcome bit_bang(const std::string& stream, const std::string& layout) {
    LoggedBoard board(layout);
    std::vector<char> answers;
    std::vector<std::size_t> waiting;  // reads made with TCK low: the next clock's TDO
    bool tck = false, trst = false, last_tdo = true;
    for (unsigned char c : stream) {
        if (c >= '0' && c <= '7') {
            const unsigned v = c - '0';
            if ((v & 4) && !tck) {
                const bool tdo = trst ? true : board.clock(v & 2, v & 1);
                for (std::size_t k : waiting) answers[k] = tdo ? '1' : '0';
                waiting.clear();
                last_tdo = tdo;
            }
            tck = (v & 4) != 0;
        } else if (c == 'R') {
            // With TCK low, the bit the next clock shifts out: known now
            // outside the Shift states, where no device drives TDO.
            const bool driven = !trst && (board.state == TapState::ShiftDr || board.state == TapState::ShiftIr);
            answers.push_back(tck ? (last_tdo ? '1' : '0') : driven ? 0 : '1');
            if (!tck && driven) waiting.push_back(answers.size() - 1);
        } else if (c >= 'r' && c <= 'u') {
            const bool asserted = ((c - 'r') & 2) != 0;
            if (asserted && !trst) {
                for (int i = 0; i < 5; ++i) board.clock(true, false);
                last_tdo = true;  // the TAP is in reset: nothing drives TDO
            }
            trst = asserted;
        } else if (c == 'Q') {
            break;
        }
    }
    Outcome o;
    for (char a : answers) {
        if (!a) break;  // never answered: its clock never came
        o.answers += a;
    }
    o.log = board.log;
    return o;
}

// The controller as the translation sees it, on a logged board.
class BoardExecutor final : public jtag_server::Executor {
public:
    explicit BoardExecutor(LoggedBoard& board) : board_(board) {}
    void clocks_tms_low(const std::uint8_t* tdi, std::size_t count, std::uint8_t* tdo) override {
        for (std::size_t i = 0; i < count; ++i) {
            const bool out = board_.clock(false, (tdi[i / 8] >> (i % 8)) & 1);
            if (!tdo) continue;
            if (i % 8 == 0) tdo[i / 8] = 0;
            if (out) tdo[i / 8] = static_cast<std::uint8_t>(tdo[i / 8] | (1u << (i % 8)));
        }
        ++data_runs;
    }
    bool move(std::uint8_t tms, bool tdi, bool want_tdo) override {
        bool first = false;
        for (int i = 0; i < 7; ++i) {
            const bool out = board_.clock((tms >> i) & 1, tdi);
            if (i == 0) first = out;
        }
        ++moves;
        return want_tdo && first;
    }
    int data_runs = 0;
    int moves = 0;

private:
    LoggedBoard& board_;
};

// Feeds a decoded stream to a translation, as the server does.
inline void feed(jtag_server::Translation& t, jtag_server::StreamDecoder& decoder, unsigned char c) {
    const jtag_server::StreamEvent e = decoder.feed(c);
    switch (e.kind) {
        case jtag_server::StreamEvent::Kind::clock: t.clock(e.tms, e.tdi); break;
        case jtag_server::StreamEvent::Kind::pins:
            if (!decoder.tck()) t.tck_low();
            break;
        case jtag_server::StreamEvent::Kind::read: t.read(e.tck_high); break;
        case jtag_server::StreamEvent::Kind::reset: t.trst(e.trst); break;
        default: break;
    }
}

}  // namespace testing_support
