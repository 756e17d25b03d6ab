#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "bitbang_stream.h"
#include "shown_text.h"
#include "zeb_io.h"
#include "zuzadize.h"

namespace jtag_server {

namespace {

std::string error_text(int error) { return std::strerror(error); }

bool loopback(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string numeric(const sockaddr* a, socklen_t length) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(a, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return a->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// Nobody listens on a Unix socket whose connect is refused.
bool socket_has_listener(const std::string& path) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    const bool answered = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(probe);
    return answered;
}

// A receive buffer that holds a long scan's stream. OpenOCD writes without
// blocking and ends its session when the socket is full, and it writes a
// scan's stream at once (a 1,000,000-bit SDR is 2 MB): what the connection
// holds while the server is not running must hold that burst. TCP's own
// tuning starts small (net.ipv4.tcp_rmem's default) and grows only as the
// server reads. A fixed buffer turns that tuning off, so it is set only
// where the system grants the whole size (to a privileged server, or up to
// net.core.rmem_max); elsewhere the tuning stays. Set on each connection
// as it is accepted: set on the listening socket instead, it held OpenOCD's
// bursts less well (measured: docs/openocd.md).
constexpr int kReceiveBuffer = 4 << 20;

void widen_receive_buffer(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.ss_family == AF_UNIX) return;
    const int size = kReceiveBuffer;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) == 0) return;
    long allowed = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> allowed;
    if (allowed >= size) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

Listener::~Listener() { close(); }

std::string Listener::open(const pelko_tstr::ServeAddress& address, bool remote) {
    if (address.unix_socket) {
        const std::string& path = address.path;
        const std::string shown = file_rules::shown_text(path);
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) return shown + " exists and is not a socket; it is left as it is";
            if (socket_has_listener(path)) return "another server listens on " + shown;
            // A socket nobody listens on: what an earlier server left.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return "cannot remove the old socket " + shown + ": " + error_text(errno);
        } else if (errno != ENOENT) {
            return "cannot look at " + shown + ": " + error_text(errno);
        }
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return "cannot create a Unix socket: " + error_text(errno);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), path.size());
        // Owner only from the start: no moment in which others may connect.
        const mode_t old_mask = ::umask(0177);
        const int bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int bind_error = errno;
        ::umask(old_mask);
        if (bound != 0) {
            close();
            return "cannot create the socket " + shown + ": " + error_text(bind_error);
        }
        path_ = path;
        if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
            const int e = errno;
            close();
            return "cannot set the mode of " + shown + ": " + error_text(e);
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        if (::listen(fd_, 4) != 0) {
            const int e = errno;
            close();
            return "cannot listen on " + shown + ": " + error_text(e);
        }
        name_ = "unix:" + shown;
        return {};
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string shown_host = file_rules::shown_text(address.host);
    if (const int e = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found); e != 0)
        return "cannot resolve " + shown_host + ": " + gai_strerror(e);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(found, ::freeaddrinfo);
    if (!remote)
        for (addrinfo* ai = found; ai; ai = ai->ai_next)
            if (!loopback(ai->ai_addr))
                return shown_host + " is not a loopback address (" + numeric(ai->ai_addr, ai->ai_addrlen) +
                       "); the protocol has no authentication, so the server listens elsewhere only with "
                       "--serve-remote";
    std::string why = "no address to listen on";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        fd_ = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd_ < 0) {
            why = error_text(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd_, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd_, 4) == 0) {
            sockaddr_storage bound{};
            socklen_t length = sizeof bound;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
            name_ = numeric(reinterpret_cast<sockaddr*>(&bound), length);
            return {};
        }
        why = error_text(errno);
        ::close(fd_);
        fd_ = -1;
    }
    return "cannot listen on " + shown_host + ":" + address.port + ": " + why;
}

bool Listener::still_there() const {
    if (path_.empty()) return true;
    struct stat st{};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_;
}

void Listener::close() {
    if (fd_ < 0) return;
    // Only this server's own socket file is removed, never what took its place.
    if (!path_.empty() && still_there()) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

namespace {

// Answers waiting to be sent beyond which the client is no longer read from.
constexpr std::size_t kMaxUnsent = 1 << 20;
// Clocks waiting beyond which the client is no longer read from (eight bytes
// each), and a session whose clocks never reach a state in which the
// controller can stop is ended; clocks executed between two drains of the
// client's input.
constexpr std::size_t kMaxWaiting = std::size_t{1} << 24;
constexpr std::size_t kStuckAt = kMaxWaiting - 1;
constexpr std::size_t kSlice = std::size_t{1} << 11;
// Reads of the socket per drain (64 KiB each).
constexpr int kReadsPerTurn = 256;
// Client bytes taken from the socket and not yet decoded beyond which the
// client is no longer read from, and the bytes decoded between two drains.
constexpr std::size_t kMaxIntake = std::size_t{1} << 24;
constexpr std::size_t kDecodeChunk = std::size_t{1} << 14;
constexpr std::size_t kDecodeAhead = std::size_t{1} << 16;

std::string peer_of(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return "?";
    if (a.ss_family == AF_UNIX) {
        ucred who{};
        socklen_t size = sizeof who;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0)
            return "unix client (pid " + std::to_string(who.pid) + ", uid " + std::to_string(who.uid) + ")";
        return "unix client";
    }
    return numeric(reinterpret_cast<sockaddr*>(&a), length);
}

std::string byte_text(unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    std::string text = hex;
    if (c >= 0x21 && c < 0x7F) text += " ('" + file_rules::shown_text(std::string(1, static_cast<char>(c))) + "')";
    return text;
}

class Session {
public:
    Session(int fd, Executor& executor, const ServeHooks& hooks)
        : fd_(fd), translation_(executor), hooks_(hooks), start_(std::chrono::steady_clock::now()),
          accesses_at_start_(hooks.accesses ? hooks.accesses() : 0) {
        record_.peer = peer_of(fd);
        intake_.resize(kReadSize);
    }
    ~Session() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& peer() const { return record_.peer; }
    // The socket is read from while the bytes taken and not yet decoded, the
    // answers unsent and the reads unanswered stay within their bounds: a
    // client that asks without reading is no longer read from.
    bool wants_input() const { return !input_ended_ && intake() < kMaxIntake && answers_within_bound(); }
    bool wants_output() const { return unsent() > 0; }
    // Bytes taken from the client that can be decoded now, without a new
    // byte from the socket.
    bool has_work() const { return open() && intake() > 0 && answers_within_bound(); }

    // Reads what the client sent, executes it and answers. The socket is
    // drained into the intake first, and again between every chunk decoded
    // and every slice executed: OpenOCD writes without blocking and takes a
    // socket that would block its writing for a broken one, so its bytes are
    // taken off the socket as fast as they come, before they are decoded.
    void take_input() {
        drain();
        bool executed = true;
        while (open()) {
            // Decoded only as far as execution needs: a few slices ahead, or
            // on until the clocks waiting reach a point at which the
            // controller can stop.
            const bool decoded =
                (translation_.clocks_waiting() < kDecodeAhead || !executed) && decode(kDecodeChunk);
            if (!open()) return;
            const std::size_t waiting = translation_.clocks_waiting();
            translation_.execute(kSlice);
            executed = translation_.clocks_waiting() < waiting;
            translation_.take_answers(unsent_);
            check_controller();
            send_output();
            if (!open()) return;
            if (translation_.clocks_waiting() >= kStuckAt) {
                end("stuck",
                    "sent " + std::to_string(translation_.clocks_waiting()) +
                        " clocks that never reach a state in which the controller can stop",
                    true);
                return;
            }
            const bool progressed = decoded || executed;
            // Nothing more to decode or execute and nothing more come in: the
            // client's turn, or the session's end if the client has gone.
            if (!drain() && !progressed) {
                if (input_ended_) end(ended_how_, ended_detail_, true);
                return;
            }
        }
    }

    // Takes what waits on the socket into the intake, within its bound;
    // answers whether anything came in. The client's end (closed, reset) is
    // kept until the bytes before it are decoded.
    bool drain() {
        bool got_any = false;
        for (int turn = 0; turn < kReadsPerTurn && open() && wants_input(); ++turn) {
            make_room();
            const ssize_t got = ::recv(fd_, intake_.data() + intake_end_, intake_.size() - intake_end_, MSG_DONTWAIT);
            if (got > 0) {
                intake_end_ += static_cast<std::size_t>(got);
                got_any = true;
                record_.bytes += static_cast<std::uint64_t>(got);
                continue;
            }
            if (got == 0) {
                input_ended("closed", "");
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                input_ended(errno == ECONNRESET ? "reset" : "error", error_text(errno));
            break;
        }
        return got_any;
    }

    void send_output() {
        while (open() && sent_ < unsent_.size()) {
            const ssize_t n = ::send(fd_, unsent_.data() + sent_, unsent_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            end(errno == EPIPE ? "closed" : errno == ECONNRESET ? "reset" : "error", error_text(errno), true);
            return;
        }
        if (sent_ == unsent_.size()) {
            unsent_.clear();
            sent_ = 0;
        } else if (sent_ > (1u << 16)) {
            unsent_.erase(0, sent_);
            sent_ = 0;
        }
    }

    // Ends the session; with `finish` the controller executes what it can
    // and returns the TAP to Test-Logic-Reset first.
    void end(const std::string& how, const std::string& detail, bool finish) {
        if (!open()) return;
        record_.ended = how;
        record_.detail = detail;
        ::close(fd_);
        fd_ = -1;
        if (finish) {
            // A signal or a port error here still leaves the session's record.
            try {
                translation_.finish();
            } catch (const zeb_io::Interrupted&) {
                record_.ended = "interrupted";
                report();
                throw;
            } catch (const zeb_io::PortError& e) {
                record_.ended = "port error";
                record_.detail = e.what();
                report();
                throw;
            }
        }
        report();
    }

private:
    static constexpr std::size_t kReadSize = std::size_t{1} << 16;

    std::size_t unsent() const { return unsent_.size() - sent_; }
    std::size_t intake() const { return intake_end_ - intake_head_; }
    bool answers_within_bound() const { return unsent() + translation_.reads_unanswered() < kMaxUnsent; }

    void input_ended(const char* how, const std::string& detail) {
        input_ended_ = true;
        ended_how_ = how;
        ended_detail_ = detail;
    }

    // Decodes up to `at_most` bytes of the intake, within the bounds of
    // waiting clocks and unsent answers; answers whether any was decoded.
    bool decode(std::size_t at_most) {
        std::size_t done = 0;
        while (done < at_most && intake_head_ < intake_end_ && open()) {
            if (translation_.clocks_waiting() >= kMaxWaiting || !answers_within_bound()) break;
            take(intake_[intake_head_++]);
            ++done;
        }
        // The answers known already take a byte each, not a read's record.
        translation_.take_answers(unsent_);
        return done > 0;
    }

    // Room for a read at the intake's end: the bytes not yet decoded move
    // to the front once the decoded ones are the larger part, and the
    // buffer grows only when what waits fills it.
    void make_room() {
        if (intake_head_ == intake_end_) {
            intake_head_ = intake_end_ = 0;
        } else if (intake_head_ >= kReadSize && intake_head_ >= intake()) {
            std::memmove(intake_.data(), intake_.data() + intake_head_, intake());
            intake_end_ -= intake_head_;
            intake_head_ = 0;
        }
        if (intake_.size() - intake_end_ < kReadSize) intake_.resize(intake_end_ + kReadSize);
    }

    void take(unsigned char c) {
        const StreamEvent e = decoder_.feed(c);
        ++offset_;
        switch (e.kind) {
            case StreamEvent::Kind::clock: translation_.clock(e.tms, e.tdi); break;
            case StreamEvent::Kind::pins:
                if (!decoder_.tck()) translation_.tck_low();
                break;
            case StreamEvent::Kind::read: translation_.read(e.tck_high); break;
            case StreamEvent::Kind::reset:
                if (e.trst && !trst_told_) {
                    told("asserts TRST: the controller has no TRST line, so the TAP is reset with TMS instead");
                    trst_told_ = true;
                }
                if (e.srst && !srst_told_) {
                    told("asserts SRST, which the controller does not have: ignored");
                    srst_told_ = true;
                }
                translation_.trst(e.trst);
                break;
            case StreamEvent::Kind::quit: end("quit", "", true); break;
            case StreamEvent::Kind::swd: {
                const std::string why = "asks for SWD (byte " + byte_text(c) +
                                        "), which the controller cannot do; the session is ended (OpenOCD: transport "
                                        "select jtag)";
                told(why);
                end("swd", why, true);
                break;
            }
            case StreamEvent::Kind::malformed: {
                const std::string why = "sent byte " + byte_text(c) + " at offset " + std::to_string(offset_ - 1) +
                                        ", which is no remote_bitbang command; the session is ended";
                told(why);
                end("malformed", why, true);
                break;
            }
            case StreamEvent::Kind::blink:
            case StreamEvent::Kind::ignored: break;
        }
    }

    void check_controller() {
        if (zuzadize::state.controller_status == zuzadize::kStatusOk) return;
        const std::uint8_t code = zuzadize::take_status();
        const std::string why = code == zuzadize::kStatusTimeout
                                    ? std::string("the controller timed out; its answers cannot be trusted")
                                    : "the controller reported status code " + std::to_string(code);
        told(why);
        end("time-out", why, true);
    }

    void told(const std::string& what) {
        if (hooks_.err) *hooks_.err << "pelko_tstr: client " << record_.peer << " " << what << '\n' << std::flush;
    }

    void report() {
        record_.counts = translation_.counts();
        record_.accesses = (hooks_.accesses ? hooks_.accesses() : 0) - accesses_at_start_;
        record_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (hooks_.session_ended) hooks_.session_ended(record_);
    }

    int fd_;
    Translation translation_;
    const ServeHooks& hooks_;
    StreamDecoder decoder_;
    std::vector<unsigned char> intake_;
    std::size_t intake_head_ = 0;  // the next byte to decode
    std::size_t intake_end_ = 0;   // one past the last byte taken
    bool input_ended_ = false;
    std::string ended_how_;
    std::string ended_detail_;
    std::string unsent_;
    std::size_t sent_ = 0;
    std::uint64_t offset_ = 0;
    bool trst_told_ = false;
    bool srst_told_ = false;
    SessionRecord record_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t accesses_at_start_;

};

bool interrupted() { return zeb_io::interrupt_signal.load(std::memory_order_relaxed) != 0; }

}  // namespace

int serve(Listener& listener, Executor& executor, const ServeHooks& hooks, int wake_fd) {
    std::unique_ptr<Session> session;
    bool told_gone = false;
    int status = 0;
    auto say = [&](const std::string& line) {
        if (hooks.out) *hooks.out << line << '\n' << std::flush;
    };
    try {
        while (!interrupted()) {
            pollfd fds[3]{};
            nfds_t n = 0;
            fds[n++] = {listener.fd(), POLLIN, 0};
            if (wake_fd >= 0) fds[n++] = {wake_fd, POLLIN, 0};
            const nfds_t client = n;
            if (session) {
                short events = 0;
                if (session->wants_input()) events |= POLLIN;
                if (session->wants_output()) events |= POLLOUT;
                fds[n++] = {session->fd(), events, 0};
            }
            // A second's time-out, to notice a socket file that has gone; none
            // while bytes taken wait to be decoded.
            const int ready = ::poll(fds, n, session && session->has_work() ? 0 : 1000);
            if (ready < 0) {
                if (errno == EINTR) continue;
                if (hooks.err) *hooks.err << "pelko_tstr: poll: " << error_text(errno) << '\n';
                status = 1;
                break;
            }
            if (interrupted()) break;
            if (wake_fd >= 0 && (fds[1].revents & POLLIN)) {
                char drain[16];
                while (::read(wake_fd, drain, sizeof drain) > 0) {
                }
            }
            if (!told_gone && !listener.still_there()) {
                if (hooks.err)
                    *hooks.err << "pelko_tstr: the socket " << listener.name()
                               << " has been removed (or its folder): no new client can connect; the server "
                                  "goes on until it is ended\n"
                               << std::flush;
                told_gone = true;
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0 && session) {
                    const std::string other = peer_of(fd);
                    ::close(fd);
                    if (hooks.err)
                        *hooks.err << "pelko_tstr: refused " << other << ": the server serves one client at a time "
                                   << "and is serving " << session->peer() << '\n'
                                   << std::flush;
                } else if (fd >= 0) {
                    // The answers are a byte or a few: sent at once, not held
                    // back for more (a client waits for each batch).
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    widen_receive_buffer(fd);
                    session = std::make_unique<Session>(fd, executor, hooks);
                    say("Client " + session->peer() + " connected");
                }
            }
            if (session && client < n) {
                const short got = fds[client].revents;
                if (got & (POLLIN | POLLHUP | POLLERR)) session->take_input();
                if (session->open() && (got & POLLOUT)) session->send_output();
                // Bytes taken that waited for their answers to go out.
                if (session->has_work()) session->take_input();
                if (!session->open()) session.reset();
            }
        }
        if (session) session->end("interrupted", "", false);
    } catch (const zeb_io::Interrupted&) {
        if (session) session->end("interrupted", "", false);
    } catch (const zeb_io::PortError& e) {
        if (hooks.err) *hooks.err << "pelko_tstr: " << e.what() << '\n' << std::flush;
        if (session) session->end("port error", e.what(), false);
        status = 1;
    }
    return status;
}

}  // namespace jtag_server
