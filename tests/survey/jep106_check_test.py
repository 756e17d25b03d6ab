#!/usr/bin/env python3
"""The manufacturer list's check on small planted lists: it passes a sound
list and fails each fault that would put a wrong name on a device."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "jep106.py")

SOUND = "# a header\n1 01 AMD\n1 83 Fairchild\n2 01 Cirrus Logic\n3 01 Camintonn\n4 01 Solectron\n5 3B ARM Ltd\n"
CASES = [
    # name, data, how the table is made (None: from the data), exit status, text in the output
    ("a sound list", SOUND, None, 0, "6 manufacturers in banks 1 to 5"),
    ("a byte with even parity", SOUND.replace("1 83 Fairchild", "1 03 Fairchild"), None, 1, "even parity"),
    ("the continuation code as a manufacturer", SOUND + "5 7F Nobody\n", None, 1, "continuation code"),
    ("codes out of order", "1 83 Fairchild\n1 01 AMD\n", None, 1, "out of order"),
    ("a bank skipped", "1 01 AMD\n3 01 Camintonn\n", None, 1, "out of order"),
    ("a bank past 16", SOUND + "17 01 Later\n", None, 1, "outside 1 to 16"),
    ("a line of another form", SOUND + "1 0x01 AMD\n", None, 1, "not 'BANK BYTE NAME'"),
    ("a quote in a name", SOUND + '5 3D Say "hi"\n', None, 1, "cannot show"),
    ("a table not made from the list", SOUND, "{1, 0x01, \"AMD\"},\n", 1, "is not what"),
]


def run(data, table):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "jep106.txt"), "w") as f:
            f.write(data)
        if table is None:
            made = subprocess.run([sys.executable, SCRIPT, "write", folder], capture_output=True, text=True)
            if made.returncode != 0:
                return made.returncode, made.stdout
        else:
            with open(os.path.join(folder, "jep106.inc"), "w") as f:
                f.write(table)
        r = subprocess.run([sys.executable, SCRIPT, "check", folder], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    failed = 0
    for name, data, table, want_rc, want_text in CASES:
        rc, out = run(data, table)
        ok = rc == want_rc and want_text in out
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": exit {rc}, output:\n{out}"))
        failed += not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
