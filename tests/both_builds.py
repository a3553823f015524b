#!/usr/bin/env python3
"""Runs the x86-64 Linux build and another build (Windows, ARM64, WebAssembly) on every
golden case's standard input and compares what they do: the same standard output bytes, the
same exit status, and the same standard error once the module name and the offsets and
addresses, which differ between the builds and not in behaviour, are masked. The golden
cases' expected files are not read: this shows the two builds agree on the inputs, whatever
the expectations say.

usage: both_builds.py LINUX_PROGRAM OTHER_PROGRAM RUN_WITH GOLDEN_FOLDER

RUN_WITH starts the other build's program: the script that runs a Windows program under
wine, the one that runs an ARM64 program under qemu, or a WebAssembly module under node.

Exits 0 when the builds agree on every input, 1 when they differ on one, and 77 (which
CTest reports as skipped) when the Linux program has not been built."""
import os
import re
import subprocess
import sys

SKIPPED = 77


def masked(stderr: bytes, program: str) -> bytes:
    module = re.escape(os.fsencode(os.path.basename(program)))
    text = re.sub(rb" in module " + module + rb" at [0-9A-F]{8}\.",
                  b" in module {MODULE} at {OFFSET}.", stderr)
    text = re.sub(rb"in module '" + module + rb"'", b"in module '{MODULE}'", text)
    # A raw address has 16 digits in a 64-bit build and 8 in 32-bit WebAssembly.
    text = re.sub(rb"\b[0-9A-F]{16}\b", b"{ADDRESS}", text)
    return re.sub(rb"(?<=address )[0-9A-F]{8}\b", b"{ADDRESS}", text)


def run(command, stdin: bytes, env):
    return subprocess.run(command, input=stdin, capture_output=True, env=env, timeout=120)


def main() -> int:
    linux, other, run_with, golden = sys.argv[1:]
    if not os.access(linux, os.X_OK):
        print(f"skipped: no Linux build at {linux} (make test builds it)")
        return SKIPPED
    env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    # The runners' own settings (MATPOW_SHARE_EVERY_PRODUCT for the node runner).
    env.update({k: v for k, v in os.environ.items() if k.startswith("MATPOW_")})
    if "WINEPREFIX" in os.environ:
        env["WINEPREFIX"] = os.environ["WINEPREFIX"]
    cases = sorted(c for c in os.listdir(golden) if os.path.isdir(os.path.join(golden, c)))
    differing = []
    for case in cases:
        with open(os.path.join(golden, case, "stdin"), "rb") as f:
            stdin = f.read()
        a, b = run([linux], stdin, env), run([run_with, other], stdin, env)
        problems = []
        if a.stdout != b.stdout:
            at = next((i for i, (x, y) in enumerate(zip(a.stdout, b.stdout)) if x != y),
                      min(len(a.stdout), len(b.stdout)))
            problems.append(f"standard output differs from byte {at}: "
                            f"{a.stdout[at:at + 40]!r} against {b.stdout[at:at + 40]!r}")
        if a.returncode != b.returncode:
            problems.append(f"exit status {a.returncode} against {b.returncode}")
        if masked(a.stderr, linux) != masked(b.stderr, other):
            problems.append(f"standard error {a.stderr!r} against {b.stderr!r}")
        if problems:
            differing.append(case)
            print(f"{case}:")
            for problem in problems:
                print("  " + problem)
    print(f"{len(cases) - len(differing)} of {len(cases)} inputs alike")
    if not cases:
        print("no golden cases found")
        return 1
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
