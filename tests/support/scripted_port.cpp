#include "scripted_port.h"

#include "zuzadize.h"

namespace testing_support {

ScriptedPort& install_scripted_port() {
    zeb_io::reset();
    zuzadize::reset();
    auto port = std::make_unique<ScriptedPort>();
    ScriptedPort& ref = *port;
    zeb_io::select_backend(std::move(port));
    return ref;
}

}  // namespace testing_support
