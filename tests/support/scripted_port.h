// A port back-end for protocol tests: it records every access in order and
// answers reads from a script, so that a test can state the exact register
// traffic it expects and the status values the hardware gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "zeb_io.h"

namespace testing_support {

struct Access {
    char kind;  // 'W' write, 'R' read
    std::uint16_t port;
    std::uint8_t value;  // written, or answered

    bool operator==(const Access&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%c %04X %02X", a.kind, static_cast<unsigned>(a.port),
                  static_cast<unsigned>(a.value));
    return os << text;
}

inline Access W(std::uint16_t port, std::uint8_t value) { return {'W', port, value}; }
inline Access R(std::uint16_t port, std::uint8_t value) { return {'R', port, value}; }

class ScriptedPort : public zeb_io::PortBackend {
public:
    // Answers a read that the queue does not cover: (port, accesses so far).
    using Responder = std::function<std::uint8_t(std::uint16_t port, const std::vector<Access>&)>;

    const char* name() const override { return "scripted"; }
    std::string open() override { return {}; }
    void enable(std::uint16_t port) override { enabled.push_back(port); }
    void close() override {}

    std::uint8_t read(std::uint16_t port) override {
        std::uint8_t value = default_status;
        if (!queued.empty()) {
            value = queued.front();
            queued.pop_front();
        } else if (responder) {
            value = responder(port, log);
        }
        log.push_back({'R', port, value});
        return value;
    }
    void write(std::uint16_t port, std::uint8_t value) override { log.push_back({'W', port, value}); }

    std::size_t reads() const {
        std::size_t n = 0;
        for (const Access& a : log) n += a.kind == 'R';
        return n;
    }
    std::vector<std::uint8_t> writes_to(std::uint16_t port) const {
        std::vector<std::uint8_t> values;
        for (const Access& a : log)
            if (a.kind == 'W' && a.port == port) values.push_back(a.value);
        return values;
    }
    // The last value written to `port` before the access at `index`.
    int last_write_before(std::size_t index, std::uint16_t port) const {
        for (std::size_t k = index; k-- > 0;)
            if (log[k].kind == 'W' && log[k].port == port) return log[k].value;
        return -1;
    }

    std::vector<Access> log;
    std::vector<std::uint16_t> enabled;
    std::deque<std::uint8_t> queued;  // answers to the next reads, in order
    std::uint8_t default_status = 0x80;
    Responder responder;
};

// Installs a fresh ScriptedPort as the port back-end and returns it; the link
// state goes back to its program-start values.
ScriptedPort& install_scripted_port();

}  // namespace testing_support
