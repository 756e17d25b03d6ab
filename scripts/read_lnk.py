#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk) holds, one field a line:

    target=C:\\Program Files\\...\\pelko_tstr.exe
    arguments=--simulate
    working_dir=C:\\users\\me\\Documents
    icon=...

    scripts/read_lnk.py FILE.lnk

Reads the Shell Link binary format as Microsoft publishes it ([MS-SHLLINK]:
the header, the target's ID list, LinkInfo with the local base path, and the
string data). A field the link does not hold is printed empty. Exit status 1
when the file is not a shell link or a structure runs past its end.
"""
import struct
import sys

LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")
HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


class BadLink(Exception):
    pass


def take(data, offset, size):
    if offset < 0 or offset + size > len(data):
        raise BadLink("a structure runs past the end of the file (%d bytes at %d)" % (size, offset))
    return data[offset:offset + size]


def c_string(data, offset, unicode):
    if unicode:
        end = offset
        while take(data, end, 2) != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    end = data.find(b"\0", offset)
    if end < 0:
        raise BadLink("unterminated string at %d" % offset)
    return data[offset:end].decode("cp1252", "replace")


def read(data):
    if take(data, 0, 4) != struct.pack("<I", 0x4C) or take(data, 4, 16) != LINK_CLSID:
        raise BadLink("not a shell link (header size or class id)")
    flags = struct.unpack("<I", take(data, 0x14, 4))[0]
    fields = {"target": "", "arguments": "", "working_dir": "", "icon": ""}
    offset = 0x4C
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack("<H", take(data, offset, 2))[0]
    if flags & HAS_LINK_INFO:
        info = offset
        size, header_size, info_flags, _, base, _, suffix = struct.unpack("<7I", take(data, info, 28))
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            if header_size >= 0x24:
                base_u, suffix_u = struct.unpack("<II", take(data, info + 28, 8))
                fields["target"] = c_string(data, info + base_u, True) + c_string(data, info + suffix_u, True)
            else:
                fields["target"] = c_string(data, info + base, False) + c_string(data, info + suffix, False)
        offset += size
    unicode = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, None), (HAS_RELATIVE_PATH, "relative"), (HAS_WORKING_DIR, "working_dir"),
                       (HAS_ARGUMENTS, "arguments"), (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            continue
        count = struct.unpack("<H", take(data, offset, 2))[0]
        size = count * (2 if unicode else 1)
        raw = take(data, offset + 2, size)
        # Some writers count the terminating NUL in.
        text = (raw.decode("utf-16-le") if unicode else raw.decode("cp1252", "replace")).rstrip("\0")
        offset += 2 + size
        if name == "relative":
            if not fields["target"]:
                fields["target"] = text
        elif name:
            fields[name] = text
    return fields


def main(argv):
    if len(argv) != 1:
        print("usage: read_lnk.py FILE.lnk", file=sys.stderr)
        return 2
    try:
        with open(argv[0], "rb") as f:
            fields = read(f.read())
    except (OSError, BadLink) as error:
        print("read_lnk: %s: %s" % (argv[0], error), file=sys.stderr)
        return 1
    for name, value in fields.items():
        print("%s=%s" % (name, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
