#!/usr/bin/env python3
"""Each failure point of the program shows one offset in its report, however it is reached.

A product's fault is raised by the product step's store, whichever path formed the power: the
local arrays of the small dimensions or the matrices, the dense or the skipping kernels, one
worker or all, the first product or a later one. Each product fault kind is reached all those
ways here, and every run of a kind must name the same offset, on two runs of each input. The
program's other failure points are each reached two ways too (an element entered at another
place, the other check of a size, another loop of the inverse), and the checks of different
statements, such as the dimension's and the exponent's, must name different offsets.

usage: failure_offsets.py [--run-with WRAPPER] PROGRAM
(WRAPPER starts the program: the script that runs a Windows program under wine, or the one
that runs an ARM64 program under qemu; the processors are limited by taskset, whose affinity
the program sees under wine and qemu as well.)

Exits 0 when every point keeps its one offset, 1 otherwise."""
import os
import re
import shutil
import subprocess
import sys

REPORT = re.compile(rb"\AException (\w+) in module \S+ at ([0-9A-F]{8})\.\r\n")


def dialogue(n, p, elements):
    """The typed lines of a run: dimension, exponent, elements row by row, the Enter."""
    return ("\r\n".join([str(n), str(p)] + elements + [""]) + "\r\n").encode()


def with_corner(n, corner, rest, diagonal):
    """n x n elements: `corner` (a dict {(i, j): text}) over `diagonal` on the diagonal and
    `rest` elsewhere."""
    elements = [[diagonal if i == j else rest for j in range(n)] for i in range(n)]
    for (i, j), text in corner.items():
        elements[i][j] = text
    return [text for row in elements for text in row]


def product_cases():
    """(kind, description, standard input) for each way of reaching a product fault."""
    cases = []
    for n in (1, 4, 5, 64, 300):
        for dense in (True, False):
            if n == 1 and not dense:
                continue  # one element: no zeros to skip
            rest = "1" if dense else "0"
            shape = "dense" if dense else "sparse"
            # 1e200 squared leaves the double range in the first product; 1e120 in the
            # second, its square 1e240 still fitting.
            for p, big in ((2, "1e200"), (3, "1e120")):
                cases.append(("EOverflow", f"n={n} {shape} p={p}",
                              dialogue(n, p, with_corner(n, {(0, 0): big}, rest, "1"))))
            if n == 1:
                continue  # a single element's powers never meet an invalid operation
            # An infinity times zero in the first product.
            first = {(0, 0): "1e9999", (0, 1): "0", (1, 0): "1"}
            cases.append(("EInvalidOp", f"n={n} {shape} p=2",
                          dialogue(n, 2, with_corner(n, first, rest, "1"))))
            # [[inf, 1], [-1, 1]] in the corner: the square is [[inf, inf], [-inf, e]] and
            # the cube's first element inf - inf. The dense matrix's other elements are small
            # enough to change none of that.
            later = {(0, 0): "1e9999", (0, 1): "1", (1, 0): "-1", (1, 1): "1"}
            small = "1e-100" if dense else "0"
            cases.append(("EInvalidOp", f"n={n} {shape} p=3",
                          dialogue(n, 3, with_corner(n, later, small, "1"))))
    return cases


# The program's other failure points, each with the inputs that reach it, two ways where the
# program has them (kind, inputs).
OTHER_POINTS = {
    "array sizing": ("ERangeError", [b"-1\r\n2\r\n", b"268435455\r\n2\r\n"]),
    "store of an entered element": (
        "EOverflow", [dialogue(1, 2, ["1e309"]), dialogue(2, 2, ["1", "1", "1", "1e309"])]),
    "powers of ten": (
        "EOverflow", [dialogue(1, 2, ["2e4932"]), dialogue(2, 2, ["1", "1", "1e4933"])]),
    "inverse's division by zero": (
        "EZeroDivide", [dialogue(2, -1, ["1", "2", "2", "4"]), dialogue(5, -1, ["0"] * 25)]),
    # Its result rows and its work rows.
    "inverse's store, overflow": (
        "EOverflow", [dialogue(1, -1, ["1e-320"]), dialogue(2, -1, ["1e-320", "1", "0", "1"])]),
    "inverse's store, invalid operation": (
        "EInvalidOp", [dialogue(2, -1, ["1", "1e9999", "1", "1e9999"])]),
    # Refused for all the blocks at once, before the first is taken.
    "memory allocator": ("EOutOfMemory", [b"100000\r\n2\r\n"]),
    # A malformed number, and one after an empty line.
    "check after the dimension": ("EInOutError", [b"x\r\n", b"\r\n-\r\n"]),
    "check after the exponent": ("EInOutError", [b"1\r\nx\r\n", b"1\r\n\r\n-\r\n"]),
    "check after an element": (
        "EInOutError", [b"2\r\n2\r\nx\r\n", b"2\r\n2\r\n1\r\n1\r\n1\r\nx\r\n"]),
}


class Runner:
    def __init__(self, program, wrapper):
        self.program = program
        self.wrapper = wrapper
        self.env = {"LC_ALL": "C", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if "WINEPREFIX" in os.environ:
            self.env["WINEPREFIX"] = os.environ["WINEPREFIX"]

    def report(self, stdin, one_worker):
        """The kind and the offset of the run's report, or None and what went wrong."""
        command = ([self.wrapper] if self.wrapper else []) + [self.program]
        if one_worker:
            command = ["taskset", "-c", "0"] + command
        run = subprocess.run(command, input=stdin, capture_output=True, env=self.env,
                             timeout=300)
        found = REPORT.match(run.stderr)
        if run.returncode != 1 or not found:
            return None, f"status {run.returncode}, standard error {run.stderr[:120]!r}"
        return (found.group(1).decode(), found.group(2).decode()), None


def main():
    args = sys.argv[1:]
    wrapper = None
    if args[0] == "--run-with":
        wrapper, args = args[1], args[2:]
    (program,) = args
    if shutil.which("taskset") is None:
        print("taskset is missing: the runs on one processor need it")
        return 1
    runner = Runner(program, wrapper)
    problems = []
    offsets = {}  # failure point -> {offset: [the runs that named it]}

    def reach(point, kind, description, stdin, one_worker):
        got, problem = runner.report(stdin, one_worker)
        if problem:
            problems.append(f"{point}, {description}: {problem}")
        elif got[0] != kind:
            problems.append(f"{point}, {description}: {got[0]} instead of {kind}")
        else:
            offsets.setdefault(point, {}).setdefault(got[1], []).append(description)

    for attempt in ("first run", "second run"):
        for kind, description, stdin in product_cases():
            for one_worker in (False, True):
                workers = "one worker" if one_worker else "all workers"
                reach(f"product step, {kind}", kind, f"{description}, {workers}, {attempt}",
                      stdin, one_worker)
        for point, (kind, inputs) in OTHER_POINTS.items():
            for number, stdin in enumerate(inputs, 1):
                reach(point, kind, f"input {number}, {attempt}", stdin, False)

    for point, seen in offsets.items():
        if len(seen) != 1:
            problems.append(f"{point}: {len(seen)} offsets")
            for offset, runs in seen.items():
                problems.append(f"  {offset}: {', '.join(runs[:4])}{' ...' if len(runs) > 4 else ''}")
    owners = {}
    for point, seen in offsets.items():
        for offset in seen:
            owners.setdefault(offset, []).append(point)
    for offset, points in owners.items():
        if len(points) > 1:
            problems.append(f"{offset} stands for several points: {', '.join(points)}")

    for point, seen in offsets.items():
        print(f"{point}: {' '.join(seen)}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
