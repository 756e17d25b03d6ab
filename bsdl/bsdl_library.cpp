#include "bsdl_library.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace bsdl {

namespace fs = std::filesystem;

namespace {

bool bsdl_name(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".bsd" || ext == ".bsdl" || ext == ".bsm";
}

void load_file(Library& library, const fs::path& path, const CancelCheck& cancel) {
    const std::string name = path.string();
    if (cancel && cancel()) throw Cancelled(name);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        library.skipped.push_back(name + ": not a regular file");
        return;
    }
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxFileBytes) {
        library.skipped.push_back(name + ": " + (ec ? "cannot read: " + ec.message()
                                                    : "larger than " + std::to_string(kMaxFileBytes) + " bytes"));
        return;
    }
    std::ifstream in(path, std::ios::binary);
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
    std::error_code ec;
    const fs::path p(path);
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
        if (must_exist) library.skipped.push_back(path + ": no such file or folder");
        return;
    }
    if (!fs::is_directory(st)) {
        load_file(library, p, cancel);
        return;
    }
    std::vector<fs::path> files;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        if (!bsdl_name(it->path())) continue;
        if (files.size() == kMaxFolderFiles) {
            library.skipped.push_back(path + ": more than " + std::to_string(kMaxFolderFiles) +
                                      " BSDL files; the rest are not read");
            break;
        }
        files.push_back(it->path());
    }
    if (ec) library.skipped.push_back(path + ": cannot read the folder: " + ec.message());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) load_file(library, f, cancel);
}

std::string user_folder() {
#if defined(_WIN32)
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base || !*base) return {};
    return (fs::path(base) / "pelko_tstr" / "bsdl").string();
#else
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return (fs::path(data) / "pelko_tstr" / "bsdl").string();
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return (fs::path(home) / ".local" / "share" / "pelko_tstr" / "bsdl").string();
#endif
}

}  // namespace bsdl
