#include "win_driver_backend.h"

namespace zeb_io::win {

std::unique_ptr<PortBackend> make_windows_backend(DriverNotice notice) {
    return std::make_unique<WinDriverBackend>(make_real_win_api(), make_x86_port_io(), notice);
}

}  // namespace zeb_io::win
