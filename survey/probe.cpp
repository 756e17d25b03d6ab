#include "probe.h"

#include <cstdio>
#include <exception>
#include <iomanip>

#include "scenarios.h"
#include "simulated_backend.h"
#include "startup.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr {

namespace {

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The first line of a back-end's advice: the table keeps one line per item.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// What answers the link's detection handshake at an item's port.
std::string far_end(std::uint16_t port_number) {
    zuzadize::reset();
    try {
        zuzadize::init_controller(port_number);
    } catch (const std::exception& e) {
        return std::string("not reachable: ") + first_line(e.what());
    }
    if (zuzadize::state.controller_detected) return "a Pelko controller answers";
    if (zuzadize::state.controller_status == zuzadize::kStatusFennock) return "a Fennock cable";
    return "nothing answers";
}

}  // namespace

std::vector<ProbedItem> survey_simulated(const Options& options, std::ostream& out) {
    const sim::Scenario scenario = sim::parse_scenario(options.scenario);
    const auto machine = sim::make_simulated_backend(scenario);
    out << "Simulated machine (--simulate=" << scenario.text << "): no hardware is touched.\n";
    std::vector<ProbedItem> items;
    for (int i = 0; i < 3; ++i) {
        ProbedItem item;
        item.lpt = i + 1;
        item.port_number = static_cast<std::uint16_t>(i + 1);
        item.base = zuzadize::port_base(item.port_number);
        const sim::ParallelPort* port = machine->find_port(item.base);
        item.served_by = "simulated port";
        item.usable = port != nullptr;
        if (!port) item.reason = "no simulated port at this address";
        if (port) item.epp = port->epp_mode() ? 1 : 0;
        items.push_back(item);
    }
    return items;
}

int report_items(std::vector<ProbedItem>& items, bool detect, std::ostream& out) {
    out << "\nLPT items as this program maps them (--lpt-map changes them):\n";
    out << "  LPT  base    served by        EPP   state\n";
    int usable = 0;
    for (ProbedItem& item : items) {
        std::string state = item.usable ? "usable" : "not usable: " + first_line(item.reason);
        if (item.usable && detect) state += "; " + far_end(item.port_number);
        const char* epp = item.epp < 0 ? "?" : item.epp ? "yes" : "no";
        out << "  " << std::left << std::setw(5) << item.lpt << std::setw(8) << hex(item.base) << std::setw(15)
            << (item.served_by.empty() ? "-" : item.served_by) << "  " << std::setw(6) << epp << state << '\n';
        usable += item.usable;
    }
    if (!detect) out << "(--probe --detect also asks what is at the far end of each usable item.)\n";
    out << "\nResult: " << usable << " of " << items.size() << " LPT items usable.\n" << std::flush;
    return usable > 0 ? kExitPass : kExitFail;
}

int run_probe(const Options& options, std::ostream& out) {
    std::vector<ProbedItem> items;
    out << "Port survey of pelko_tstr\n\n";
    if (options.simulate) {
        items = survey_simulated(options, out);
    } else {
#if defined(__linux__)
        items = survey_linux(options, LinuxMachine{}, out);
#elif defined(_WIN32)
        items = survey_windows(options, out);
#else
        out << "This platform has no parallel-port access in this program.\n";
#endif
    }
    for (ProbedItem& item : items) item.port_number = options.port_numbers[static_cast<std::size_t>(item.lpt - 1)];

    if (!options.detect) return report_items(items, false, out);
    // Detection goes through the same port access as a START.
    zeb_io::reset();
    zeb_io::select_backend(make_backend(options));
    zeb_io::open_driver();
    const int status = report_items(items, true, out);
    zeb_io::close_driver();
    zeb_io::reset();
    zuzadize::reset();
    return status;
}

}  // namespace pelko_tstr
