// The address of --serve: "unix:PATH" for a Unix socket, or "HOST:PORT" for
// TCP (an IPv6 address in brackets, "[::1]:3335"). Only the form is checked
// here; whether HOST is a loopback address is known once it is resolved.
#pragma once

#include <string>

namespace pelko_tstr {

struct ServeAddress {
    bool unix_socket = false;
    std::string path;  // with unix_socket
    std::string host;  // without: as given, brackets removed
    std::string port;  // decimal, 0 to 65535
};

// Why `text` is no address of --serve, or empty when it is one.
std::string serve_address_problem(const std::string& text);
// The address; `text` must have passed serve_address_problem().
ServeAddress parse_serve_address(const std::string& text);

}  // namespace pelko_tstr
