// Fuzz target for the remote_bitbang stream: the input is what a client
// sends. Decoded and translated onto a simulated two-device board, it must
// give the same answers and the same shifts, captures, updates and resets as
// a bit-banged cable on an identical board, whatever the bytes, wherever the
// batches end and however few clocks each execution may take (the input's
// first byte picks the batch length and that slice). Every
// answer is '0' or '1', no read is answered twice, and the end of the session
// leaves nothing waiting and the TAP in Test-Logic-Reset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bitbang_cable.h"
#include "bitbang_stream.h"
#include "translation.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "remote_bitbang invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr const char* kBoard = "0x16413041/4,bypass/3";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t batch = 1 + data[0] % 64;
    const std::size_t slice = data[0] & 0x40 ? 1 + (data[0] >> 3) % 8 : ~std::size_t{0};
    std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The server ends a session at the first byte that is no command of its
    // own (and at 'Q'): the cable is held to the same part of the stream.
    jtag_server::StreamDecoder probe;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto kind = probe.feed(static_cast<unsigned char>(stream[i])).kind;
        if (kind == jtag_server::StreamEvent::Kind::malformed || kind == jtag_server::StreamEvent::Kind::swd ||
            kind == jtag_server::StreamEvent::Kind::quit) {
            stream.resize(i);
            break;
        }
    }
    const testing_support::Outcome want = testing_support::bit_bang(stream, kBoard);

    testing_support::LoggedBoard board(kBoard);
    testing_support::BoardExecutor executor(board);
    jtag_server::Translation t(executor);
    jtag_server::StreamDecoder decoder;
    std::string answers;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        testing_support::feed(t, decoder, static_cast<unsigned char>(stream[i]));
        if ((i + 1) % batch == 0) {
            t.execute(slice);
            t.take_answers(answers);
        }
    }
    // As the server ends a batch: slices until no more progress.
    for (std::size_t before = ~std::size_t{0}; t.clocks_waiting() < before;) {
        before = t.clocks_waiting();
        t.execute(slice);
    }
    t.take_answers(answers);
    for (char a : answers) check(a == '0' || a == '1', "an answer that is not 0 or 1");
    check(answers.size() + t.reads_unanswered() == t.counts().reads, "reads lost or answered twice");
    check(answers == want.answers, "answers differ from a bit-banged cable's");
    check(board.log.size() <= want.log.size() && want.log.compare(0, board.log.size(), board.log) == 0,
          "the devices saw something a bit-banged cable would not have given them");
    t.finish();
    check(t.clocks_waiting() == 0 && t.reads_unanswered() == 0, "a finished session left work waiting");
    check(board.state == sim::TapState::TestLogicReset, "a finished session left the TAP out of Test-Logic-Reset");
    return 0;
}
