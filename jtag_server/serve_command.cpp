#include "serve_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "headless.h"
#include "interrupt.h"
#include "link_executor.h"
#include "loopback.h"
#include "production.h"
#include "serve_address.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace pelko_tstr {

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kServing = "remote_bitbang server";
// The data-length command for eight-bit shifts; sent last with the loopback
// bit, it leaves the controller as a whole START leaves it.
constexpr std::uint8_t kEightBitShifts = 0xB8;

std::string per_bit(std::uint64_t accesses, std::uint64_t bits) {
    if (bits == 0) return "no bit shifted";
    char text[48];
    std::snprintf(text, sizeof text, "%.2f per shifted bit", static_cast<double>(accesses) / static_cast<double>(bits));
    return text;
}

// How OpenOCD is told to use the address.
std::string client_settings(const ServeAddress& address, const std::string& name) {
    if (address.unix_socket)
        return "adapter driver remote_bitbang; remote_bitbang port 0; remote_bitbang host " + name.substr(5);
    const std::size_t colon = name.rfind(':');
    std::string host = name.substr(0, colon);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    return "adapter driver remote_bitbang; remote_bitbang host " + host + "; remote_bitbang port " +
           name.substr(colon + 1);
}

// Start-up as START's; true when the controller is ready to serve.
bool start(ConsoleWindow& window, std::uint16_t port_number, int speed_item) {
    using pelko_tstr_m::report_status;
    zuzadize::state.loopback_mode = false;
    window.append_line(kServing);
    zuzadize::start_controller(port_number, speed_item);
    if (report_status(window, pelko_tstr_m::kInitPassed)) return false;
    window.append_line(zuzadize::state.epp_mode ? pelko_tstr_m::kEppEnabled : pelko_tstr_m::kNotInEpp);
    zuzadize::tap_move(false, zuzadize::kTestLogicReset);
    return !report_status(window, pelko_tstr_m::kTapResetPassed);
}

}  // namespace

std::string session_report_line(const ReportSource& source, std::time_t time, const std::string& address,
                                const jtag_server::SessionRecord& s) {
    json j;
    put_report_source(j, source, time);
    j["serve"] = address;
    j["peer"] = s.peer;
    j["ended"] = s.ended;
    if (!s.detail.empty()) j["detail"] = s.detail;
    j["bytes"] = s.bytes;
    j["clocks"] = s.counts.clocks;
    j["bits_shifted"] = s.counts.shifted_bits;
    j["reads"] = s.counts.reads;
    j["accesses"] = s.accesses;
    j["accesses_per_bit"] = s.counts.shifted_bits ? json(static_cast<double>(s.accesses) /
                                                         static_cast<double>(s.counts.shifted_bits))
                                                   : json(nullptr);
    j["controller_clocks"] = s.counts.controller_clocks;
    j["moves"] = s.counts.moves;
    j["data_runs"] = s.counts.data_runs;
    j["exit1_commits"] = s.counts.exit1_commits;
    j["duration_s"] = s.seconds;
    return json_line(j);
}

int run_serve(const Options& options, std::ostream& out, std::ostream& err) {
    if (!options.report.empty() && !report_file_usable(options.report, err, "not serving")) return kExitFail;
    // A client that goes away while it is answered is a session's end, told
    // as such, never the server's.
    std::signal(SIGPIPE, SIG_IGN);
    const ServeAddress address = parse_serve_address(options.serve);
    jtag_server::Listener listener;
    if (const std::string why = listener.open(address, options.serve_remote); !why.empty()) {
        err << "pelko_tstr: --serve: " << why << '\n' << std::flush;
        return kExitFail;
    }
    // The poll loop wakes on a signal through this pipe.
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) install_interrupt_handlers(wake[1]);

    ConsoleWindow window(out, err, options.lpt - 1, options.speed);
    const std::uint16_t port_number = pelko_tstr_m::port_numbers[static_cast<std::size_t>(options.lpt - 1)];
    int status = kExitPass;
    try {
        if (!start(window, port_number, options.speed)) {
            if (!zuzadize::state.epp_mode)
                for (const char* line : pelko_tstr_m::kNoControllerAdvice) window.append_line(line);
            status = kExitFail;
        }
    } catch (const zeb_io::Interrupted& e) {
        window.append_line(e.what());
        status = kExitFail;
    } catch (const std::exception& e) {
        err << "pelko_tstr: " << e.what() << '\n' << std::flush;
        status = kExitFail;
    }
    if (status == kExitPass) {
        // Every register access from here on is counted for the sessions.
        zeb_io::State& port = zeb_io::state();
        auto counter = std::make_unique<jtag_server::AccessCounter>(std::move(port.backend));
        jtag_server::AccessCounter* counting = counter.get();
        port.backend = std::move(counter);

        const ReportSource source = make_report_source(options);
        jtag_server::ServeHooks hooks;
        hooks.out = &out;
        hooks.err = &err;
        hooks.accesses = [counting] { return counting->accesses(); };
        hooks.session_ended = [&](const jtag_server::SessionRecord& s) {
            out << "Client " << s.peer << " ended (" << s.ended << "): " << s.bytes << " bytes, " << s.counts.clocks
                << " clocks, " << s.counts.shifted_bits << " bits shifted, " << s.counts.reads << " reads, "
                << s.accesses << " register accesses (" << per_bit(s.accesses, s.counts.shifted_bits) << ")\n"
                << std::flush;
            if (options.report.empty()) return;
            append_report_or_tell(options.report, session_report_line(source, std::time(nullptr), listener.name(), s),
                                  err);
            err << std::flush;
        };
        out << "Serving remote_bitbang on " << listener.name() << ", one client at a time, until Ctrl-C\n"
            << "OpenOCD: " << client_settings(address, listener.name()) << '\n'
            << std::flush;
        jtag_server::LinkExecutor executor;
        status = jtag_server::serve(listener, executor, hooks, wake[0]) == 0 ? kExitPass : kExitFail;
        if (const int signal_number = zeb_io::interrupt_signal.load(); signal_number > 0)
            window.append_line("Serving ended by " + zeb_io::signal_name(signal_number));
        else if (status == kExitPass) {
            try {
                zuzadize::state.loopback_mode = true;
                zuzadize::send_command(kEightBitShifts);
                zuzadize::state.loopback_mode = false;
            } catch (const std::exception&) {
            }
        }
    }
    listener.close();
    if (wake[0] >= 0) {
        install_interrupt_handlers();  // before the pipe goes
        ::close(wake[0]);
        ::close(wake[1]);
    }
    try {
        if (zeb_io::PortBackend* backend = zeb_io::backend()) backend->flush();
    } catch (const std::exception& e) {
        err << "pelko_tstr: " << e.what() << '\n';
        status = kExitFail;
    }
    err << std::flush;
    return status;
}

}  // namespace pelko_tstr
