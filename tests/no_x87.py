#!/usr/bin/env python3
"""Checks that a build with the extended format in software runs no x87 instruction of its
own: every function of the program (those of namespace matpow, and main) is disassembled, and
any x87 instruction in one is printed with the function that holds it.

    no_x87.py OBJDUMP PROGRAM

Every x87 mnemonic begins with "f" (fld, fstp, fmul, faddp, fnstsw, fldcw, fistp, ...), and no
other x86-64 one that a compiler emits does, so the mnemonic's first letter tells. The runtime
libraries linked in are not the program's and are not looked at. Exits 1 on a find, 77 when
the disassembler is missing."""
import re
import shutil
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t((?:(?:rep[a-z]*|lock|data16|notrack|bnd|cs|ds) )*)([a-z][a-z0-9.]*)")


def own(name: str) -> bool:
    return name == "main" or name.startswith("matpow::") or " matpow::" in name


def main() -> int:
    objdump, program = sys.argv[1], sys.argv[2]
    if shutil.which(objdump) is None:
        print(f"skipped: {objdump} is not installed")
        return 77
    listing = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", program],
                             capture_output=True, text=True, check=True).stdout
    function = None
    functions = 0
    finds = []
    for line in listing.splitlines():
        match = FUNCTION.match(line)
        if match:
            function = match.group(1)
            functions += own(function)
            continue
        if function is None or not own(function):
            continue
        match = INSTRUCTION.match(line)
        if match and match.group(2).startswith("f"):
            finds.append(f"{function}: {line.strip()}")
    if functions == 0:
        print("no function of the program found: is the program built with symbols?")
        return 1
    for find in finds[:40]:
        print(find)
    print(f"{functions} functions of the program, {len(finds)} x87 instructions")
    return 1 if finds else 0


if __name__ == "__main__":
    sys.exit(main())
