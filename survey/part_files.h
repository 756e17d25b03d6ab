// The chain survey with BSDL files (--bsdl): a device whose IDCODE matches a
// file is named by the file's entity; the files' IR lengths settle splits
// that the capture bits alone leave open; each named device's capture is
// checked against the file's INSTRUCTION_CAPTURE. A file that disagrees with
// the chain (an IR length that does not fit, another capture) is a finding
// of its own ("bsdl-differs"), never a silent override of what was read.
// Naming costs no register access: it reads what the passes already read.
#pragma once

#include <string>
#include <vector>

#include "bsdl_library.h"
#include "chain_survey.h"

namespace chain_survey {

// A device named by a file.
struct PartName {
    std::string entity;  // empty: no file matches the device
    std::string file;
    int matches = 0;  // files whose IDCODE pattern matches (the first one names it)
    bool operator==(const PartName&) const = default;
};

// Names the devices of a chain read whole (`findings.chain_read`, the IR
// total known), settles IR lengths and checks the captures. Adds the check
// "BSDL"; a disagreement turns a chain's findings into kind "bsdl-differs"
// with the evidence and cause. Answers one name per device.
std::vector<PartName> name_parts(const Reading& reading, Findings& findings, const bsdl::Library& library);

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
