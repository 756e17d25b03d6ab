#include "bsdl_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "file_system.h"

namespace bsdl {

namespace file_system = file_rules::file_system;

namespace {

// A name ending in .bsd, .bsdl or .bsm, any case; a name that is only the
// ending (".bsd") has none, as a hidden file's.
bool bsdl_name(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bsd" || ext == ".bsdl" || ext == ".bsm";
}

void load_file(Library& library, const std::string& name, const CancelCheck& cancel) {
    if (cancel && cancel()) throw Cancelled(name);
    if (file_system::kind_of(name) != file_system::Kind::regular) {
        library.skipped.push_back(name + ": not a regular file");
        return;
    }
    unsigned long long size = 0;
    std::string reason;
    const bool sized = file_system::size_of(name, size, reason);
    if (!sized || size > kMaxFileBytes) {
        library.skipped.push_back(name + ": " + (!sized ? "cannot read: " + reason
                                                        : "larger than " + std::to_string(kMaxFileBytes) + " bytes"));
        return;
    }
    std::ifstream in(name, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        library.skipped.push_back(name + ": cannot read");
        return;
    }
    try {
        library.parts.push_back(parse(text, name, cancel));
    } catch (const ParseError& e) {
        library.skipped.push_back(e.what());
    }
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::vector<const Description*> Library::matching(std::uint32_t idcode) const {
    std::vector<const Description*> v;
    for (const Description& d : parts)
        if (d.matches_idcode(idcode)) v.push_back(&d);
    return v;
}

const Description* Library::by_entity(const std::string& name) const {
    for (const Description& d : parts)
        if (upper(d.entity) == upper(name)) return &d;
    return nullptr;
}

void load(Library& library, const std::string& path, bool must_exist, const CancelCheck& cancel) {
    const file_system::Kind kind = file_system::kind_of(path);
    if (kind == file_system::Kind::missing || kind == file_system::Kind::unknown) {
        if (must_exist) library.skipped.push_back(path + ": no such file or folder");
        return;
    }
    if (kind != file_system::Kind::directory) {
        load_file(library, path, cancel);
        return;
    }
    std::vector<std::string> names, files;
    std::string reason;
    const bool listed = file_system::list_folder(path, names, reason);
    for (const std::string& name : names) {
        if (!bsdl_name(name)) continue;
        if (files.size() == kMaxFolderFiles) {
            library.skipped.push_back(path + ": more than " + std::to_string(kMaxFolderFiles) +
                                      " BSDL files; the rest are not read");
            break;
        }
        files.push_back(file_system::join(path, name));
    }
    if (!listed) library.skipped.push_back(path + ": cannot read the folder: " + reason);
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) load_file(library, f, cancel);
}

std::string user_folder() {
#if defined(_WIN32)
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) return {};
    return file_system::join(file_system::join(base, "pelko_tstr"), "bsdl");
#else
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return file_system::join(file_system::join(data, "pelko_tstr"), "bsdl");
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return file_system::join(file_system::join(file_system::join(file_system::join(home, ".local"), "share"),
                                               "pelko_tstr"),
                             "bsdl");
#endif
}

}  // namespace bsdl
