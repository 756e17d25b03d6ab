// What every program the SVF and XSVF readers answer must hold, checked by
// both fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "svf.h"

namespace svf_fuzz {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "SVF invariant broken: %s\n", what);
        std::abort();
    }
}

inline void bits_ok(const svf::Bits& b, std::uint64_t length) {
    check(b.length == length, "a vector of another length than its scan");
    check(b.bytes.size() == (length + 7) / 8, "a vector with the wrong number of bytes");
    if (length % 8 != 0) check((b.bytes.back() >> (length % 8)) == 0, "a 1 bit beyond a vector's length");
}

inline void check_program(const svf::Program& p, std::size_t size) {
    svf::TapState at = svf::TapState::reset;
    bool in_pieces = false;
    for (const svf::Statement& st : p.statements) {
        check(p.format == svf::Format::xsvf ? st.where < size : st.where >= 1 && st.where <= 1 + size,
              "a statement from outside the file");
        if (const auto* s = std::get_if<svf::Scan>(&st.what)) {
            const std::uint64_t n = s->tdi.length;
            check(n <= svf::kMaxScanBits, "a scan beyond the longest");
            bits_ok(s->tdi, n);
            bits_ok(s->smask, n);
            if (s->tdo) {
                bits_ok(*s->tdo, n);
                bits_ok(s->mask, n);
            }
            const bool opens = s->piece == svf::Piece::first;
            const bool goes_on = s->piece == svf::Piece::middle || s->piece == svf::Piece::last;
            check(opens ? !in_pieces : goes_on ? in_pieces : !in_pieces, "a piece out of its order");
            in_pieces = opens || s->piece == svf::Piece::middle;
            check(in_pieces ? s->end_state == svf::TapState::dr_shift : svf::is_stable(s->end_state),
                  "a scan ending in the wrong state");
            at = s->end_state;
        } else {
            check(!in_pieces, "a long shift interrupted");
            if (const auto* r = std::get_if<svf::RunTest>(&st.what)) {
                check(svf::is_stable(r->run_state) && svf::is_stable(r->end_state), "RUNTEST in an unstable state");
                check(r->tck_count || r->min_seconds, "RUNTEST without a count or a time");
                at = r->end_state;
            } else if (const auto* m = std::get_if<svf::StateMove>(&st.what)) {
                check(svf::is_stable(m->target), "STATE to an unstable state");
                check(m->path.empty() || m->path.back() == m->target, "a path that does not end at its target");
                for (svf::TapState s : m->path) {
                    check(svf::next_state(at, false) == s || svf::next_state(at, true) == s, "a path step the diagram forbids");
                    at = s;
                }
                at = m->target;
            } else if (const auto* t = std::get_if<svf::Trst>(&st.what)) {
                if (t->mode == svf::Trst::Mode::on) at = svf::TapState::reset;
            }
        }
    }
    check(!in_pieces, "a program ending inside a long shift");
    (void)svf::summary_text(svf::summarize(p));
}

}  // namespace svf_fuzz
