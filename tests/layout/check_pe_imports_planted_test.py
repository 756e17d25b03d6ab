#!/usr/bin/env python3
"""The Windows import check on real programs made here by the mingw-w64 cross
compiler (32-bit), against the shipped table: a small program that uses only
what the table dates to Windows 98 SE and NT 4.0 passes, and the same program
fails with one finding each when it calls a function of Windows 2000
(GetFileSizeEx), one of XP (AttachConsole), a wide-character file call that the
9x family has only as a failing stub (CreateFileW), or carries the header of
XP (5.1). The three planted functions are not imports of the shipped
programs, so their rows are added to a copy of the table for this test only.
Exit status 77 (skipped) without the cross compiler."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
CHECK = os.path.join(ROOT, "scripts", "check_pe_imports.py")
TABLE = os.path.join(ROOT, "packaging", "windows", "windows_imports.tsv")
COMPILER = next((c for c in ("i686-w64-mingw32-gcc-win32", "i686-w64-mingw32-gcc") if shutil.which(c)), None)

SOURCE = r"""
#include <windows.h>
int main(void) {
#if defined(PLANT_2000)
    LARGE_INTEGER size;
    return GetFileSizeEx(GetStdHandle(STD_OUTPUT_HANDLE), &size) ? 0 : 1;
#elif defined(PLANT_XP)
    return AttachConsole((DWORD)-1) ? 0 : 1;
#elif defined(PLANT_WIDE)
    return CreateFileW(L"PTEST.LOG", GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0) == INVALID_HANDLE_VALUE;
#else
    Sleep(0);
    return 0;
#endif
}
"""

PLANTED_ROWS = (
    "KERNEL32.dll\tGetFileSizeEx\tnone\t2000\tno\tplanted by the test\n"
    "KERNEL32.dll\tAttachConsole\tnone\txp\tno\tplanted by the test\n"
    "KERNEL32.dll\tCreateFileW\t95\tnt3.51\tstub\tplanted by the test; the 1998 reference's limitations of Windows 95: "
    "wide-character functions are stubs\n")


def header(version):
    major, minor = version
    return ["-Wl,--major-os-version,%d,--minor-os-version,%d,--major-subsystem-version,%d,--minor-subsystem-version,%d"
            % (major, minor, major, minor)]


# (what, the macro planted, the header's version, expected exit status, text expected in the output,
#  what every finding must be about: the planted call or header and nothing else)
CASES = [
    ("a program of 98 SE and NT 4.0 functions only", "PLAIN", (4, 0), 0, "ok for Windows 98se and nt4", None),
    ("a 2000-only call (GetFileSizeEx)", "PLANT_2000", (4, 0), 1,
     "KERNEL32.dll!GetFileSizeEx: first in Windows 2000, newer than Windows nt4 (import)", "!GetFileSizeEx:"),
    ("an XP-only call (AttachConsole)", "PLANT_XP", (4, 0), 1,
     "KERNEL32.dll!AttachConsole: first in Windows xp, newer than Windows nt4 (import)", "!AttachConsole:"),
    ("a wide-character call the 9x family has as a failing stub (CreateFileW)", "PLANT_WIDE", (4, 0), 1,
     "KERNEL32.dll!CreateFileW: only a stub that fails on the 9x family (import)", "!CreateFileW:"),
    ("the header of XP (5.1)", "PLAIN", (5, 1), 1,
     "subsystem version 5.1 in the header, newer than Windows nt4 (4.0)", "version 5.1 in the header"),
]


def main():
    if not COMPILER:
        print("no i686-w64-mingw32-gcc: skipped")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        source, table = os.path.join(root, "planted.c"), os.path.join(root, "table.tsv")
        with open(source, "w") as f:
            f.write(SOURCE)
        with open(TABLE, encoding="utf-8") as f:
            rows = f.read()
        with open(table, "w", encoding="utf-8") as f:
            f.write(rows + PLANTED_ROWS)
        for number, (what, macro, version, status, text, about) in enumerate(CASES):
            program = os.path.join(root, "planted%d.exe" % number)
            built = subprocess.run([COMPILER, "-D_WIN32_WINNT=0x0501", "-D" + macro, "-O2", "-s", *header(version),
                                    source, "-o", program], capture_output=True, text=True)
            if built.returncode != 0:
                failures += 1
                print("FAIL %s: the compiler failed:\n%s" % (what, built.stderr))
                continue
            r = subprocess.run([sys.executable, CHECK, "--table", table, program], capture_output=True, text=True)
            findings = [line for line in r.stdout.splitlines() if line.startswith("FAIL ")]
            if r.returncode != status or text not in r.stdout or any(about is None or about not in line
                                                                   for line in findings):
                failures += 1
                print("FAIL %s: exit %d (expected %d), output:\n%s%s" % (what, r.returncode, status, r.stdout, r.stderr))
            else:
                print("ok   %s:\n       %s" % (what, "\n       ".join(findings or [r.stdout.strip()])))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
