#include "documents_folder.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pelko_tstr {

std::string user_documents_folder() {
    // Every call is looked up when needed, so that the program starts on a
    // shell that has none of them. SHGetFolderPathA: shell32 from Windows
    // 2000 on, shfolder.dll (a redistributable of its own) before that.
    // SHGetSpecialFolderPathA: shell32 4.71, i.e. Windows 98, and NT 4.0 or
    // Windows 95 with Internet Explorer 4's desktop update (the function's
    // reference page, "Minimum operating systems").
    constexpr int kPersonal = 0x0005;  // CSIDL_PERSONAL, "My Documents"
    using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    using GetSpecialFolderPath = BOOL(WINAPI*)(HWND, LPSTR, int, BOOL);
    char path[MAX_PATH + 1] = {};
    for (const char* library : {"shell32.dll", "shfolder.dll"}) {
        const HMODULE module = ::LoadLibraryA(library);
        if (!module) continue;
        const auto get = reinterpret_cast<GetFolderPath>(
            reinterpret_cast<void*>(::GetProcAddress(module, "SHGetFolderPathA")));
        const bool found = get && SUCCEEDED(get(nullptr, kPersonal, nullptr, 0, path)) && path[0];
        ::FreeLibrary(module);
        if (found) return path;
    }
    if (const HMODULE shell = ::LoadLibraryA("shell32.dll")) {
        const auto get = reinterpret_cast<GetSpecialFolderPath>(
            reinterpret_cast<void*>(::GetProcAddress(shell, "SHGetSpecialFolderPathA")));
        path[0] = '\0';
        const bool found = get && get(nullptr, path, kPersonal, FALSE) && path[0];
        ::FreeLibrary(shell);
        if (found) return path;
    }
    return {};
}

std::string enter_documents_folder() {
    const std::string folder = user_documents_folder();
    if (folder.empty() || !::SetCurrentDirectoryA(folder.c_str())) return {};
    return folder;
}

}  // namespace pelko_tstr
#endif
