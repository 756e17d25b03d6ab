// Fuzz target for the BSDL parser: the input is a file's text. parse must
// answer a description or throw ParseError with "FILE:LINE: reason", never
// anything else, and never crash or hang. A description it answers must hold
// what the parser promises: patterns of the right lengths, every boundary
// cell once (a merged cell as its data cell), control cells that control,
// cells and pins that name declared ports. No message carries a control
// character out of the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bsdl.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "BSDL invariant broken: %s\n", what);
        std::abort();
    }
}

bool bits(const std::string& p, std::size_t n) {
    if (p.size() != n) return false;
    for (char c : p)
        if (c != '0' && c != '1' && c != 'X') return false;
    return true;
}

bool declared(const bsdl::Description& d, const std::string& element) {
    const std::string name = element.substr(0, element.find('('));
    for (const bsdl::Port& p : d.ports) {
        std::string u = p.name;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (u == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bsdl::Description d;
    try {
        d = bsdl::parse(text, "f.bsd");
    } catch (const bsdl::ParseError& e) {
        const std::string what = e.what();
        check(what.rfind("f.bsd:" + std::to_string(e.line()) + ": ", 0) == 0, "an error without FILE:LINE: ");
        check(e.line() >= 1 && e.line() <= 1 + static_cast<int>(size), "an error on a line the file does not have");
        check(what.size() > 8 + std::to_string(e.line()).size(), "an error without its reason");
        for (char c : what)
            check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control character in an error message");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parse threw %s, not ParseError\n", e.what());
        check(false, "an exception other than ParseError");
    }
    check(!d.entity.empty(), "no entity");
    const auto n = static_cast<std::size_t>(d.instruction_length);
    check(n >= 2 && n <= static_cast<std::size_t>(bsdl::kMaxInstructionLength), "instruction length out of range");
    check(bits(d.instruction_capture, n), "capture of the wrong length");
    check(d.instruction("BYPASS") != nullptr, "no BYPASS");
    for (const auto& i : d.instructions)
        for (const auto& o : i.opcodes) check(bits(o, n), "opcode of the wrong length");
    for (const auto& id : d.idcodes) check(bits(id, 32) && id[31] == '1', "IDCODE pattern not 32 bits ending in 1");
    check(d.cells.size() == static_cast<std::size_t>(d.boundary_length), "cells not the boundary length");
    for (std::size_t k = 0; k < d.cells.size(); ++k) {
        const bsdl::Cell& c = d.cells[k];
        check(c.number == static_cast<int>(k), "a cell out of its place");
        check(c.ccell < d.boundary_length, "a control cell outside the register");
        check(c.ccell < 0 || d.cells[static_cast<std::size_t>(c.ccell)].is_control(), "a ccell that is no control cell");
        check(!c.merged_control || ((c.control_function == "control" || c.control_function == "controlr") &&
                                    c.function != "control" && c.function != "controlr" && c.function != "internal"),
              "a merged cell that is not one data and one control cell");
        check(c.port == "*" || declared(d, c.port), "a cell names an undeclared port");
    }
    for (const auto& [element, pin] : d.pins) {
        check(declared(d, element), "a pin of an undeclared port");
        check(!pin.empty(), "an empty pin");
    }
    return 0;
}
