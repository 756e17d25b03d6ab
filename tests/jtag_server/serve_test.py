#!/usr/bin/env python3
"""pelko_tstr --serve as a server: the socket it makes, the clients it serves,
refuses and survives, and how it ends. Runs the built program on a simulated
board.

Usage: serve_test.py PELKO_TSTR
"""
import json
import os
import resource
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
BOARD = "chain:0x16413041/4,0x0b73b049/6"


def clk(tms, tdi=0, read=False):
    low = chr(ord("0") + tms * 2 + tdi)
    return low + ("R" if read else "") + chr(ord(low) + 4)


def path(bits):
    return "".join(clk(int(b)) for b in bits)


# Reset, Shift-DR, both IDCODEs read as OpenOCD reads them, back to Idle.
IDCODES = path("111110") + path("100") + "".join(clk(i == 63, 0, True) for i in range(64)) + path("10")


def bits(value):
    return "".join("1" if (value >> i) & 1 else "0" for i in range(32))


WANT = bits(0x16413041) + bits(0x0B73B049)


class Server:
    """The program serving on a Unix socket (or `address`) in a folder of its own."""

    def __init__(self, test, address=None, extra=()):
        self.dir = tempfile.mkdtemp(prefix="serve_test.")
        self.sock = os.path.join(self.dir, "pelko.sock")
        self.report = os.path.join(self.dir, "sessions.jsonl")
        self.out = open(os.path.join(self.dir, "out"), "w+")
        self.err = open(os.path.join(self.dir, "err"), "w+")
        self.address = address or "unix:" + self.sock
        if self.address.startswith("unix:"):
            self.sock = self.address[5:]
        args = [PROGRAM, "--serve", self.address, "--simulate=" + BOARD, "--report", self.report, *extra]
        self.proc = subprocess.Popen(args, stdout=self.out, stderr=self.err, cwd=self.dir)
        deadline = time.time() + 10
        while "Serving remote_bitbang on" not in self.stdout():
            test.assertIsNone(self.proc.poll(), "the server ended: " + self.stderr())
            test.assertLess(time.time(), deadline, "the server did not start")
            time.sleep(0.02)

    def stdout(self):
        self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def stderr(self):
        self.err.flush()
        with open(self.err.name) as f:
            return f.read()

    def tcp_port(self):
        line = [l for l in self.stdout().splitlines() if l.startswith("Serving remote_bitbang on")][0]
        return int(line.split(" on ")[1].split(",")[0].rsplit(":", 1)[1])

    def connect(self):
        if self.address.startswith("unix:"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(self.sock)
        else:
            s = socket.create_connection(("127.0.0.1", self.tcp_port()))
        s.settimeout(10)
        return s

    def wait_for(self, text, stream="stderr", seconds=10):
        deadline = time.time() + seconds
        while text not in (self.stderr() if stream == "stderr" else self.stdout()):
            if time.time() > deadline:
                raise AssertionError("no %r in %s:\n%s%s" % (text, stream, self.stdout(), self.stderr()))
            time.sleep(0.02)

    def wait_sessions(self, n, seconds=10):
        deadline = time.time() + seconds
        while len(self.sessions()) < n:
            if time.time() > deadline:
                raise AssertionError("%d sessions reported, not %d" % (len(self.sessions()), n))
            time.sleep(0.02)
        return self.sessions()

    def sessions(self):
        if not os.path.exists(self.report):
            return []
        with open(self.report) as f:
            return [json.loads(l) for l in f]

    def stop(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=10)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()
        subprocess.run(["rm", "-rf", self.dir])


def ask(s, stream, answers):
    s.sendall(stream.encode())
    got = b""
    while len(got) < answers:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    return got.decode()


class ServeTest(unittest.TestCase):
    def setUp(self):
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()

    def start(self, **kw):
        self.server = Server(self, **kw)
        return self.server

    def test_socket_owner_only_and_removed_at_the_end(self):
        srv = self.start()
        mode = os.lstat(srv.sock).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        self.assertEqual(srv.stop(), 130)
        self.assertFalse(os.path.exists(srv.sock))
        self.assertIn("Serving ended by SIGINT", srv.stdout())

    def test_a_file_that_is_not_a_socket_is_never_replaced(self):
        d = tempfile.mkdtemp()
        target = os.path.join(d, "pelko.sock")
        with open(target, "w") as f:
            f.write("keep me")
        r = subprocess.run([PROGRAM, "--serve", "unix:" + target, "--simulate=" + BOARD], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("is not a socket; it is left as it is", r.stderr)
        with open(target) as f:
            self.assertEqual(f.read(), "keep me")
        subprocess.run(["rm", "-rf", d])

    def test_a_socket_another_server_listens_on_is_refused_a_stale_one_replaced(self):
        srv = self.start()
        r = subprocess.run([PROGRAM, "--serve", "unix:" + srv.sock, "--simulate=" + BOARD], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("another server listens on", r.stderr)
        srv.proc.kill()  # leaves its socket file behind
        srv.proc.wait()
        self.assertTrue(os.path.exists(srv.sock))
        again = Server(self, address="unix:" + srv.sock)
        try:
            with again.connect() as s:
                self.assertEqual(ask(s, IDCODES, 64), WANT)
        finally:
            again.close()

    def test_an_address_beyond_loopback_only_with_serve_remote(self):
        r = subprocess.run([PROGRAM, "--serve", "0.0.0.0:0", "--simulate=" + BOARD], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not a loopback address", r.stderr)
        self.assertIn("no authentication", r.stderr)
        srv = self.start(address="0.0.0.0:0", extra=["--serve-remote"])
        with srv.connect() as s:
            self.assertEqual(ask(s, IDCODES, 64), WANT)

    def test_clients_one_after_another_each_from_test_logic_reset(self):
        srv = self.start(address="127.0.0.1:0")
        for _ in range(3):
            with srv.connect() as s:
                self.assertEqual(ask(s, IDCODES, 64), WANT)
                s.sendall(b"Q")
                self.assertEqual(s.recv(1), b"")
        sessions = srv.wait_sessions(3)
        self.assertEqual([x["ended"] for x in sessions], ["quit"] * 3)
        self.assertTrue(all(x["reads"] == 64 and x["bits_shifted"] == 64 for x in sessions))

    def test_a_second_client_is_refused_while_one_is_served(self):
        srv = self.start()
        with srv.connect() as first:
            with srv.connect() as second:
                self.assertEqual(second.recv(1), b"")
            srv.wait_for("refused")
            self.assertIn("one client at a time", srv.stderr())
            self.assertEqual(ask(first, IDCODES, 64), WANT)

    def test_a_malformed_stream_ends_its_session_and_the_server_goes_on(self):
        srv = self.start()
        with srv.connect() as s:
            s.sendall(path("111110100").encode() + b"0404\x1b[2J")
            self.assertEqual(s.recv(1), b"")
        srv.wait_for("which is no remote_bitbang command")
        self.assertNotIn("\x1b", srv.stderr())  # the byte is named, not shown
        self.assertIn("0x1B", srv.stderr())
        with srv.connect() as s:
            self.assertEqual(ask(s, IDCODES, 64), WANT)  # from Test-Logic-Reset again
        self.assertEqual(srv.wait_sessions(1)[0]["ended"], "malformed")

    def test_a_client_that_vanishes_mid_scan_or_mid_path(self):
        srv = self.start()
        # Into Shift-DR, reads asked and never read, gone; then half a path.
        for cut in (IDCODES[: len(IDCODES) // 2], path("1111101") + "2"):
            s = srv.connect()
            s.sendall(cut.encode())
            s.close()
        srv.wait_for("ended (closed)", "stdout")
        with srv.connect() as s:
            self.assertEqual(ask(s, IDCODES, 64), WANT)
        self.assertIsNone(srv.proc.poll())

    def test_every_clock_sent_before_the_client_closes_is_executed(self):
        # A 2,000,000-bit scan (4 MB, far beyond the socket's buffers) sent
        # at once and the connection closed: the server has most of it taken
        # and not yet decoded when it sees the end.
        n = 2000000
        stream = (path("111110") + path("100") + "04" * (n - 1) + path("1") + path("10")).encode()
        for address in (None, "127.0.0.1:0"):
            srv = self.start(address=address)
            with srv.connect() as s:
                s.sendall(stream)
            session = srv.wait_sessions(1, seconds=60)[0]
            self.assertEqual(session["ended"], "closed")
            self.assertEqual(session["bits_shifted"], n)
            self.assertEqual(session["clocks"], n + 11)
            srv.close()
            self.server = None

    def test_a_reset_connection_is_a_sessions_end(self):
        srv = self.start(address="127.0.0.1:0")
        s = srv.connect()
        s.sendall(("R" * 100000).encode())
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()  # RST, with answers still being sent
        srv.wait_for("ended (", "stdout")
        with srv.connect() as s:
            self.assertEqual(ask(s, IDCODES, 64), WANT)

    def test_a_client_that_sends_without_reading_cannot_grow_the_server(self):
        srv = self.start()
        s = srv.connect()
        s.setblocking(False)
        chunk = b"R" * (1 << 20)
        sent, stalled_since = 0, None
        while sent < 100 << 20:
            try:
                sent += s.send(chunk)
                stalled_since = None
            except BlockingIOError:
                stalled_since = stalled_since or time.time()
                if time.time() - stalled_since > 1.0:
                    break
                time.sleep(0.01)
        self.assertLess(sent, 100 << 20, "the server read on without its answers being taken")
        # Still serving: a second client is refused at once, and its memory is small.
        with srv.connect() as other:
            self.assertEqual(other.recv(1), b"")
        with open("/proc/%d/status" % srv.proc.pid) as f:
            rss_kb = int([l for l in f if l.startswith("VmRSS")][0].split()[1])
        self.assertLess(rss_kb, 128 * 1024)  # AddressSanitizer's own share included
        s.close()
        srv.wait_for("ended (", "stdout")
        self.assertEqual(srv.stop(signal.SIGTERM), 143)

    def test_the_socket_folder_removed_while_serving(self):
        folder = tempfile.mkdtemp(prefix="serve_test_sock.")
        srv = self.start(address="unix:" + folder + "/pelko.sock")
        with srv.connect() as s:
            subprocess.run(["rm", "-rf", folder])
            srv.wait_for("has been removed")
            self.assertEqual(ask(s, IDCODES, 64), WANT)  # the client it has is served on
        self.assertEqual(srv.stop(signal.SIGTERM), 143)

    def test_trst_and_srst_are_told_once(self):
        srv = self.start()
        with srv.connect() as s:
            self.assertEqual(ask(s, "t" + "r" + "t" + "r" + "s" + "r" + "s" + "r" + IDCODES, 64), WANT)
        srv.wait_for("ended (closed)", "stdout")
        self.assertEqual(srv.stderr().count("asserts TRST"), 1)
        self.assertEqual(srv.stderr().count("asserts SRST"), 1)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
