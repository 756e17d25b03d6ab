#!/usr/bin/env python3
"""Checks that the product's includes run one way only: down the layers.

Each folder below may include files of its own and of the folders it lists,
nothing else. A quoted include is looked up the way the build finds it: next
to the including file first, then by its path (a bare name or a path such as
"win/port_io.h") among the product's files. An include that names no product
file, or more than one, is reported too, so the check cannot be dodged; so is a
source file that lies in none of the table's folders (e.g. directly in
test_station/, whose parts are its subfolders).

Usage: check_includes.py [ROOT]   (ROOT: the source tree, default: this repo)
Exit status 0 when every include is allowed, 1 otherwise (one line each).
"""
import os
import re
import sys

# The rules for files sit below everything, port access included.
GROUND = ["file_rules"]
LOW = ["port_access"] + GROUND
LINK = ["controller_link"] + LOW
# Folder (longest prefix wins) -> the folders its files may include.
ALLOWED = {
    "file_rules": GROUND,
    "port_access": LOW,
    # BSDL files: a low layer of its own, read by the simulator and the survey.
    "bsdl": ["bsdl"] + GROUND,
    # SVF and XSVF files: a low layer of its own, read by the survey and the program.
    "svf": ["svf"],
    # A line's records and their summary: below everything that writes or reads them.
    "line_records": ["line_records"] + GROUND,
    # The line database's client (libpq): above the records it sends, below the command line.
    "line_database": ["line_database", "line_records"] + GROUND,
    "controller_link": LINK,
    "simulator": ["simulator", "bsdl"] + LOW,
    "test_station/procedure": ["test_station/procedure"] + LINK,
    "test_station/cli": ["test_station/cli", "test_station/procedure", "simulator", "line_database", "line_records"] + LINK,
    "survey": ["survey", "test_station/cli", "test_station/procedure", "simulator", "bsdl", "svf", "line_records"] + LINK,
    # The SVF/XSVF player stands beside the survey and starts the controller as it does.
    "svf_player": ["svf_player", "survey", "test_station/cli", "test_station/procedure", "simulator", "bsdl", "svf", "line_records"] + LINK,
    # The remote_bitbang server of --serve: its command stands beside the
    # surveys, over the command line and the procedure.
    "jtag_server": ["jtag_server", "test_station/cli", "test_station/procedure", "line_records"] + LINK,
    "test_station/window": ["test_station/window", "test_station/cli", "test_station/procedure", "simulator", "line_records"] + LINK,
    # main() puts the program together and may include every part of it.
    "program": ["program", "test_station/window", "test_station/cli", "line_database", "line_records", "test_station/procedure",
                "survey", "jtag_server", "svf_player", "simulator", "bsdl", "svf"] + LINK,
}
SOURCE = re.compile(r"\.(h|hpp|cpp|cc|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def area_of(path):
    best = None
    for area in ALLOWED:
        if path == area or path.startswith(area + "/"):
            if best is None or len(area) > len(best):
                best = area
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    files = []
    for top in sorted({a.split("/")[0] for a in ALLOWED}):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if SOURCE.search(name):
                    files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    known = set(files)
    faults = []
    for path in sorted(files):
        here = area_of(path)
        if here is None:
            faults.append(f"{path} lies in no folder of the table (give it one)")
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for line_no, name in ((text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
            if beside in known:
                targets = [beside]
            else:
                targets = [f for f in files if f == name or f.endswith("/" + name)]
            where = f"{path}:{line_no}: #include \"{name}\""
            if not targets:
                faults.append(f"{where} names no file of the product")
            elif len(targets) > 1:
                faults.append(f"{where} is ambiguous: {', '.join(targets)}")
            else:
                there = area_of(targets[0])
                if there not in ALLOWED[here]:
                    faults.append(f"{where} reaches up from {here}/ into {there}/ "
                                  f"({here}/ may include: {', '.join(ALLOWED[here])})")
    for fault in faults:
        print(fault)
    if not faults:
        print(f"includes run downward: {len(files)} files checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
