#!/usr/bin/env python3
"""A simulated device for an SVF file: a BSDL text on standard output whose
IR length and IDCODE opcode are the file's first SIR before its first SDR
that checks TDO, and whose IDCODE is that check's last 32 bits (the device
nearest TDI; devices nearest TDO in BYPASS are not modelled). Nothing is
printed for a file without such a check. "IRLEN L IDCODE 0x..." goes to
standard error.

Usage: svf_board.py FILE.svf
"""
import re, sys
def statements(text):
    out = []
    for line in text.splitlines():
        for mark in ("!", "//"):
            i = line.find(mark)
            if i >= 0:
                line = line[:i]
        out.append(line)
    return " ".join(out).split(";")
def field(st, name):
    m = re.search(r"\b" + name + r"\s*\(([0-9A-Fa-f\s]*)\)", st)
    return int(re.sub(r"\s", "", m.group(1)), 16) if m else None
text = open(sys.argv[1], errors="replace").read()
ir = None
for st in statements(text):
    words = st.split()
    if not words:
        continue
    if words[0].upper() == "SIR":
        ir = (int(words[1]), field(st, "TDI") or 0)
    if words[0].upper() == "SDR" and field(st, "TDO") is not None and ir:
        n = int(words[1])
        idcode = (field(st, "TDO") >> (n - 32)) & 0xFFFFFFFF
        length, opcode = ir
        op = "".join("1" if (opcode >> k) & 1 else "0" for k in range(length - 1, -1, -1))
        ident = "".join("1" if (idcode >> k) & 1 else "0" for k in range(31, -1, -1))
        print("""entity PK_SAMPLE is
  port (TCK, TMS, TDI: in bit; TDO: out bit);
  use STD_1149_1_2001.all;
  attribute COMPONENT_CONFORMANCE of PK_SAMPLE : entity is "STD_1149_1_2001";
  attribute INSTRUCTION_LENGTH of PK_SAMPLE : entity is %d;
  attribute INSTRUCTION_OPCODE of PK_SAMPLE : entity is "IDCODE (%s), BYPASS (%s)";
  attribute INSTRUCTION_CAPTURE of PK_SAMPLE : entity is "%s01";
  attribute IDCODE_REGISTER of PK_SAMPLE : entity is "%s";
  attribute REGISTER_ACCESS of PK_SAMPLE : entity is "BYPASS (BYPASS), DEVICE_ID (IDCODE)";
end PK_SAMPLE;""" % (length, op, "1" * length, "X" * (length - 2), ident))
        print("IRLEN %d IDCODE 0x%08X" % (length, idcode), file=sys.stderr)
        break
