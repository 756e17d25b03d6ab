#!/usr/bin/env python3
"""Checks that Windows programs start on the oldest Windows they claim.

    scripts/check_pe_imports.py [--table FILE] [--oldest-9x VERSION|none] [--oldest-nt VERSION]
                                [--if-present] PROGRAM...

The claim is one Windows of each family: of the 9x family (95, 98, 98se, me;
default 98se) and of the NT family (nt3.51, nt4, 2000, xp, ...; default nt4).
Reads each program's PE header and import tables itself (the ordinary ones
and the delay-load ones) and fails when:
  - the file is not a well-formed PE image, or a table points outside it;
  - the subsystem is neither the window (2) nor the console (3) one;
  - the operating-system or subsystem version in the header is newer than
    the oldest claimed Windows (its loader would refuse the program);
  - a DLL or a function it imports is not in the table, is imported by
    ordinal (the table knows names only), or first came with a newer Windows
    of either family than that family's oldest claim (the loader would refuse
    to start it there);
  - a function it imports is one that the 9x family exports only as a stub
    that fails (the wide-character file calls, say), when the 9x family is
    claimed: the program would load there and then fail. A stub that the
    program calls only on the NT family is marked "guarded" in the table.

The table (default packaging/windows/windows_imports.tsv) has one line per
imported function: DLL, function, the first Windows of the 9x family that has
it (or none), the first of the NT family, whether the 9x family has it only
as a failing stub (no, stub, guarded), and where that is written. A PROGRAM
that is a .zip stands for every .exe, .com and .dll inside it (the download
as it ships). Prints one line per finding; exit status 0 when every program
passed, 1 otherwise, 2 on a usage error. With --if-present, programs that do
not exist are left out, and when none exists the status is 77 (the test
suite's "skipped").
"""

import argparse
import os
import struct
import sys
import zipfile

# The Windows versions a table line may name, oldest first in each family,
# with the version number their loader compares with the PE header's.
NINE_X = [("95", (4, 0)), ("98", (4, 10)), ("98se", (4, 10)), ("me", (4, 90))]
NT = [
    ("nt3.51", (3, 51)),
    ("nt4", (4, 0)),
    ("2000", (5, 0)),
    ("xp", (5, 1)),
    ("xp64", (5, 2)),
    ("vista", (6, 0)),
    ("7", (6, 1)),
    ("8", (6, 2)),
    ("8.1", (6, 3)),
    ("10", (10, 0)),
]
RANK_9X = {name: i for i, (name, _) in enumerate(NINE_X)}
RANK_9X["none"] = len(NINE_X)
RANK_NT = {name: i for i, (name, _) in enumerate(NT)}
NUMBER = dict(NINE_X + NT)
STUBS = ("no", "stub", "guarded")

SUBSYSTEMS = {2: "window", 3: "console"}
MACHINES = {0x14C: "i386", 0x8664: "x86-64"}


class BadImage(Exception):
    pass


class Image:
    """A PE file's bytes, with reads by file offset and by relative address."""

    def __init__(self, data):
        self.data = data
        if len(data) < 64 or data[:2] != b"MZ":
            raise BadImage("no MZ header")
        pe = self.u32(0x3C)
        if self.read(pe, 4) != b"PE\0\0":
            raise BadImage("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", self.read(pe + 4, 20))
        optional = pe + 24
        magic = self.u16(optional)
        if magic == 0x10B:
            self.pe32plus, directories = False, optional + 96
        elif magic == 0x20B:
            self.pe32plus, directories = True, optional + 112
        else:
            raise BadImage("unknown optional header magic 0x%x" % magic)
        self.os_version = (self.u16(optional + 40), self.u16(optional + 42))
        self.subsystem_version = (self.u16(optional + 48), self.u16(optional + 50))
        self.subsystem = self.u16(optional + 68)
        count = self.u32(directories - 4)
        if directories + 8 * count > optional + optional_size:
            raise BadImage("data directories run past the optional header")
        self.directories = [struct.unpack_from("<II", self.read(directories + 8 * i, 8)) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", self.read(table + 40 * i, 24))
            self.sections.append((address, max(virtual_size, raw_size), raw_offset, raw_size))

    def read(self, offset, size):
        if offset < 0 or offset + size > len(self.data):
            raise BadImage("read of %d bytes at 0x%x outside the file" % (size, offset))
        return self.data[offset:offset + size]

    def u16(self, offset):
        return struct.unpack_from("<H", self.read(offset, 2))[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.read(offset, 4))[0]

    def offset(self, rva, size=1):
        for address, span, raw_offset, raw_size in self.sections:
            if address <= rva and rva + size <= address + span:
                if rva + size - address > raw_size:
                    raise BadImage("address 0x%x lies in a section's uninitialised part" % rva)
                return raw_offset + rva - address
        raise BadImage("address 0x%x is in no section" % rva)

    def rva_u32(self, rva):
        return self.u32(self.offset(rva, 4))

    def string(self, rva, limit=512):
        start = self.offset(rva)
        end = self.data.find(b"\0", start, start + limit)
        if end < 0:
            raise BadImage("unterminated name at 0x%x" % rva)
        return self.data[start:end].decode("ascii", "replace")

    def thunks(self, rva):
        """The names (or ordinals, as ints) of an import lookup table."""
        size = 8 if self.pe32plus else 4
        ordinal_bit = 1 << (8 * size - 1)
        for i in range(65536):
            raw = self.read(self.offset(rva + size * i, size), size)
            value = struct.unpack("<Q" if size == 8 else "<I", raw)[0]
            if value == 0:
                return
            if value & ordinal_bit:
                yield value & 0xFFFF
            else:
                yield self.string((value & 0x7FFFFFFF) + 2)
        raise BadImage("import lookup table at 0x%x without an end" % rva)

    def imports(self):
        """(dll, function or ordinal, 'import' or 'delay-load') for every import."""
        found = []
        if len(self.directories) > 1 and self.directories[1][0]:
            rva = self.directories[1][0]
            for i in range(4096):
                lookup, _, _, name, address = struct.unpack("<IIIII", self.read(self.offset(rva + 20 * i, 20), 20))
                if (lookup, name, address) == (0, 0, 0):
                    break
                dll = self.string(name)
                found += [(dll, f, "import") for f in self.thunks(lookup or address)]
            else:
                raise BadImage("import directory without an end")
        if len(self.directories) > 13 and self.directories[13][0]:
            rva = self.directories[13][0]
            for i in range(4096):
                fields = struct.unpack("<8I", self.read(self.offset(rva + 32 * i, 32), 32))
                if not any(fields):
                    break
                dll = self.string(fields[1])
                found += [(dll, f, "delay-load") for f in self.thunks(fields[4])]
            else:
                raise BadImage("delay-load directory without an end")
        return found


def read_table(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if (len(fields) != 6 or fields[2] not in RANK_9X or fields[3] not in RANK_NT or fields[4] not in STUBS
                    or not fields[5].strip()):
                raise SystemExit("%s:%d: expected DLL, function, the first 9x Windows (%s), the first NT Windows (%s),"
                                 " the 9x stub (%s) and a source, tab-separated"
                                 % (path, number, ", ".join(RANK_9X), ", ".join(RANK_NT), ", ".join(STUBS)))
            table[(fields[0].lower(), fields[1])] = (fields[2], fields[3], fields[4])
    return table


def claim_text(oldest_9x, oldest_nt):
    return "Windows %s" % oldest_nt if oldest_9x == "none" else "Windows %s and %s" % (oldest_9x, oldest_nt)


def check(path, table, oldest_9x, oldest_nt, data=None):
    """The problems of one program (its bytes `data`, or read from `path`), as lines of text."""
    name = path if data is not None else os.path.basename(path)
    try:
        if data is None:
            with open(path, "rb") as f:
                data = f.read()
        image = Image(data)
        imports = image.imports()
    except (OSError, BadImage) as error:
        return ["%s: %s" % (path, error)]
    problems = []
    # The header's version must not be newer than the oldest claimed loader's.
    claimed = [oldest_nt] + ([] if oldest_9x == "none" else [oldest_9x])
    oldest = min(claimed, key=lambda v: NUMBER[v])
    limit = NUMBER[oldest]
    if image.subsystem not in SUBSYSTEMS:
        problems.append("subsystem %d, neither window (2) nor console (3)" % image.subsystem)
    for what, version in (("subsystem", image.subsystem_version), ("operating system", image.os_version)):
        if version > limit:
            problems.append("%s version %d.%d in the header, newer than Windows %s (%d.%d)"
                            % (what, version[0], version[1], oldest, limit[0], limit[1]))
    dlls = {dll.lower() for dll, _ in table}
    for dll, function, kind in imports:
        if isinstance(function, int):
            problems.append("%s #%d: imported by ordinal (%s)" % (dll, function, kind))
            continue
        if dll.lower() not in dlls:
            problems.append("%s!%s: a DLL not in the table (%s)" % (dll, function, kind))
            continue
        if (dll.lower(), function) not in table:
            problems.append("%s!%s: not in the table (%s)" % (dll, function, kind))
            continue
        first_9x, first_nt, stub = table[(dll.lower(), function)]
        if RANK_NT[first_nt] > RANK_NT[oldest_nt]:
            problems.append("%s!%s: first in Windows %s, newer than Windows %s (%s)"
                            % (dll, function, first_nt, oldest_nt, kind))
        if oldest_9x != "none":
            if RANK_9X[first_9x] > RANK_9X[oldest_9x]:
                problems.append("%s!%s: %s, newer than Windows %s (%s)"
                                % (dll, function, "not in the 9x family" if first_9x == "none"
                                   else "first in Windows %s" % first_9x, oldest_9x, kind))
            elif stub == "stub":
                problems.append("%s!%s: only a stub that fails on the 9x family (%s)" % (dll, function, kind))
    if problems:
        return ["%s: %s" % (name, p) for p in problems]
    print("%s: ok for %s: %s %s program, header %d.%d, %d functions from %d DLLs"
          % (name, claim_text(oldest_9x, oldest_nt), MACHINES.get(image.machine, "machine 0x%x" % image.machine),
             SUBSYSTEMS[image.subsystem], image.subsystem_version[0], image.subsystem_version[1],
             len(imports), len({d.lower() for d, _, _ in imports})))
    return []


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Checks Windows programs against the oldest Windows they claim.")
    parser.add_argument("--table", default=os.path.join(root, "packaging", "windows", "windows_imports.tsv"))
    parser.add_argument("--oldest-9x", default="98se", choices=list(RANK_9X),
                        help="the oldest Windows of the 9x family claimed, or none")
    parser.add_argument("--oldest-nt", default="nt4", choices=list(RANK_NT),
                        help="the oldest Windows of the NT family claimed")
    parser.add_argument("--if-present", action="store_true", help="leave out programs that do not exist")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args(argv)
    table = read_table(args.table)
    programs = args.programs
    if args.if_present:
        programs = [p for p in programs if os.path.exists(p)]
        if not programs:
            print("no program to check (none of them is built)")
            return 77
    problems = []
    for program in programs:
        if not program.lower().endswith(".zip"):
            problems += check(program, table, args.oldest_9x, args.oldest_nt)
            continue
        try:
            with zipfile.ZipFile(program) as archive:
                members = [m for m in archive.namelist() if m.lower().endswith((".exe", ".com", ".dll"))]
                if not members:
                    problems.append("%s: no program inside" % program)
                for member in members:
                    problems += check(member, table, args.oldest_9x, args.oldest_nt, archive.read(member))
        except (OSError, zipfile.BadZipFile) as error:
            problems.append("%s: %s" % (program, error))
    for line in problems:
        print("FAIL " + line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
