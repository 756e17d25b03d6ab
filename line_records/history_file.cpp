#include "history_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "system_message.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelko_tstr {

namespace {

constexpr const char* kProgramFolder = "pelko_tstr";
constexpr const char* kHistoryName = "history.jsonl";

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

HistoryPlace place_in(std::string data_home) {
    while (data_home.size() > 1 && (data_home.back() == '/' || data_home.back() == kSeparator)) data_home.pop_back();
    HistoryPlace p;
    p.data_home = data_home;
    p.folder = data_home + kSeparator + kProgramFolder;
    p.file = p.folder + kSeparator + kHistoryName;
    return p;
}

}  // namespace

HistoryPlace history_place_from(const char* xdg_data_home, const char* home) {
    if (xdg_data_home && xdg_data_home[0] == '/') return place_in(xdg_data_home);
    if (home && home[0] == '/') return place_in(std::string(home) + "/.local/share");
    HistoryPlace p;
    p.problem = "no data folder for the station's history (neither XDG_DATA_HOME nor HOME is an absolute path)";
    return p;
}

#if defined(_WIN32)

HistoryPlace history_place() {
    // SHGetFolderPathA is in shell32 from Windows 2000 (and Windows 98 SE with
    // a recent Internet Explorer); shfolder.dll carries it for the others.
    // Looked up when needed, so that the program starts without either.
    using GetFolder = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    constexpr int kLocalAppData = 0x001c;  // CSIDL_LOCAL_APPDATA
    constexpr int kCreate = 0x8000;        // CSIDL_FLAG_CREATE
    for (const char* library : {"shell32.dll", "shfolder.dll"}) {
        const HMODULE module = ::LoadLibraryA(library);
        if (!module) continue;
        const auto get = reinterpret_cast<GetFolder>(
            reinterpret_cast<void*>(::GetProcAddress(module, "SHGetFolderPathA")));
        char path[MAX_PATH + 1] = {};
        const bool found = get && SUCCEEDED(get(nullptr, kLocalAppData | kCreate, nullptr, 0, path)) && path[0];
        ::FreeLibrary(module);
        if (found) return place_in(path);
    }
    HistoryPlace p;
    p.problem = "no local application data folder for the station's history";
    return p;
}

std::string make_history_folder(const HistoryPlace& place) {
    if (!place.problem.empty()) return place.problem;
    if (!::CreateDirectoryA(place.folder.c_str(), nullptr))
        if (const DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS)
            return "cannot create the folder " + file_rules::shown_path(place.folder) + ": " +
                   file_rules::windows_error_text(error);
    const DWORD attributes = ::GetFileAttributesA(place.folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "cannot use " + file_rules::shown_path(place.folder) + ": not a folder";
    // A junction or link there is refused, as a link at a report's name is.
    if (attributes & 0x400 /* FILE_ATTRIBUTE_REPARSE_POINT */)
        return "cannot use " + file_rules::shown_path(place.folder) + ": it is a link (give --report FILE instead)";
    return {};
}

#else

HistoryPlace history_place() { return history_place_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

std::string make_history_folder(const HistoryPlace& place) {
    if (!place.problem.empty()) return place.problem;
    // The data folder's missing parts, from the top: mkdir follows no link
    // at the name it creates, and a part that exists (a link to a folder
    // elsewhere included, as some users keep ~/.local) is left as it is.
    std::string part;
    std::size_t from = 1;
    for (;;) {
        const std::size_t slash = place.data_home.find('/', from);
        part = place.data_home.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot create the folder " + file_rules::shown_path(part) + ": " + std::strerror(errno);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (::mkdir(place.folder.c_str(), 0755) != 0 && errno != EEXIST)
        return "cannot create the folder " + file_rules::shown_path(place.folder) + ": " + std::strerror(errno);
    struct stat st {};
    if (::lstat(place.folder.c_str(), &st) != 0)
        return "cannot use the folder " + file_rules::shown_path(place.folder) + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "cannot use " + file_rules::shown_path(place.folder) + ": it is a symbolic link (give --report FILE instead)";
    if (!S_ISDIR(st.st_mode)) return "cannot use " + file_rules::shown_path(place.folder) + ": not a folder";
    return {};
}

#endif

}  // namespace pelko_tstr
