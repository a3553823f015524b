#!/usr/bin/env python3
"""Writes the typed input of a matpow run whose powers settle into a cycle, so that the run
is all power steps and the look for the cycle. Two shapes, 0/1 matrices with about one
nonzero a row:

  chain        64 x 64: a nilpotent chain of 30 rows (row i has its one at column i + 1)
               whose last row feeds three cycles of 17, 11 and 6 rows (a one at the first
               column of each); the powers repeat from the 30th on with period
               lcm(17, 11, 6) = 1122. Its elements stay 0, 1 or a small whole number.
  permutation  200 x 200: a permutation of cycles of 3, 4 and 5, thirteen times over, and
               fixed points; its powers repeat with period 60.

usage: make_cycle_input.py chain|permutation P OUTPUT
"""
import sys

from make_input import write_input


def chain():
    chain_rows, cycles = 30, (17, 11, 6)
    n = chain_rows + sum(cycles)
    rows = [[0] * n for _ in range(n)]
    for i in range(chain_rows - 1):
        rows[i][i + 1] = 1
    start = chain_rows
    for length in cycles:
        rows[chain_rows - 1][start] = 1
        for l in range(length):
            rows[start + l][start + (l + 1) % length] = 1
        start += length
    return rows


def permutation():
    n = 200
    image = list(range(n))
    start = 0
    for length in [3, 4, 5] * 13:
        for l in range(length):
            image[start + l] = start + (l + 1) % length
        start += length
    return [[1 if image[i] == j else 0 for j in range(n)] for i in range(n)]


def main() -> int:
    shapes = {"chain": chain, "permutation": permutation}
    if len(sys.argv) != 4 or sys.argv[1] not in shapes:
        print(__doc__, file=sys.stderr)
        return 2
    rows = shapes[sys.argv[1]]()
    write_input(sys.argv[3], len(rows), int(sys.argv[2]), (v for row in rows for v in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
