#!/usr/bin/env python3
"""The Windows import check on small PE images made here: it passes a program
that only uses what Windows 98 SE and NT 4.0 have, and fails a planted
2000-only, XP-only or Vista-only import (ordinary or delay-loaded), a
wide-character call that the 9x family has only as a failing stub, an unknown
function or DLL, an ordinal import, a header that names a newer Windows
(5.1), a subsystem that is neither window nor console, and files that are
not well-formed PE images."""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_pe_imports.py")

TABLE = """# dll\tfunction\tfirst 9x\tfirst NT\t9x stub\tsource
KERNEL32.dll\tCreateFileA\t95\tnt3.51\tno\ttest
KERNEL32.dll\tCreateFileW\t95\tnt3.51\tstub\ttest
KERNEL32.dll\tMoveFileExA\t95\tnt3.51\tguarded\ttest
KERNEL32.dll\tGetTickCount\t95\tnt3.51\tno\ttest
KERNEL32.dll\tGetFileSizeEx\tnone\t2000\tno\ttest
KERNEL32.dll\tAttachConsole\tnone\txp\tno\ttest
KERNEL32.dll\tGetTickCount64\tnone\tvista\tno\ttest
USER32.dll\tMessageBoxA\t95\tnt3.51\tno\ttest
USER32.dll\tGetAncestor\t98\tnt4\tno\ttest
msvcrt.dll\t_fstat64\tme\t2000\tno\ttest
"""

SECTION_RVA = 0x1000
SECTION_OFFSET = 0x400


def pe_image(imports=(), delay_imports=(), pe32plus=False, subsystem=2, os_version=(4, 0),
             subsystem_version=(4, 0), import_rva=None):
    """A PE image with one section holding the import tables.

    imports, delay_imports: (dll, [function name or ordinal number, ...]) pairs.
    import_rva: where the import directory entry points instead of the table."""
    ptr = 8 if pe32plus else 4
    body = bytearray()

    def put(data):
        body.extend(data)
        while len(body) % 4:
            body.append(0)
        return SECTION_RVA + len(body) - len(data) - (-len(data) % 4)

    def lookup_table(functions):
        entries = []
        for f in functions:
            if isinstance(f, int):
                entries.append((1 << (8 * ptr - 1)) | f)
            else:
                entries.append(put(b"\0\0" + f.encode() + b"\0"))
        return put(b"".join(struct.pack("<Q" if ptr == 8 else "<I", e) for e in entries + [0]))

    descriptors = b""
    for dll, functions in imports:
        table = lookup_table(functions)
        descriptors += struct.pack("<IIIII", table, 0, 0, put(dll.encode() + b"\0"), table)
    import_dir = put(descriptors + b"\0" * 20)
    delay_dir = 0
    if delay_imports:
        descriptors = b""
        for dll, functions in delay_imports:
            table = lookup_table(functions)
            descriptors += struct.pack("<8I", 1, put(dll.encode() + b"\0"), 0, table, table, 0, 0, 0)
        delay_dir = put(descriptors + b"\0" * 32)
    while len(body) % 0x200:
        body.append(0)

    directories = [(0, 0)] * 16
    directories[1] = (import_rva if import_rva is not None else import_dir, 40)
    directories[13] = (delay_dir, 32 if delay_dir else 0)
    optional = bytearray(112 if pe32plus else 96)
    struct.pack_into("<H", optional, 0, 0x20B if pe32plus else 0x10B)
    struct.pack_into("<HH", optional, 40, *os_version)
    struct.pack_into("<HH", optional, 48, *subsystem_version)
    struct.pack_into("<H", optional, 68, subsystem)
    struct.pack_into("<I", optional, len(optional) - 4, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    coff = struct.pack("<HHIIIHH", 0x8664 if pe32plus else 0x14C, 1, 0, 0, 0, len(optional), 0x102)
    section = struct.pack("<8sIIIIIIHHI", b".idata", len(body), SECTION_RVA, len(body), SECTION_OFFSET, 0, 0, 0, 0,
                          0xC0000040)
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(optional) + section
    return headers + b"\0" * (SECTION_OFFSET - len(headers)) + bytes(body)


OLD_PROGRAM = [("KERNEL32.dll", ["CreateFileA", "GetTickCount", "MoveFileExA"]), ("USER32.dll", ["MessageBoxA", "GetAncestor"])]
VISTA = ("KERNEL32.dll", ["GetTickCount64"])
WINDOWS_2000 = ("KERNEL32.dll", ["GetFileSizeEx"])
XP = ("KERNEL32.dll", ["AttachConsole"])
WIDE_STUB = ("KERNEL32.dll", ["CreateFileW"])
CRT_610 = ("msvcrt.dll", ["_fstat64"])

# (what, image bytes, options, expected exit status, text expected in the output)
CASES = [
    ("a window program that uses only what 98 SE and NT 4.0 have (a guarded stub too)", pe_image(OLD_PROGRAM), [], 0,
     "ok for Windows 98se and nt4"),
    ("a console program, 64-bit, DLL names in other case", pe_image(
        [("kernel32.DLL", ["CreateFileA"])], pe32plus=True, subsystem=3), [], 0, "x86-64 console program"),
    ("a planted 2000-only import", pe_image(OLD_PROGRAM + [WINDOWS_2000]), [], 1,
     "KERNEL32.dll!GetFileSizeEx: first in Windows 2000, newer than Windows nt4 (import)"),
    ("the same 2000-only import is not in the 9x family either", pe_image(OLD_PROGRAM + [WINDOWS_2000]), [], 1,
     "KERNEL32.dll!GetFileSizeEx: not in the 9x family, newer than Windows 98se (import)"),
    ("a planted XP-only import", pe_image(OLD_PROGRAM + [XP]), [], 1,
     "KERNEL32.dll!AttachConsole: first in Windows xp, newer than Windows nt4 (import)"),
    ("a planted XP-only import passes when only XP and later are claimed", pe_image(OLD_PROGRAM + [XP], os_version=(5, 1),
     subsystem_version=(5, 1)), ["--oldest-9x", "none", "--oldest-nt", "xp"], 0, "ok for Windows xp"),
    ("a planted wide-character call that the 9x family has as a failing stub", pe_image(OLD_PROGRAM + [WIDE_STUB]), [],
     1, "KERNEL32.dll!CreateFileW: only a stub that fails on the 9x family (import)"),
    ("the same stub passes when the 9x family is not claimed", pe_image(OLD_PROGRAM + [WIDE_STUB]),
     ["--oldest-9x", "none"], 0, "ok for Windows nt4"),
    ("a C runtime call of msvcrt 6.10 (2000, Me)", pe_image(OLD_PROGRAM + [CRT_610]), [], 1,
     "msvcrt.dll!_fstat64: first in Windows me, newer than Windows 98se (import)"),
    ("a planted Vista-only import in a 64-bit program", pe_image([VISTA], pe32plus=True), [], 1,
     "GetTickCount64: first in Windows vista"),
    ("a Vista-only import hidden in the delay-load table", pe_image(OLD_PROGRAM, delay_imports=[VISTA]), [], 1,
     "GetTickCount64: first in Windows vista, newer than Windows nt4 (delay-load)"),
    ("a function the table does not know", pe_image([("KERNEL32.dll", ["CreateFileA", "GetTickCount2"])]), [], 1,
     "KERNEL32.dll!GetTickCount2: not in the table"),
    ("a DLL the table does not know", pe_image([("WS2_32.dll", ["socket"])]), [], 1,
     "WS2_32.dll!socket: a DLL not in the table"),
    ("an import by ordinal", pe_image([("USER32.dll", [17])]), [], 1, "USER32.dll #17: imported by ordinal"),
    ("a subsystem version of XP (5.1) in the header", pe_image(OLD_PROGRAM, subsystem_version=(5, 1)), [], 1,
     "subsystem version 5.1 in the header, newer than Windows nt4 (4.0)"),
    ("an operating-system version of XP (5.1) in the header", pe_image(OLD_PROGRAM, os_version=(5, 1)), [], 1,
     "operating system version 5.1 in the header"),
    ("a header of 98 (4.10) when NT 4.0 is claimed", pe_image(OLD_PROGRAM, subsystem_version=(4, 10)), [], 1,
     "subsystem version 4.10 in the header, newer than Windows nt4 (4.0)"),
    ("a native (driver) subsystem", pe_image(OLD_PROGRAM, subsystem=1), [], 1,
     "subsystem 1, neither window (2) nor console (3)"),
    ("an import directory outside every section", pe_image(OLD_PROGRAM, import_rva=0x9000), [], 1,
     "address 0x9000 is in no section"),
    ("a file cut short inside its import table", pe_image(OLD_PROGRAM)[:SECTION_OFFSET + 8], [], 1,
     "outside the file"),
    ("not a PE file", b"#!/bin/sh\necho hello\n", [], 1, "no MZ header"),
]


def run(image, table=TABLE, options=()):
    with tempfile.TemporaryDirectory() as root:
        program, table_path = os.path.join(root, "program.exe"), os.path.join(root, "table.tsv")
        with open(program, "wb") as f:
            f.write(image)
        with open(table_path, "w") as f:
            f.write(table)
        return subprocess.run([sys.executable, CHECK, "--table", table_path, *options, program], capture_output=True,
                              text=True)


def main():
    failures = 0
    for what, image, options, status, text in CASES:
        r = run(image, options=options)
        if r.returncode != status or text not in r.stdout:
            failures += 1
            print("FAIL %s: exit %d (expected %d), output:\n%s%s" % (what, r.returncode, status, r.stdout, r.stderr))
        else:
            print("ok   %s" % what)
    # A download: every program inside is checked, the planted one fails.
    with tempfile.TemporaryDirectory() as root:
        download, table_path = os.path.join(root, "download.zip"), os.path.join(root, "table.tsv")
        with open(table_path, "w") as f:
            f.write(TABLE)
        with zipfile.ZipFile(download, "w") as archive:
            archive.writestr("p-1/p.exe", pe_image(OLD_PROGRAM))
            archive.writestr("p-1/p.com", pe_image(OLD_PROGRAM + [VISTA], subsystem=3))
            archive.writestr("p-1/README.txt", "text")
        r = subprocess.run([sys.executable, CHECK, "--table", table_path, download], capture_output=True, text=True)
    if r.returncode != 1 or "p-1/p.exe: ok" not in r.stdout or "p-1/p.com: KERNEL32.dll!GetTickCount64" not in r.stdout:
        failures += 1
        print("FAIL a download with one planted program: exit %d, output:\n%s%s" % (r.returncode, r.stdout, r.stderr))
    else:
        print("ok   a download: each program inside checked, the planted one fails")
    # A table line without a source is refused: every version must say where it comes from.
    r = run(pe_image(OLD_PROGRAM), TABLE + "KERNEL32.dll\tSleep\t95\tnt3.51\tno\t\n")
    if r.returncode == 0 or "a source" not in r.stdout + r.stderr:
        failures += 1
        print("FAIL a table line without a source was accepted:\n%s%s" % (r.stdout, r.stderr))
    else:
        print("ok   a table line without a source is refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
