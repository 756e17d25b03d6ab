#!/usr/bin/env python3
"""The Windows import check on small PE images made here: it passes a program
that only uses what Windows XP has, and fails a planted Vista-only import
(ordinary or delay-loaded), an unknown function or DLL, an ordinal import, a
header that names a newer Windows, a subsystem that is neither window nor
console, and files that are not well-formed PE images."""
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_pe_imports.py")

TABLE = """# dll\tfunction\tfirst Windows\tsource
KERNEL32.dll\tCreateFileA\txp\ttest
KERNEL32.dll\tGetTickCount\t2000\ttest
KERNEL32.dll\tGetTickCount64\tvista\ttest
USER32.dll\tMessageBoxA\t2000\ttest
"""

SECTION_RVA = 0x1000
SECTION_OFFSET = 0x400


def pe_image(imports=(), delay_imports=(), pe32plus=False, subsystem=2, os_version=(5, 1),
             subsystem_version=(5, 1), import_rva=None):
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


XP_PROGRAM = [("KERNEL32.dll", ["CreateFileA", "GetTickCount"]), ("USER32.dll", ["MessageBoxA"])]
VISTA = ("KERNEL32.dll", ["GetTickCount64"])

# (what, image bytes, expected exit status, text expected in the output)
CASES = [
    ("a window program that uses only what XP has", pe_image(XP_PROGRAM), 0, "ok for Windows xp"),
    ("a console program, 64-bit, DLL names in other case", pe_image(
        [("kernel32.DLL", ["CreateFileA"])], pe32plus=True, subsystem=3, os_version=(4, 0),
        subsystem_version=(4, 0)), 0, "x86-64 console program"),
    ("a planted Vista-only import", pe_image(XP_PROGRAM + [VISTA]), 1,
     "KERNEL32.dll!GetTickCount64: first in Windows vista, newer than Windows xp (import)"),
    ("a planted Vista-only import in a 64-bit program", pe_image([VISTA], pe32plus=True), 1,
     "GetTickCount64: first in Windows vista"),
    ("a Vista-only import hidden in the delay-load table", pe_image(XP_PROGRAM, delay_imports=[VISTA]), 1,
     "GetTickCount64: first in Windows vista, newer than Windows xp (delay-load)"),
    ("a function the table does not know", pe_image([("KERNEL32.dll", ["CreateFileA", "GetTickCount2"])]), 1,
     "KERNEL32.dll!GetTickCount2: not in the table"),
    ("a DLL the table does not know", pe_image([("WS2_32.dll", ["socket"])]), 1,
     "WS2_32.dll!socket: a DLL not in the table"),
    ("an import by ordinal", pe_image([("USER32.dll", [17])]), 1, "USER32.dll #17: imported by ordinal"),
    ("a subsystem version newer than XP", pe_image(XP_PROGRAM, subsystem_version=(6, 0)), 1,
     "subsystem version 6.0 in the header, newer than Windows xp (5.1)"),
    ("an operating-system version newer than XP", pe_image(XP_PROGRAM, os_version=(5, 2)), 1,
     "operating system version 5.2 in the header"),
    ("a native (driver) subsystem", pe_image(XP_PROGRAM, subsystem=1), 1,
     "subsystem 1, neither window (2) nor console (3)"),
    ("an import directory outside every section", pe_image(XP_PROGRAM, import_rva=0x9000), 1,
     "address 0x9000 is in no section"),
    ("a file cut short inside its import table", pe_image(XP_PROGRAM)[:SECTION_OFFSET + 8], 1,
     "outside the file"),
    ("not a PE file", b"#!/bin/sh\necho hello\n", 1, "no MZ header"),
]


def run(image, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        program, table_path = os.path.join(root, "program.exe"), os.path.join(root, "table.tsv")
        with open(program, "wb") as f:
            f.write(image)
        with open(table_path, "w") as f:
            f.write(table)
        return subprocess.run([sys.executable, CHECK, "--table", table_path, program], capture_output=True, text=True)


def main():
    failures = 0
    for what, image, status, text in CASES:
        r = run(image)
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
            archive.writestr("p-1/p.exe", pe_image(XP_PROGRAM))
            archive.writestr("p-1/p.com", pe_image(XP_PROGRAM + [VISTA], subsystem=3))
            archive.writestr("p-1/README.txt", "text")
        r = subprocess.run([sys.executable, CHECK, "--table", table_path, download], capture_output=True, text=True)
    if r.returncode != 1 or "p-1/p.exe: ok" not in r.stdout or "p-1/p.com: KERNEL32.dll!GetTickCount64" not in r.stdout:
        failures += 1
        print("FAIL a download with one planted program: exit %d, output:\n%s%s" % (r.returncode, r.stdout, r.stderr))
    else:
        print("ok   a download: each program inside checked, the planted one fails")
    # A table line without a source is refused: every version must say where it comes from.
    r = run(pe_image(XP_PROGRAM), TABLE + "KERNEL32.dll\tSleep\t2000\t\n")
    if r.returncode == 0 or "a source" not in r.stdout + r.stderr:
        failures += 1
        print("FAIL a table line without a source was accepted:\n%s%s" % (r.stdout, r.stderr))
    else:
        print("ok   a table line without a source is refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
