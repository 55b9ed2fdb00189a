#!/usr/bin/env python3
"""Counts the MIPS instructions of one kind in a binary, read from its disassembly:

  fpu        the FPU's (coprocessor 1), which FPU-less CPUs such as the 24Kc lack
  release-2  those that MIPS32 release 2 added, which release 1 CPUs such as the 4KEc lack

  mips_instructions.py KIND OBJDUMP BINARY [--some]
  mips_instructions.py --self-test

Prints the count and the first of them. Exits 1 when there is one (the binary would die with
"Illegal instruction" where it reaches it on such a CPU), or, with --some, when there is none:
that shows the check still finds them in a binary that has them. The binary is disassembled as
release 2 code whatever its ELF header says, since objdump writes the release 2 instructions of
a file marked release 1 as ".word".
--self-test runs each check on a listing of its own: one line of every instruction form of its
kind, each of which it must find, and instructions that look like them, none of which it may.
"""

import re
import subprocess
import sys

# Loads, stores and moves of the FPU's registers, its branches and conditional moves, and
# every operation on a floating-point format (add.d, c.lt.s, cvt.d.w, trunc.w.d, ...).
FPU = re.compile(r"^((l|s)(w|d|wx|dx|ux)c1|[mc][ft]h?c1|bc1\w*|mov[ft](\.\w+)?|\S+\.(s|d|w|l|ps))$")
# Release 2's bit-field, byte-swap, sign-extend and rotate instructions, its interrupt, shadow
# register, cache, hazard barrier and pause instructions, and RDHWR.
RELEASE_2 = re.compile(r"^(ext|ins|seb|seh|wsbh|rotrv?|rorv?|di|ei|rdpgpr|wrpgpr|synci|"
                       r"jalr\.hb|jr\.hb|ehb|pause|rdhwr)$")
# One RDHWR is the release 1 CPUs' too: reading the thread pointer (hardware register 29) into
# v1, which Linux emulates on every CPU that lacks it, for the C libraries' thread-local
# storage. musl reads errno's place so.
KERNEL_EMULATED = ("rdhwr", "v1,$29")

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
FPU_LOOK_ALIKES = ["lw v0,0(sp)", "sw v0,4(sp)", "lwl v0,0(a0)", "lwr v0,3(a0)", "ll v0,0(a0)",
                   "sc v0,0(a0)", "mfhi v0", "mflo v0", "mthi v0", "mtlo v0", "mfc0 v0,$12",
                   "mtc0 v0,$12", "movz v0,v1,a0", "movn v0,v1,a0", "move v0,v1",
                   "add v0,v1,a0", "addu v0,v1,a0", "addiu sp,sp,-32", "mul v0,v1,a0",
                   "bc0f 400100", "bal 400100", "b 400100", "beqz v0,400100", "lui v0,0x41",
                   "ext v0,v1,0x0,0x8", "ins v0,v1,0x0,0x8", "seb v0,v1", "wsbh v0,v1",
                   "cache 0x14,0(a0)", "sync", "syscall", "teq zero,zero,0x7", "nop"]
RELEASE_2_FORMS = ["ext v0,v1,0x0,0x8", "ins v0,v1,0x8,0x8", "seb v0,v1", "seh v0,v1",
                   "wsbh v0,v1", "rotr v0,v1,0x8", "rotrv v0,v1,a0", "ror v0,v1,0x8",
                   "rorv v0,v1,a0", "di", "ei v0", "rdpgpr v0,v1", "wrpgpr v0,v1",
                   "synci 0(a0)", "jalr.hb t9", "jr.hb ra", "ehb", "pause", "rdhwr v0,$29",
                   "rdhwr v1,$2", "rdhwr a0,$29"]
# Release 1 instructions with the same letters: none of them release 2's.
RELEASE_2_LOOK_ALIKES = ["rdhwr v1,$29", "sb v0,0(a0)", "sh v0,0(a0)", "sll v0,v1,0x8",
                         "srl v0,v1,0x8", "sra v0,v1,0x8", "sllv v0,v1,a0", "srlv v0,v1,a0",
                         "srav v0,v1,a0", "lb v0,0(a0)", "lh v0,0(a0)", "lbu v0,0(a0)",
                         "jr ra", "jalr t9", "eret", "ssnop", "nop", "sync", "cache 0x14,0(a0)",
                         "clz v0,v1", "clo v0,v1", "madd v0,v1", "msub v0,v1", "mul v0,v1,a0",
                         "movz v0,v1,a0", "mfc0 v0,$12", "teq zero,zero,0x7", "sltiu v0,v1,1",
                         "seq v0,v1,a0", "sne v0,v1,a0", "ori v0,v1,0x1", "xori v0,v1,0x1"]


def instruction(line):
    """The mnemonic and the operands of a listing's instruction line, or None."""
    fields = line.split("\t")
    if len(fields) >= 2 and fields[0].strip().endswith(":"):
        return fields[1].strip(), (fields[2].strip() if len(fields) > 2 else "")
    return None


def fpu(mnemonic, operands):
    return bool(FPU.match(mnemonic))


def release_2(mnemonic, operands):
    return bool(RELEASE_2.match(mnemonic)) and (mnemonic, operands) != KERNEL_EMULATED


KINDS = {"fpu": (fpu, "FPU", FPU_FORMS, FPU_LOOK_ALIKES),
         "release-2": (release_2, "release 2", RELEASE_2_FORMS, RELEASE_2_LOOK_ALIKES)}


def found_lines(kind, listing):
    """The lines of an objdump listing that hold an instruction of KIND."""
    test = KINDS[kind][0]
    return [line.strip() for line in listing.splitlines()
            if instruction(line) and test(*instruction(line))]


def self_test():
    def listing(forms):
        return "".join("  %x:\t%s\n" % (0x400000 + 4 * i, form.replace(" ", "\t", 1))
                       for i, form in enumerate(forms))
    failed = False
    for kind, (_, name, forms, look_alikes) in KINDS.items():
        missed = [form for form in forms if not found_lines(kind, listing([form]))]
        mistaken = found_lines(kind, listing(look_alikes))
        for form in missed:
            print("not found: " + form)
        for line in mistaken:
            print("taken for %s: %s" % (name, line))
        print("%d %s forms found of %d, %d look-alikes taken for them" % (
            len(forms) - len(missed), name, len(forms), len(mistaken)))
        failed = failed or bool(missed or mistaken)
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    kind, objdump, binary = sys.argv[1:4]
    some = sys.argv[4:] == ["--some"]
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-m", "mips:isa32r2", binary],
                             check=True, capture_output=True, text=True).stdout
    found = found_lines(kind, listing)
    print("%d %s instructions in %s" % (len(found), KINDS[kind][1], binary))
    for line in found[:10]:
        print("  " + line)
    return 0 if bool(found) == some else 1


if __name__ == "__main__":
    sys.exit(main())
