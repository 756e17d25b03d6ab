// Fuzz target for the SVF reader: the input is a file's text. parse_svf must
// answer a program or throw ParseError with "FILE:LINE: reason", never
// anything else, and never crash or hang. A program it answers must hold
// what the model promises: vectors of one length within a scan, bits beyond
// the length 0, stable end states, STATE paths the diagram allows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "svf.h"
#include "svf_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    svf::Program p;
    try {
        p = svf::parse_svf(text, "f.svf");
    } catch (const svf::ParseError& e) {
        const std::string what = e.what();
        svf_fuzz::check(what.rfind("f.svf:" + std::to_string(e.where()) + ": ", 0) == 0, "an error without FILE:LINE: ");
        svf_fuzz::check(e.where() >= 1 && e.where() <= 1 + size, "an error on a line the file does not have");
        svf_fuzz::check(what.size() > 8 + std::to_string(e.where()).size(), "an error without its reason");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse_svf threw %s, not ParseError\n", e.what());
        svf_fuzz::check(false, "an exception other than ParseError");
    }
    svf_fuzz::check_program(p, size);
    return 0;
}
