// answer_box TITLE SECONDS: waits up to SECONDS for a message box titled
// TITLE (of any process on the desktop), prints its text on standard output
// and presses its OK button, as the operator would. The Wine checks
// (scripts/wine_twin.sh) start the window program without standard streams
// and read what it showed through this program. (The box's icon cannot be
// told from another process: its handle is that process's own; the checks
// read the box's flags from Wine's relay trace instead.)
//
// Output: the box's text as it shows it, LF line ends. Exit status 0 when a
// box was answered, 1 when none came in time, 2 for a wrong command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {


std::string window_text(HWND window) {
    char text[8192] = {};
    // WM_GETTEXT reaches a window of another process; a box that hangs does
    // not stop the answer.
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                               5000, &copied))
        return {};
    return std::string(text, static_cast<std::size_t>(copied));
}

// The message is the box's longest static text (its icon is a static
// without text).
BOOL CALLBACK look_at_child(HWND child, LPARAM data) {
    std::string& found = *reinterpret_cast<std::string*>(data);
    char class_name[64] = {};
    ::GetClassNameA(child, class_name, sizeof class_name);
    if (std::string(class_name) != "Static") return TRUE;
    if (std::string text = window_text(child); text.size() > found.size()) found = std::move(text);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: answer_box TITLE SECONDS\n");
        return 2;
    }
    const std::string title = argv[1];
    const DWORD limit = static_cast<DWORD>(std::atoi(argv[2])) * 1000;
    const DWORD started = ::GetTickCount();
    HWND box = nullptr;
    while (!(box = ::FindWindowA("#32770", title.c_str()))) {
        if (::GetTickCount() - started > limit) {
            std::fprintf(stderr, "answer_box: no box titled \"%s\" in %s s\n", title.c_str(), argv[2]);
            return 1;
        }
        ::Sleep(50);
    }
    // The box is made before its controls have their text: a moment for it
    // to be shown.
    while (!::IsWindowVisible(box) && ::GetTickCount() - started <= limit) ::Sleep(20);
    std::string found;
    ::EnumChildWindows(box, look_at_child, reinterpret_cast<LPARAM>(&found));
    std::string text;  // CR LF as the box holds it, to LF
    for (char c : found)
        if (c != '\r') text += c;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
}
