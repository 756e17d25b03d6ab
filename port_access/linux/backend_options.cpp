#include "backend_options.h"

#include "direct_io_backend.h"
#include "lpt_map.h"
#include "ppdev_backend.h"
#include "sys_calls.h"

namespace zeb_io::linux_port {
namespace {

const char* kind_word(BackendKind kind) {
    switch (kind) {
    case BackendKind::ppdev: return "ppdev";
    case BackendKind::direct: return "direct";
    case BackendKind::simulator: return "sim";
    }
    return "?";
}

ArgResult choose(BackendOptions& options, BackendKind kind, int consumed) {
    if (options.kind_given && options.kind != kind) {
        return {consumed, std::string("two back-ends chosen (") + kind_word(options.kind) + " and " +
                              kind_word(kind) + "): choose one"};
    }
    options.kind = kind;
    options.kind_given = true;
    return {consumed, {}};
}

// An argument quoted back in a message, cut short when it is long.
std::string quoted(std::string_view text) {
    constexpr std::size_t kQuotedChars = 60;
    return "'" + std::string(text.substr(0, kQuotedChars)) +
           (text.size() > kQuotedChars ? "...'" : "'");
}

// The longest device path taken (the kernel's PATH_MAX less its end byte).
constexpr std::size_t kMaxDevicePath = 4095;

bool parse_base(std::string_view text, std::uint16_t* base) { return zeb_io::parse_port_base(text, base); }

ArgResult parse_lpt_map(BackendOptions& options, std::string_view value, int consumed) {
    const std::string usage = "--lpt-map needs N=BASE or N=DEVICE with N 1, 2 or 3, e.g. --lpt-map 1=0xD010 or "
                              "--lpt-map 2=/dev/parport1";
    if (value.size() < 3 || value[0] < '1' || value[0] > '3' || value[1] != '=') return {consumed, usage};
    LptMapping& mapping = options.lpt[value[0] - '1'];
    const std::string_view target = value.substr(2);
    mapping = LptMapping{};
    if (target.front() == '/') {
        if (target.size() > kMaxDevicePath)
            return {consumed, "--lpt-map: the device path is longer than " +
                                  std::to_string(kMaxDevicePath) + " characters"};
        mapping.device = std::string(target);
    } else if (!parse_base(target, &mapping.base)) {
        return {consumed, "--lpt-map: " + quoted(target) +
                              " is neither a base address from 0x100 to 0xFFFB nor a device path"};
    }
    return {consumed, {}};
}

}  // namespace

ArgResult parse_backend_arg(BackendOptions& options, std::string_view arg, const char* next) {
    if (arg == "--simulate") return choose(options, BackendKind::simulator, 1);

    for (std::string_view option : {std::string_view("--backend"), std::string_view("--lpt-map")}) {
        std::string_view value;
        int consumed = 0;
        if (arg == option) {
            if (!next) return {1, std::string(option) + " needs a value"};
            value = next;
            consumed = 2;
        } else if (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
                   arg[option.size()] == '=') {
            value = arg.substr(option.size() + 1);
            consumed = 1;
        } else {
            continue;
        }
        if (option == "--lpt-map") return parse_lpt_map(options, value, consumed);
        if (value == "ppdev") return choose(options, BackendKind::ppdev, consumed);
        if (value == "direct") return choose(options, BackendKind::direct, consumed);
        if (value == "sim") return choose(options, BackendKind::simulator, consumed);
        return {consumed,
                "--backend: unknown back-end " + quoted(value) + " (ppdev, direct or sim)"};
    }
    return {};
}

std::string check_backend_options(const BackendOptions& options) {
    for (int i = 0; i < 3; ++i) {
        const LptMapping& a = options.lpt[i];
        if (!a.device.empty() && options.kind != BackendKind::ppdev) {
            return "--lpt-map " + std::to_string(i + 1) + "=" + quoted(a.device) + " needs the ppdev back-end";
        }
        for (int j = i + 1; j < 3; ++j) {
            if (!a.device.empty() && a.device == options.lpt[j].device) {
                return "--lpt-map: LPT " + std::to_string(i + 1) + " and LPT " + std::to_string(j + 1) +
                       " name the same device " + quoted(a.device);
            }
        }
    }
    return {};
}

std::uint16_t port_number_for_item(const BackendOptions& options, int item) {
    if (item >= 0 && item < 3 && options.lpt[item].base != 0) return options.lpt[item].base;
    return static_cast<std::uint16_t>(item + 1);
}

PpdevConfig ppdev_config(const BackendOptions& options) {
    PpdevConfig config;
    for (int i = 0; i < 3; ++i) {
        const LptMapping& m = options.lpt[i];
        if (m.base) config.lpt_bases[i] = m.base;
        if (!m.device.empty()) config.device_for_base[kStandardLptBases[i]] = m.device;
    }
    return config;
}

std::unique_ptr<PortBackend> make_hardware_backend(const BackendOptions& options) {
    switch (options.kind) {
    case BackendKind::ppdev:
        return std::make_unique<PpdevBackend>(real_sys_calls(), ppdev_config(options));
    case BackendKind::direct: {
        DirectIoConfig config;
        config.probe_port = options.lpt[0].base ? options.lpt[0].base : kStandardLptBases[0];
        for (const LptMapping& mapping : options.lpt)
            if (mapping.base) config.mapped_bases.push_back(mapping.base);
        return std::make_unique<DirectIoBackend>(real_sys_calls(), std::move(config));
    }
    case BackendKind::simulator:
        return nullptr;
    }
    return nullptr;
}

}  // namespace zeb_io::linux_port
