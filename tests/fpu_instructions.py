#!/usr/bin/env python3
"""Counts the MIPS FPU (coprocessor 1) instructions in a binary, read from its disassembly.

  fpu_instructions.py OBJDUMP BINARY [--some]

Prints the count and the first of them. Exits 1 when there is one (the binary would die with
"Illegal instruction" where it reaches it on an FPU-less CPU such as a 24Kc), or, with --some,
when there is none: that shows the check still finds them in a binary that has them.
"""

import re
import subprocess
import sys

# Loads, stores and moves of the FPU's registers, its branches and conditional moves, and
# every operation on a floating-point format (add.d, c.lt.s, cvt.d.w, trunc.w.d, ...).
FPU = re.compile(r"^((l|s)(w|d|wx|dx|ux)c1|[mc][ft]h?c1|bc1\w*|mov[ft](\.\w+)?|\S+\.(s|d|w|l|ps))$")


def main():
    objdump, binary = sys.argv[1:3]
    some = sys.argv[3:] == ["--some"]
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", binary], check=True,
                             capture_output=True, text=True).stdout
    found = []
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and fields[0].strip().endswith(":") and FPU.match(fields[1].strip()):
            found.append(line.strip())
    print("%d FPU instructions in %s" % (len(found), binary))
    for line in found[:10]:
        print("  " + line)
    return 0 if bool(found) == some else 1


if __name__ == "__main__":
    sys.exit(main())
