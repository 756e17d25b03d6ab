// The chain survey with BSDL files (--bsdl): a device whose IDCODE matches a
// file is named by the file's entity; the files' IR lengths settle splits
// that the capture bits alone leave open; each named device's capture is
// checked against the file's INSTRUCTION_CAPTURE. A file that disagrees with
// the chain (an IR length that does not fit, another capture) is a finding
// of its own ("bsdl-differs"), never a silent override of what was read.
// Naming costs no register access: it reads what the passes already read.
//
// Several files often match one IDCODE: the packages of one die, its speed
// and temperature grades. Which of them names a device is always told:
//   - the file `--part POS=ENTITY` picks, else the one whose entity --expect
//     names at that position, when it is among the matching files;
//   - else the only matching file;
//   - else, when the matching files agree on everything the survey and SAMPLE
//     use (IR length and capture, SAMPLE's opcode, the boundary length and
//     the cells SAMPLE prints: ports, pins and cell numbers), the family: any
//     one of them serves, and the first read stands for them;
//   - else none: the files are listed, and --part or --expect picks one.
// So no device is named by a file whose lengths or pins differ from its own
// files' unless one was asked for by name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsdl_library.h"
#include "chain_survey.h"

namespace chain_survey {

// How a device's file was chosen.
enum class Chosen : std::uint8_t {
    none,       // no file matches the device
    only,       // one file matches
    part,       // --part picked it among the matching files
    expect,     // --expect names its entity at this position
    family,     // the matching files agree; the first read stands for them
    undecided,  // the matching files disagree and none was picked: not named
};
const char* chosen_name(Chosen chosen);  // "only", "part", "expect", "family", "undecided", "none"

// A device named by a file.
struct PartName {
    std::string entity;  // empty: no file names the device (none matches, or they disagree)
    std::string file;
    int matches = 0;  // files whose IDCODE pattern matches
    Chosen chosen = Chosen::none;
    // With more than one matching file: their entities, in the order read,
    // and for `undecided` the first thing they disagree on ("boundary length").
    std::vector<std::string> candidates{};
    std::string disagree_on{};
    int part = -1;  // the file's index in the library's parts; -1: none
    bool operator==(const PartName&) const = default;
};

// What the command line asks of the names, position 1 first (empty: nothing
// asked at that position): --part's entities and --expect's.
struct NameChoices {
    std::vector<std::string> part;
    std::vector<std::string> expect;
};

// The name as a person reads it, escaped for a terminal: the entity, or
// "one of 3 files that agree: A, B, C", or "none: 3 matching files disagree
// (boundary length): A, B, C"; empty when no file matches.
std::string name_text(const PartName& name);

// The entities of a list as a line shows them: the first few, then
// "and K more".
std::string entity_list(const std::vector<std::string>& entities);

// What two files of one IDCODE differ in, of what the survey and SAMPLE
// use ("IR length", "instruction capture", "SAMPLE opcode", "boundary
// length", "the pins SAMPLE reads"); empty when they agree.
std::string what_differs(const bsdl::Description& a, const bsdl::Description& b);

// Names the devices of a chain read whole (`findings.chain_read`, the IR
// total known), settles IR lengths and checks the captures. Adds the check
// "BSDL"; a disagreement turns a chain's findings into kind "bsdl-differs"
// with the evidence and cause. Answers one name per device, each chosen as
// above.
std::vector<PartName> name_parts(const Reading& reading, Findings& findings, const bsdl::Library& library,
                                 const NameChoices& choices = {});

// The IR split with some lengths known (0: unknown): one length per device
// where every split that fits gives it the same length (0 otherwise);
// `starts` likewise (-1 when open). `fits` false when no split fits.
struct KnownSplit {
    std::vector<int> lengths;
    std::vector<int> starts;
    bool fits = false;
};
KnownSplit split_ir_known(const std::vector<bool>& capture, const std::vector<int>& known);

}  // namespace chain_survey
