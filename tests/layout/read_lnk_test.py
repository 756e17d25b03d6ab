#!/usr/bin/env python3
"""The shortcut reader on links made here by the published Shell Link layout:
Unicode and ANSI string data, the target from LinkInfo's local base path (in
Unicode or ANSI) or from the relative path, an ID list skipped, fields the
link lacks left empty; a file cut short and a file that is no link refused."""
import os
import struct
import subprocess
import sys
import tempfile

READ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "read_lnk.py")
CLSID = bytes.fromhex("0114020000000000c000000000000046")


def link(strings, unicode=True, base=None, base_unicode=False, id_list=b""):
    """strings: {flag: text} for relative path 0x8, working dir 0x10, arguments 0x20, icon 0x40."""
    flags = (0x80 if unicode else 0) | sum(strings) | (0x1 if id_list else 0) | (0x2 if base is not None else 0)
    data = struct.pack("<I16sI", 0x4C, CLSID, flags) + b"\0" * (0x4C - 24)
    if id_list:
        data += struct.pack("<H", len(id_list)) + id_list
    if base is not None:
        header = 0x24 if base_unicode else 0x1C
        ansi = base.encode("cp1252") + b"\0"
        body = ansi + b"\0"  # the base path, then an empty common path suffix
        # LinkInfo: its size, then header size, flags, the offsets of the
        # volume id, base path, network link and path suffix
        offsets = struct.pack("<6I", header, 1, 0, header, 0, header + len(ansi))
        if base_unicode:
            wide = base.encode("utf-16-le") + b"\0\0"
            offsets += struct.pack("<II", header + len(body), header + len(body) + len(wide))
            body += wide + b"\0\0"
        info = offsets + body
        data += struct.pack("<I", 4 + len(info)) + info
    for flag in sorted(strings):
        text = strings[flag]
        data += struct.pack("<H", len(text)) + (text.encode("utf-16-le") if unicode else text.encode("cp1252"))
    return data


PROGRAM = "C:\\Program Files\\Pelko bench test\\pelko_tstr.exe"
DOCS = "C:\\users\\me\\Documents"
CASES = [
    ("Unicode strings, target in LinkInfo (ANSI)", link({0x10: DOCS, 0x20: "--simulate"}, base=PROGRAM),
     0, {"target": PROGRAM, "working_dir": DOCS, "arguments": "--simulate", "icon": ""}),
    ("target in LinkInfo (Unicode), an ID list before it",
     link({0x10: DOCS, 0x40: PROGRAM}, base="C:\\Prüfung\\pelko_tstr.exe", base_unicode=True, id_list=b"\x14\0" + b"x" * 18),
     0, {"target": "C:\\Prüfung\\pelko_tstr.exe", "working_dir": DOCS, "icon": PROGRAM}),
    ("ANSI strings, target from the relative path", link({0x8: "..\\pelko_tstr.exe", 0x10: DOCS}, unicode=False),
     0, {"target": "..\\pelko_tstr.exe", "working_dir": DOCS, "arguments": ""}),
    ("a link cut short in its string data", link({0x10: DOCS, 0x20: "--simulate"})[:-4], 1, {}),
    ("not a link", b"[InternetShortcut]\r\nURL=http://example.org/\r\n", 1, {}),
]


def main():
    failures = 0
    for what, data, status, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "x.lnk")
            with open(path, "wb") as f:
                f.write(data)
            r = subprocess.run([sys.executable, READ, path], capture_output=True, text=True, encoding="utf-8")
        fields = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
        wrong = {k: fields.get(k) for k, v in expected.items() if fields.get(k) != v}
        if r.returncode != status or wrong:
            failures += 1
            print("FAIL %s: exit %d (expected %d), wrong fields %s\n%s" % (what, r.returncode, status, wrong, r.stderr))
        else:
            print("ok   %s" % what)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
