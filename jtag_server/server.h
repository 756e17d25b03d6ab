// The listening socket of --serve and the one poll loop that serves its
// clients, one at a time, until a signal ends the program.
//
// Each session decodes the client's bytes as they come, executes the clocks
// it has whenever no more input is waiting (and whenever many clocks wait, so
// that a client that never reads cannot grow the server's memory without
// bound), and sends the answers without ever blocking: a client that does not
// read them is no longer read from until it does. A second client while one
// is served is refused, a malformed stream ends its session with a message,
// and a vanished client, a reset connection or a removed socket file are
// told and survived. Nothing here writes to a socket in a way that raises
// SIGPIPE.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "serve_address.h"
#include "translation.h"

namespace jtag_server {

// The listening socket.
class Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Creates and binds the socket. A Unix socket gets mode 0600; a file
    // already at PATH is replaced only when it is a socket nobody listens on.
    // A TCP HOST must resolve to loopback addresses unless `remote`.
    // Answers why it could not, or empty.
    std::string open(const pelko_tstr::ServeAddress& address, bool remote);
    // What the server listens on, as the client should be told it:
    // "unix:/run/pelko.sock", "127.0.0.1:3335" (the port chosen for port 0).
    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    // Unix sockets: whether PATH is still this socket (it may have been
    // removed, or its folder). TCP: always true.
    bool still_there() const;
    // Closes the socket and removes its file if it is still this socket's.
    void close();

private:
    int fd_ = -1;
    std::string name_;
    std::string path_;  // a Unix socket's file
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// What one client session came to.
struct SessionRecord {
    std::string peer;
    std::uint64_t bytes = 0;
    TranslationCounts counts;
    std::uint64_t accesses = 0;  // register accesses during the session
    double seconds = 0;
    // "quit", "closed" (the client went away), "reset" (the connection was
    // reset), "malformed", "swd", "stuck" (clocks that never reach a state
    // the controller can stop in), "interrupted", "port error", "error".
    std::string ended;
    std::string detail;  // a message for the person, shown text only
};

struct ServeHooks {
    // Register accesses so far (the AccessCounter's count).
    std::function<std::uint64_t()> accesses;
    // Called when a session ends.
    std::function<void(const SessionRecord&)> session_ended;
    // Standard output (what happens) and standard error (what went wrong).
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
};

// Serves until zeb_io::interrupt_signal is set (its notification arrives on
// `wake_fd`) or the controller cannot be reached. `executor` carries the
// clocks to the controller. Answers 0, or 1 when a port error ended it.
int serve(Listener& listener, Executor& executor, const ServeHooks& hooks, int wake_fd);

}  // namespace jtag_server
