#!/usr/bin/env python3
"""Writes the typed input of one matpow run: the dimension n, the exponent p, then the
n * n elements one per line (uniform in [-1, 1], six decimals), then an empty line for the
final wait for Enter. The same arguments always give the same file.

usage: make_input.py N P OUTPUT [SEED]
"""
import random
import sys


def main() -> int:
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    n, p, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    seed = int(sys.argv[4]) if len(sys.argv) == 5 else 20091027 + n
    uniform = random.Random(seed).uniform
    write_input(output, n, p, (uniform(-1.0, 1.0) for _ in range(n * n)))
    return 0


def write_input(output, n, p, elements):
    """The dimension, the exponent, the elements in six decimals and the empty line."""
    lines = [str(n), str(p)]
    lines.extend("%.6f" % value for value in elements)
    lines.append("")
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
