#!/usr/bin/env python3
"""Runs the real binary on one golden case: a folder with the standard input bytes (stdin),
the expected standard output bytes (stdout), the expected standard error (stderr) and the
exit status (status).

In the expected standard error, {OFFSET} stands for the 8 hexadecimal digits of a failure
offset and {ADDRESS} for the 16 digits of a raw address: they depend on the build, not on the
behaviour. The module is named matpow there; a program file of another name (matpow.exe) is
expected to name itself instead. With --update the files are written from the program's output
instead.

usage: golden.py [--update] [--run-with WRAPPER] BINARY CASE
(WRAPPER starts the binary, such as the script that runs a Windows program under wine.)
"""
import os
import re
import subprocess
import sys


def pattern(expected: bytes) -> re.Pattern:
    parts = re.split(rb"(\{OFFSET\}|\{ADDRESS\})", expected)
    regex = b""
    for part in parts:
        if part == b"{OFFSET}":
            regex += rb"[0-9A-F]{8}"
        elif part == b"{ADDRESS}":
            regex += rb"[0-9A-F]{16}"
        else:
            regex += re.escape(part)
    return re.compile(regex, re.S)


def main() -> int:
    args = sys.argv[1:]
    update = "--update" in args
    args = [a for a in args if a != "--update"]
    wrapper = []
    if args[0] == "--run-with":
        wrapper = [args[1]]
        args = args[2:]
    binary, case = args
    module = os.path.basename(binary).encode()
    with open(os.path.join(case, "stdin"), "rb") as f:
        stdin = f.read()
    env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    for key in ("WINEPREFIX",):
        if key in os.environ:
            env[key] = os.environ[key]
    run = subprocess.run(wrapper + [binary], input=stdin, capture_output=True, env=env,
                         timeout=120)
    if update:
        with open(os.path.join(case, "stdout"), "wb") as f:
            f.write(run.stdout)
        err = re.sub(rb" at [0-9A-F]{8}\.\r\n", b" at {OFFSET}.\r\n", run.stderr)
        err = re.sub(rb"[0-9A-F]{16}", b"{ADDRESS}", err)
        with open(os.path.join(case, "stderr"), "wb") as f:
            f.write(err)
        with open(os.path.join(case, "status"), "w") as f:
            f.write(f"{run.returncode}\n")
        return 0
    with open(os.path.join(case, "stdout"), "rb") as f:
        want_out = f.read()
    with open(os.path.join(case, "stderr"), "rb") as f:
        want_err = f.read().replace(b" in module matpow at ", b" in module " + module + b" at ")
    with open(os.path.join(case, "status")) as f:
        want_status = int(f.read())
    ok = True
    if run.stdout != want_out:
        ok = False
        print("standard output differs")
        print("  expected:", want_out[-400:])
        print("  got:     ", run.stdout[-400:])
    if not pattern(want_err).fullmatch(run.stderr):
        ok = False
        print("standard error differs")
        print("  expected:", want_err)
        print("  got:     ", run.stderr)
    if run.returncode != want_status:
        ok = False
        print(f"exit status {run.returncode}, expected {want_status}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
