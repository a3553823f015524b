#!/usr/bin/env python3
"""The WebAssembly build with every product shared among the node runner's workers, however
small, against the x86-64 Linux build, on inputs of every kind of product: dense and
sparse (the skipping kernel), one row of a range and many, a power that overflows and one
that meets an infinity times zero, each case's first fault in rows that different workers
form. The same standard output bytes, exit status and masked standard error (both_builds.py).

usage: shared_products.py LINUX_PROGRAM MODULE RUN_WITH

Exits as both_builds.py does."""
import os
import random
import subprocess
import sys
import tempfile

import both_builds

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_INPUT = os.path.join(HERE, "..", "bench", "make_input.py")


def typed(n: int, p: int, element) -> bytes:
    lines = [str(n), str(p)]
    lines += [element(i, j) for i in range(n) for j in range(n)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def ordinary(i: int, j: int) -> str:
    return str(((i * 7 + j * 13) % 23 - 11) / 8)


def sparse(n: int, seed: int):
    rng = random.Random(seed)
    columns = {i: {rng.randrange(n), rng.randrange(n)} for i in range(n)}
    return lambda i, j: "%.3f" % rng.uniform(0.5, 1.5) if j in columns[i] else "0"


def two_faults(i: int, j: int) -> str:
    # An infinity times zero at [3][1], term 9, and an overflow at [37][4], term 20: the
    # later fault earlier in its row, in a range of its own.
    cells = {(3, 9): "1e9999", (9, 1): "0", (37, 20): "1e300", (20, 4): "1e300"}
    return cells.get((i, j), ordinary(i, j) if ordinary(i, j) != "0.0" else "0.5")


def cases(folder: str) -> dict:
    made = {}
    for n, p, mix in ((5, 2, False), (16, 3, False), (33, 5, True), (64, 4, False),
                      (131, 3, True)):
        file = os.path.join(folder, "generated.txt")
        subprocess.run([sys.executable, MAKE_INPUT] + (["--mix"] if mix else []) +
                       [str(n), str(p), file], check=True)
        with open(file, "rb") as f:
            made[f"dense_{n}_to_{p}"] = f.read()
        os.remove(file)
    made["sparse_48_to_9"] = typed(48, 9, sparse(48, 48))
    made["overflow_24_to_6"] = typed(24, 6, lambda i, j: "1e80" if (i + j) % 5 else "-2e80")
    made["first_fault_of_two"] = typed(40, 2, two_faults)
    made["inverse_12_to_minus_3"] = typed(12, -3, lambda i, j: str(12.0 if i == j else (i - j) / 7))
    return made


def main() -> int:
    linux, module, run_with = sys.argv[1:]
    with tempfile.TemporaryDirectory() as folder:
        for name, stdin in cases(folder).items():
            os.mkdir(os.path.join(folder, name))
            with open(os.path.join(folder, name, "stdin"), "wb") as f:
                f.write(stdin)
        sys.argv = [sys.argv[0], linux, module, run_with, folder]
        return both_builds.main()


if __name__ == "__main__":
    sys.exit(main())
