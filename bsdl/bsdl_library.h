// The BSDL files a run reads: each --bsdl PATH (a file, or a folder whose
// *.bsd, *.bsdl and *.bsm files are read, not its subfolders) and the
// per-user folder. A file that cannot be read or parsed is skipped with its
// reason; the others are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bsdl.h"

namespace bsdl {

// The most files read from one folder.
inline constexpr std::size_t kMaxFolderFiles = 4096;

struct Library {
    std::vector<Description> parts;    // in the order read; a folder's files by name
    std::vector<std::string> skipped;  // "FILE:LINE: what is wrong", "FILE: cannot read: ..."

    // The files whose IDCODE patterns match, in the order read.
    std::vector<const Description*> matching(std::uint32_t idcode) const;
    // The file whose entity is `name` (any case), or nullptr.
    const Description* by_entity(const std::string& name) const;
};

// Reads `path`: a file (any name) or a folder. `must_exist`: a missing path
// is a skipped entry (for --bsdl), not silence (for the per-user folder).
// `cancel` is asked before each file and during each parse; when it says
// so, Cancelled is thrown and `library` keeps the files read before.
void load(Library& library, const std::string& path, bool must_exist, const CancelCheck& cancel = {});

// The per-user folder: $XDG_DATA_HOME/pelko_tstr/bsdl (default
// ~/.local/share/pelko_tstr/bsdl) on Linux, %LOCALAPPDATA%\pelko_tstr\bsdl on
// Windows; empty when the environment names no home.
std::string user_folder();

}  // namespace bsdl
