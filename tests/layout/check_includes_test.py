#!/usr/bin/env python3
"""The include-direction check on small trees: it passes a downward include
and fails an upward one, a sideways one, one it cannot place and a file that
lies in no layer."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_includes.py")

BASE = {
    "port_access/zeb_io.h": "",
    "bsdl/bsdl.h": "",
    "simulator/jtag/bsdl_device.cpp": '#include "bsdl.h"\n',
    "controller_link/zuzadize.h": '#include "zeb_io.h"\n',
    "test_station/procedure/loopback.h": '#include "zuzadize.h"\n',
    "test_station/cli/options.h": '#include "loopback.h"\n',
    "test_station/window/form.h": "",
    "survey/probe.h": '#include "options.h"\n',
    "program/pelko_tstr.cpp": '#include "probe.h"\n#include "form.h"\n',
}
CASES = [
    ("downward includes only", {}, 0, None),
    ("procedure reaching up into the command line", {"test_station/procedure/loopback.cpp": '#include "options.h"\n'},
     1, "reaches up from test_station/procedure/ into test_station/cli/"),
    ("link reaching up into the procedure", {"controller_link/tap.cpp": '#include "loopback.h"\n'},
     1, "reaches up from controller_link/ into test_station/procedure/"),
    ("command line reaching sideways into the window", {"test_station/cli/headless.cpp": '#include "form.h"\n'},
     1, "reaches up from test_station/cli/ into test_station/window/"),
    ("survey reaching into the window", {"survey/chain.cpp": '#include "form.h"\n'},
     1, "into test_station/window/"),
    ("the BSDL parser reaching up into the simulator", {"bsdl/bsdl.cpp": '#include "bsdl_device.h"\n',
                                                        "simulator/jtag/bsdl_device.h": ""},
     1, "reaches up from bsdl/ into simulator/"),
    ("the BSDL parser reaching into port access", {"bsdl/bsdl_library.cpp": '#include "zeb_io.h"\n'},
     1, "reaches up from bsdl/ into port_access/"),
    ("an include that names no file", {"simulator/x.cpp": '#include "nowhere.h"\n'}, 1, "names no file"),
    ("survey reaching up into the program's entry", {"survey/chain.cpp": '#include "pelko_tstr.cpp"\n'},
     1, "reaches up from survey/ into program/"),
    ("the command line reaching up into the survey", {"test_station/cli/run.cpp": '#include "probe.h"\n'},
     1, "reaches up from test_station/cli/ into survey/"),
    ("a source file outside every folder of the table", {"test_station/main.cpp": '#include "options.h"\n'},
     1, "test_station/main.cpp lies in no folder"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        r = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return r.returncode, r.stdout


def main():
    failed = 0
    for name, extra, want_rc, want_text in CASES:
        rc, out = run({**BASE, **extra})
        ok = rc == want_rc and (want_text is None or want_text in out)
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": exit {rc}, output:\n{out}"))
        failed += not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
