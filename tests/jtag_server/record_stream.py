#!/usr/bin/env python3
"""Records what a remote_bitbang client sends, for the translation's tests.

A tiny server on a Unix socket that answers the client as a bit-banged cable on
a chain of simple IEEE 1149.1 devices would (its own TAP model, written here
and nowhere else), and writes every byte the client sent to OUT.

Usage: record_stream.py SOCKET OUT DEVICES   (SOCKET: a path, or tcp:PORT on
127.0.0.1: OpenOCD 0.12 gives up on a Unix socket that a long scan fills)
DEVICES: comma-separated, nearest TDO first: IDCODE/IRLEN (hex IDCODE) or
bypass/IRLEN. Serves one client, then exits.
"""
import os
import socket
import sys

NEXT = {  # state: (next with TMS 0, next with TMS 1)
    "TLR": ("RTI", "TLR"), "RTI": ("RTI", "SDS"), "SDS": ("CDR", "SIS"),
    "CDR": ("SDR", "E1D"), "SDR": ("SDR", "E1D"), "E1D": ("PDR", "UDR"),
    "PDR": ("PDR", "E2D"), "E2D": ("SDR", "UDR"), "UDR": ("RTI", "SDS"),
    "SIS": ("CIR", "TLR"), "CIR": ("SIR", "E1I"), "SIR": ("SIR", "E1I"),
    "E1I": ("PIR", "UIR"), "PIR": ("PIR", "E2I"), "E2I": ("SIR", "UIR"),
    "UIR": ("RTI", "SDS"),
}


class Device:
    def __init__(self, idcode, irlen):
        self.idcode, self.irlen = idcode, irlen
        self.reset()

    def reset(self):
        # IDCODE after reset when there is one, else BYPASS.
        self.ir = 0b10 if self.idcode is not None else (1 << self.irlen) - 1
        self.sr, self.srlen = 0, 1

    def dr(self):
        if self.ir == 0b10 and self.idcode is not None:
            return self.idcode, 32
        return 0, 1


class Chain:
    def __init__(self, devices):
        self.devices = devices  # nearest TDO first
        self.state = "TLR"
        self.last_out = 1
        self.last_pre = "TLR"

    def presented(self):
        if self.state in ("SDR", "SIR"):
            return self.devices[0].sr & 1
        return 1

    def clock(self, tms, tdi):
        pre = self.state
        out = 1
        if pre in ("SDR", "SIR"):
            bit = tdi
            for d in reversed(self.devices):  # from the TDI end
                o = d.sr & 1
                d.sr = (d.sr >> 1) | (bit << (d.srlen - 1))
                bit = o
            out = bit
        elif pre == "CDR":
            pass
        nxt = NEXT[pre][tms]
        if nxt == "CDR":
            for d in self.devices:
                d.sr, d.srlen = d.dr()
        elif nxt == "CIR":
            for d in self.devices:
                d.sr, d.srlen = 0b01, d.irlen
        elif nxt == "UIR":
            for d in self.devices:
                d.ir = d.sr
        elif nxt == "TLR":
            for d in self.devices:
                d.reset()
        self.state, self.last_pre, self.last_out = nxt, pre, out


def main():
    path, out_path, chain_text = sys.argv[1:4]
    devices = []
    for item in chain_text.split(","):
        ident, irlen = item.split("/")
        devices.append(Device(None if ident == "bypass" else int(ident, 16), int(irlen)))
    chain = Chain(devices)
    if path.startswith("tcp:"):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", int(path[4:])))
    else:
        if os.path.exists(path):
            os.unlink(path)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
    server.listen(1)
    client, _ = server.accept()
    tck = 0
    recorded = bytearray()
    while True:
        data = client.recv(65536)
        if not data:
            break
        recorded += data
        reply = bytearray()
        for c in data:
            if 0x30 <= c <= 0x37:
                v = c - 0x30
                new_tck, tms, tdi = v >> 2, (v >> 1) & 1, v & 1
                if new_tck and not tck:
                    chain.clock(tms, tdi)
                tck = new_tck
            elif c == ord("R"):
                bit = (chain.last_out if chain.last_pre in ("SDR", "SIR") else 1) if tck else chain.presented()
                reply.append(ord("1") if bit else ord("0"))
            elif c == ord("Q"):
                break
        if reply:
            client.sendall(reply)
    client.close()
    server.close()
    if not path.startswith("tcp:"):
        os.unlink(path)
    with open(out_path, "wb") as f:
        f.write(recorded)


if __name__ == "__main__":
    main()
