// The Windows part of --probe: whether the ZEB_MOT driver opens, and which
// of LPT 1 to 3 (as --lpt-map maps them) it gives this process, through the
// driver back-end itself.
// Built on every host (over the recording fakes in tests); the real Windows
// functions are used only in the Windows build.
#include <cstdio>
#include <exception>

#include "probe.h"
#include "win/win_driver_backend.h"
#include "zuzadize.h"

#if defined(_WIN32)
#include "win/port_io.h"
#endif

namespace pelko_tstr {

namespace {

using namespace zeb_io::win;

// Passes every call on, except that the back-end's start-up message box is
// kept as text: a survey prints, it does not stop for a box.
class QuietApi final : public WinApi {
public:
    explicit QuietApi(WinApi& api) : api_(api) {}
    std::string message;

    Bool GetVersionExA(OsVersionInfoA* info) override { return api_.GetVersionExA(info); }
    Handle CreateFileA(const char* file_name, Dword access, Dword share, void* security, Dword disposition,
                       Dword flags, Handle template_file) override {
        return api_.CreateFileA(file_name, access, share, security, disposition, flags, template_file);
    }
    Bool DeviceIoControl(Handle device, Dword code, void* in, Dword in_size, void* out, Dword out_size,
                         Dword* returned, void* overlapped) override {
        return api_.DeviceIoControl(device, code, in, in_size, out, out_size, returned, overlapped);
    }
    Dword GetSystemDirectoryA(char* buffer, Dword size) override { return api_.GetSystemDirectoryA(buffer, size); }
    int MessageBoxA(Hwnd, const char* text, const char*, Dword) override {
        message = text ? text : "";
        return 1;
    }
    Bool DeleteFileA(const char* file_name) override { return api_.DeleteFileA(file_name); }
    Bool CloseHandle(Handle object) override { return api_.CloseHandle(object); }

private:
    WinApi& api_;
};

}  // namespace

std::vector<ProbedItem> survey_windows_with(WinApi& api, PortIo& io, std::ostream& out,
                                            const std::array<std::uint16_t, 3>& port_numbers) {
    QuietApi quiet(api);
    WinDriverBackend backend(quiet, io);
    backend.open();
    const bool opened = backend.driver_handle() != nullptr && backend.driver_handle() != invalid_handle_value();
    if (backend.is_nt()) {
        out << "Windows (NT family): driver device " << backend.driver_path() << ": "
            << (opened ? "opens" : "does not open") << ".\n";
    } else {
        out << "Windows (9x family): port instructions need no driver.\n";
    }
    if (!quiet.message.empty()) out << "  " << quiet.message << '\n';
    // Windows lists its ports in the Device Manager, not here; the driver
    // opens whichever port is asked for, an add-in card's included.
    out << "An add-in card's port works as well: its base address is in the Device Manager\n"
           "(the port's Properties, Resources, I/O Range); --lpt-map N=BASE makes it LPT N.\n";

    std::vector<ProbedItem> items;
    for (int i = 0; i < 3; ++i) {
        ProbedItem item;
        item.lpt = i + 1;
        item.port_number = port_numbers[static_cast<std::size_t>(i)];
        item.base = zuzadize::port_base(item.port_number);
        item.served_by = backend.is_nt() ? "ZEB_MOT" : "port I/O";
        try {
            for (std::uint16_t r = 0; r < 5; ++r) backend.enable_port(static_cast<std::uint16_t>(item.base + r));
            backend.read(static_cast<std::uint16_t>(item.base + 1));  // status: drives nothing
            // Without the driver the NT family faults on a port instruction.
            item.usable = opened || !backend.is_nt();
            if (!item.usable) item.reason = "the driver ZEB_MOT did not open";
        } catch (const std::exception& e) {
            item.reason = e.what();
        }
        items.push_back(item);
    }
    backend.close_driver();
    return items;
}

#if defined(_WIN32)
std::vector<ProbedItem> survey_windows(const Options& options, std::ostream& out) {
    const auto api = make_real_win_api();
    const auto io = make_x86_port_io();
    return survey_windows_with(*api, *io, out, options.port_numbers);
}
#endif

}  // namespace pelko_tstr
