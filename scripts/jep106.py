#!/usr/bin/env python3
"""The manufacturer names of JEDEC's list JEP106, as the chain survey shows them.

survey/jep106.txt is the data: one manufacturer a line, "BANK BYTE NAME",
where BANK counts from 1 (bank N is reached through N - 1 continuation codes
0x7F) and BYTE is the code as the list prints it, seven bits with an odd
parity bit in bit 7. survey/jep106.inc, the table the program is built with,
is made from it by this script.

Usage:
  jep106.py check [DIR]      DIR/jep106.txt is consistent and DIR/jep106.inc
                             is what it makes (DIR: this repo's survey/)
  jep106.py write [DIR]      makes DIR/jep106.inc from DIR/jep106.txt
  jep106.py from-codes RAW   prints data lines from "bank N" headers and
                             "CODE NAME" lines (CODE: 7 bits, hex)
Exit status 0 when the data is consistent, 1 otherwise (one line per fault).
"""
import os
import re
import sys

LINE = re.compile(r"^(\d+) ([0-9A-F]{2}) (\S.*)$")


def odd_parity_byte(code):
    """The code with bit 7 set where that makes the number of ones odd."""
    return code | (0 if bin(code).count("1") % 2 else 0x80)


def read_data(path):
    """The entries (bank, code, name) and the faults of the data file."""
    entries, faults = [], []
    last = (1, 0)
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            where = f"{path}:{number}"
            m = LINE.match(line)
            if not m:
                faults.append(f"{where}: not 'BANK BYTE NAME': {line!r}")
                continue
            bank, byte, name = int(m.group(1)), int(m.group(2), 16), m.group(3)
            code = byte & 0x7F
            if bin(byte).count("1") % 2 != 1:
                faults.append(f"{where}: byte {byte:02X} has even parity (the list's bytes have odd parity)")
            if code in (0x00, 0x7F):
                faults.append(f"{where}: code {code:02X} is no manufacturer's code (0x7F is the continuation code)")
            if not 1 <= bank <= 16:
                faults.append(f"{where}: bank {bank} is outside 1 to 16 (an IDCODE holds 4 bits of continuation count)")
            if bank not in (last[0], last[0] + 1) or (bank, code) <= last:
                faults.append(f"{where}: bank {bank} code {code:02X} out of order after bank {last[0]} code {last[1]:02X}")
            if not name.isprintable() or '"' in name or "\\" in name or not name.isascii():
                faults.append(f"{where}: the name holds a character the table cannot show: {name!r}")
            last = (bank, code)
            entries.append((bank, code, name))
    if not entries:
        faults.append(f"{path}: no entries")
    return entries, faults


def table_text(entries):
    rows = [f'{{{bank}, 0x{code:02X}, "{name}"}},' for bank, code, name in entries]
    return ("// Made by scripts/jep106.py from jep106.txt; do not edit.\n"
            "// {bank (1 = no continuation code), code (7 bits, no parity), name}\n" + "\n".join(rows) + "\n")


def from_codes(raw_path):
    bank = 0
    for raw in open(raw_path, encoding="utf-8"):
        line = raw.strip()
        if not line:
            continue
        if line.startswith("bank "):
            bank = int(line.split()[1])
            continue
        code, name = line.split(" ", 1)
        print(f"{bank} {odd_parity_byte(int(code, 16)):02X} {name}")


def main(argv):
    if len(argv) >= 2 and argv[1] == "from-codes" and len(argv) == 3:
        from_codes(argv[2])
        return 0
    if len(argv) not in (2, 3) or argv[1] not in ("check", "write"):
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "survey")
    data, table = os.path.join(folder, "jep106.txt"), os.path.join(folder, "jep106.inc")
    entries, faults = read_data(data)
    if argv[1] == "write":
        if faults:
            print("\n".join(faults))
            return 1
        with open(table, "w", encoding="utf-8", newline="\n") as f:
            f.write(table_text(entries))
        return 0
    try:
        with open(table, encoding="utf-8") as f:
            if f.read() != table_text(entries):
                faults.append(f"{table} is not what {data} makes: run scripts/jep106.py write")
    except OSError as e:
        faults.append(f"{table}: {e.strerror}")
    for fault in faults:
        print(fault)
    if not faults:
        banks = sorted({b for b, _, _ in entries})
        print(f"jep106: {len(entries)} manufacturers in banks {banks[0]} to {banks[-1]}, parity and order consistent")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
