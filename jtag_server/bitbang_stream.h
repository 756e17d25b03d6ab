// The remote_bitbang byte stream of a client (OpenOCD's "remote_bitbang"
// adapter), decoded one byte at a time into what it asks of the pins.
//
// '0' to '7' set TCK, TMS and TDI (bits 2, 1, 0 of the digit); a write that
// raises TCK is a clock, taking TMS and TDI as that write leaves them. 'R'
// asks for TDO, 'B' / 'b' switch a light, 'r' 's' 't' 'u' set TRST and SRST
// (bit 1 and bit 0 of the letter's offset from 'r'), 'Q' ends the session.
// Line ends, carriage returns, spaces and tabs (what a typed or scripted
// session adds) mean nothing. The letters of the protocol's SWD extension are
// known but not served; any other byte is no command at all.
//
// The decoder holds no buffer and never allocates: each byte gives one event.
#pragma once

#include <cstdint>

namespace jtag_server {

struct StreamEvent {
    enum class Kind : std::uint8_t {
        pins,       // a pin write that does not raise TCK
        clock,      // a pin write that raises TCK: tms, tdi
        read,       // TDO asked for; tck_high tells which clock's TDO it is
        blink,      // the light; nothing to do
        reset,      // trst, srst as the client sets them (true: asserted)
        quit,       // the client ends the session
        ignored,    // white space
        swd,        // a letter of the SWD extension, which the controller cannot do
        malformed,  // a byte that is no command
    };
    Kind kind = Kind::ignored;
    bool tms = false;
    bool tdi = false;
    bool tck_high = false;  // with read: TCK was high when TDO was asked for
    bool trst = false;
    bool srst = false;
};

class StreamDecoder {
public:
    StreamEvent feed(std::uint8_t byte) {
        StreamEvent e;
        if (byte >= '0' && byte <= '7') {
            const unsigned v = byte - '0';
            const bool tck = (v & 4) != 0;
            e.tms = (v & 2) != 0;
            e.tdi = (v & 1) != 0;
            e.kind = tck && !tck_ ? StreamEvent::Kind::clock : StreamEvent::Kind::pins;
            tck_ = tck;
            return e;
        }
        switch (byte) {
            case 'R':
                e.kind = StreamEvent::Kind::read;
                e.tck_high = tck_;
                return e;
            case 'B':
            case 'b': e.kind = StreamEvent::Kind::blink; return e;
            case 'r':
            case 's':
            case 't':
            case 'u':
                e.kind = StreamEvent::Kind::reset;
                e.trst = ((byte - 'r') & 2) != 0;
                e.srst = ((byte - 'r') & 1) != 0;
                return e;
            case 'Q': e.kind = StreamEvent::Kind::quit; return e;
            case '\n':
            case '\r':
            case ' ':
            case '\t': e.kind = StreamEvent::Kind::ignored; return e;
            case 'O':
            case 'o':
            case 'c':
            case 'd':
            case 'e':
            case 'f':
            case 'g': e.kind = StreamEvent::Kind::swd; return e;
            default: e.kind = StreamEvent::Kind::malformed; return e;
        }
    }
    bool tck() const { return tck_; }

private:
    bool tck_ = false;  // TCK starts low, as a cable leaves it at power-up
};

}  // namespace jtag_server
