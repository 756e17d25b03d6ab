// Fuzz target for the XSVF reader: the input is a file's bytes. parse_xsvf
// must answer a program or throw ParseError with "FILE: byte OFFSET: reason"
// (an offset inside the file), never anything else, and never crash or hang.
// A program it answers must hold what the model promises (svf_checks.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "svf.h"
#include "svf_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    svf::Program p;
    try {
        p = svf::parse_xsvf(bytes, "f.xsvf");
    } catch (const svf::ParseError& e) {
        const std::string what = e.what();
        svf_fuzz::check(what.rfind("f.xsvf: byte " + std::to_string(e.where()) + ": ", 0) == 0,
                        "an error without FILE: byte OFFSET: ");
        svf_fuzz::check(e.where() <= size, "an error at an offset the file does not have");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse_xsvf threw %s, not ParseError\n", e.what());
        svf_fuzz::check(false, "an exception other than ParseError");
    }
    svf_fuzz::check_program(p, size);
    return 0;
}
