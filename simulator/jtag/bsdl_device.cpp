#include "bsdl_device.h"

#include <cctype>
#include <map>
#include <stdexcept>

#include "bsdl.h"
#include "bsdl_library.h"
#include "text_fields.h"

namespace sim {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

JtagDevice::Config bsdl_device(const std::string& item) {
    std::string file = item.substr(1);
    std::map<std::string, std::uint8_t> levels;  // port element -> 0, 1, toggling
    if (!file.empty() && file.back() == ']') {
        const std::size_t open = file.rfind('[');
        if (open == std::string::npos) throw std::invalid_argument("a pin list ends in ']' but has no '['");
        const std::string list = file.substr(open + 1, file.size() - open - 2);
        file.resize(open);
        for (const std::string& entry : split(list, ';')) {
            const std::size_t eq = entry.find('=');
            const std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
            if (eq == 0 || (value != "0" && value != "1" && value != "t"))
                throw std::invalid_argument("a pin is PORT=0, PORT=1 or PORT=t, not '" + entry + "'");
            if (!levels.emplace(upper(entry.substr(0, eq)), value == "t" ? JtagDevice::kToggling : value == "1").second)
                throw std::invalid_argument("pin " + entry.substr(0, eq) + " given twice");
        }
    }
    if (file.empty()) throw std::invalid_argument("'@' needs a BSDL file's name");
    bsdl::Library library;
    bsdl::load(library, file, true);
    if (library.parts.size() != 1)
        throw std::invalid_argument(library.skipped.empty() ? file + ": not one BSDL file" : library.skipped.front());
    const bsdl::Description& d = library.parts.front();

    JtagDevice::Config c;
    c.source = item;
    c.ir_length = static_cast<unsigned>(d.instruction_length);
    c.ir_capture = bsdl::pattern_bits(d.instruction_capture).value | 1u;
    c.ir_capture &= ~std::uint64_t{2};
    if (!d.idcodes.empty()) c.idcode = static_cast<std::uint32_t>(bsdl::pattern_bits(d.idcodes.front()).value);
    if (auto op = d.opcode("IDCODE")) c.idcode_opcode = *op;
    const auto sample = d.opcode("SAMPLE");
    std::map<std::string, bool> used;
    if (sample && d.boundary_length > 0) {
        c.sample_opcode = *sample;
        for (const bsdl::Cell& cell : d.cells) {
            const auto level = levels.find(cell.port);
            c.boundary.push_back(level == levels.end() ? 0 : level->second);
            if (level != levels.end()) used[level->first] = true;
        }
    }
    // REGISTER_ACCESS: each register beyond the standard's BYPASS, DEVICE_ID
    // and BOUNDARY becomes a plain register of its length, selected by each
    // instruction the file names for it (its first opcode, don't-care bits
    // 0), so that a write and a read-back through it work as on the part.
    for (const bsdl::RegisterAccess& reg : d.registers) {
        if (reg.name == "BYPASS" || reg.name == "DEVICE_ID" || reg.name == "BOUNDARY") continue;
        for (const std::string& instruction : reg.instructions) {
            const auto opcode = d.opcode(instruction);
            if (!opcode || (c.idcode && *opcode == c.idcode_opcode) || (sample && *opcode == *sample)) continue;
            c.select_register(instruction, *opcode, static_cast<std::size_t>(reg.length), reg.name);
        }
    }
    // The other instructions by name, for what the device tells of its scans.
    for (const bsdl::Instruction& ins : d.instructions) {
        const auto opcode = d.opcode(ins.name);
        if (!opcode) continue;
        bool named = false;
        for (const auto& known : c.instructions) named = named || known.opcode == *opcode;
        if (!named) c.instructions.push_back({ins.name, *opcode});
    }
    for (const auto& [pin, level] : levels)
        if (!used.count(pin))
            throw std::invalid_argument("pin " + pin + " has no cell in the boundary register of " + d.entity +
                                        (c.sample_opcode ? "" : " (the file gives no SAMPLE and boundary register)"));
    try {
        JtagDevice check(c);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(file + ": " + e.what());
    }
    return c;
}

}  // namespace sim
