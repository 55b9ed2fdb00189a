#!/usr/bin/env python3
"""Counts the MIPS FPU (coprocessor 1) instructions in a binary, read from its disassembly.

  fpu_instructions.py OBJDUMP BINARY [--some]
  fpu_instructions.py --self-test

Prints the count and the first of them. Exits 1 when there is one (the binary would die with
"Illegal instruction" where it reaches it on an FPU-less CPU such as a 24Kc), or, with --some,
when there is none: that shows the check still finds them in a binary that has them.
--self-test runs the check on a listing of its own: one line of every FPU instruction form,
each of which it must find, and integer instructions that look like them, none of which it may.
"""

import re
import subprocess
import sys

# Loads, stores and moves of the FPU's registers, its branches and conditional moves, and
# every operation on a floating-point format (add.d, c.lt.s, cvt.d.w, trunc.w.d, ...).
FPU = re.compile(r"^((l|s)(w|d|wx|dx|ux)c1|[mc][ft]h?c1|bc1\w*|mov[ft](\.\w+)?|\S+\.(s|d|w|l|ps))$")


# One of each form, as objdump writes them.
FPU_FORMS = ["lwc1 $f0,0(sp)", "swc1 $f0,4(sp)", "ldc1 $f2,8(sp)", "sdc1 $f2,16(sp)",
             "lwxc1 $f0,a0(a1)", "swxc1 $f0,a0(a1)", "ldxc1 $f2,a0(a1)", "sdxc1 $f2,a0(a1)",
             "luxc1 $f2,a0(a1)", "suxc1 $f2,a0(a1)", "mfc1 v0,$f0", "mtc1 v0,$f0",
             "mfhc1 v0,$f0", "mthc1 v0,$f0", "cfc1 v0,$31", "ctc1 v0,$31", "bc1t 400100",
             "bc1f 400100", "bc1tl 400100", "bc1fl $fcc1,400100", "movf v0,v1,$fcc0",
             "movt v0,v1,$fcc0", "movf.s $f0,$f2,$fcc0", "movt.d $f0,$f2,$fcc0",
             "add.s $f0,$f2,$f4", "add.d $f0,$f2,$f4", "mul.d $f0,$f2,$f4",
             "c.lt.s $f0,$f2", "c.eq.d $fcc1,$f0,$f2", "cvt.d.w $f0,$f2", "cvt.s.l $f0,$f2",
             "trunc.w.d $f0,$f2", "madd.ps $f0,$f2,$f4,$f6", "mov.d $f0,$f2", "movz.s $f0,$f2,v0",
             "movn.d $f0,$f2,v0", "neg.s $f0,$f2", "sqrt.d $f0,$f2"]
# Integer instructions with the same letters, none of them the FPU's.
INTEGER_FORMS = ["lw v0,0(sp)", "sw v0,4(sp)", "lwl v0,0(a0)", "lwr v0,3(a0)", "ll v0,0(a0)",
                 "sc v0,0(a0)", "mfhi v0", "mflo v0", "mthi v0", "mtlo v0", "mfc0 v0,$12",
                 "mtc0 v0,$12", "movz v0,v1,a0", "movn v0,v1,a0", "move v0,v1",
                 "add v0,v1,a0", "addu v0,v1,a0", "addiu sp,sp,-32", "mul v0,v1,a0",
                 "bc0f 400100", "bal 400100", "b 400100", "beqz v0,400100", "lui v0,0x41",
                 "ext v0,v1,0x0,0x8", "ins v0,v1,0x0,0x8", "seb v0,v1", "wsbh v0,v1",
                 "cache 0x14,0(a0)", "sync", "syscall", "teq zero,zero,0x7", "nop"]


def fpu_lines(listing):
    """The lines of an objdump listing that hold an FPU instruction."""
    found = []
    for line in listing.splitlines():
        fields = line.split("\t")
        if len(fields) >= 2 and fields[0].strip().endswith(":") and FPU.match(fields[1].strip()):
            found.append(line.strip())
    return found


def self_test():
    def listing(forms):
        return "".join("  %x:\t%s\n" % (0x400000 + 4 * i, form.replace(" ", "\t", 1))
                       for i, form in enumerate(forms))
    missed = [form for form in FPU_FORMS if not fpu_lines(listing([form]))]
    mistaken = fpu_lines(listing(INTEGER_FORMS))
    for form in missed:
        print("not found: " + form)
    for line in mistaken:
        print("taken for the FPU's: " + line)
    print("%d FPU forms found of %d, %d integer forms taken for them" % (
        len(FPU_FORMS) - len(missed), len(FPU_FORMS), len(mistaken)))
    return 1 if missed or mistaken else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    objdump, binary = sys.argv[1:3]
    some = sys.argv[3:] == ["--some"]
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", binary], check=True,
                             capture_output=True, text=True).stdout
    found = fpu_lines(listing)
    print("%d FPU instructions in %s" % (len(found), binary))
    for line in found[:10]:
        print("  " + line)
    return 0 if bool(found) == some else 1


if __name__ == "__main__":
    sys.exit(main())
