#include "serve_address.h"

namespace pelko_tstr {

namespace {
// The longest path a Unix socket's address holds on Linux (sun_path less its
// terminating zero).
constexpr std::size_t kMaxSocketPath = 107;

bool split(const std::string& text, ServeAddress& a, std::string& problem) {
    if (text.rfind("unix:", 0) == 0) {
        a.unix_socket = true;
        a.path = text.substr(5);
        if (a.path.empty()) problem = "unix: needs the socket's path, e.g. unix:/run/user/1000/pelko.sock";
        else if (a.path.size() > kMaxSocketPath)
            problem = "a Unix socket's path has at most " + std::to_string(kMaxSocketPath) + " bytes";
        else if (a.path.find('\0') != std::string::npos) problem = "the socket's path holds a NUL byte";
        return problem.empty();
    }
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        problem = "not unix:PATH or HOST:PORT";
        return false;
    }
    a.host = text.substr(0, colon);
    a.port = text.substr(colon + 1);
    if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    else if (a.host.find(':') != std::string::npos) {
        problem = "an IPv6 address goes in brackets, e.g. [::1]:3335";
        return false;
    }
    if (a.host.empty()) {
        problem = "HOST is missing, e.g. 127.0.0.1:3335";
        return false;
    }
    if (a.port.empty() || a.port.size() > 5 || a.port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(a.port) > 65535) {
        problem = "PORT is a number from 0 to 65535";
        return false;
    }
    return true;
}
}  // namespace

std::string serve_address_problem(const std::string& text) {
    ServeAddress a;
    std::string problem;
    split(text, a, problem);
    return problem;
}

ServeAddress parse_serve_address(const std::string& text) {
    ServeAddress a;
    std::string problem;
    split(text, a, problem);
    return a;
}

}  // namespace pelko_tstr
