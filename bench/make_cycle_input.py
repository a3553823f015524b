#!/usr/bin/env python3
"""Writes the typed input of a matpow run whose powers settle into a long cycle: a 64 x 64
0/1 matrix, a nilpotent chain of 30 rows (row i has its one at column i + 1) whose last row
feeds three cycles of 17, 11 and 6 rows (a one at the first column of each), so that the
powers repeat from the 30th on with period lcm(17, 11, 6) = 1122. Every element stays 0, 1
or a small whole number, and the left factor has about one nonzero a row, so each product is
a few thousand terms and the run is all steps and the look for the cycle.

usage: make_cycle_input.py P OUTPUT
"""
import sys

CHAIN = 30
CYCLES = (17, 11, 6)


def matrix():
    n = CHAIN + sum(CYCLES)
    rows = [[0] * n for _ in range(n)]
    for i in range(CHAIN - 1):
        rows[i][i + 1] = 1
    start = CHAIN
    for length in CYCLES:
        rows[CHAIN - 1][start] = 1
        for l in range(length):
            rows[start + l][start + (l + 1) % length] = 1
        start += length
    return rows


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    p, output = int(sys.argv[1]), sys.argv[2]
    rows = matrix()
    lines = [str(len(rows)), str(p)]
    lines.extend("%d" % value for row in rows for value in row)
    lines.append("")
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
