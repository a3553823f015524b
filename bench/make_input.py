#!/usr/bin/env python3
"""Writes the typed input of one matpow run: the dimension n, the exponent p, then the
n * n elements one per line, then an empty line for the final wait for Enter. The same
arguments always give the same file.

The elements are of one shape, six decimals uniform in [-1, 1], or with --mix of the
shapes people type, each element's shape drawn in equal parts:
  whole numbers up to +-100                 -17
  two decimals up to +-50                   23.75
  six decimals below one                    -0.798472
  ten decimals up to +-10                   3.1415926536
  an exponent form, four decimals           -3.1416e+04
  three decimals from 0.001 to 100,000      2718.282

usage: make_input.py [--mix] N P OUTPUT [SEED]
"""
import math
import random
import sys


def six_decimals(rng: random.Random) -> str:
    return "%.6f" % rng.uniform(-1.0, 1.0)


def whole(rng: random.Random) -> str:
    return "%d" % rng.randint(-100, 100)


def two_decimals(rng: random.Random) -> str:
    return "%.2f" % rng.uniform(-50.0, 50.0)


def ten_decimals(rng: random.Random) -> str:
    return "%.10f" % rng.uniform(-10.0, 10.0)


def exponent_form(rng: random.Random) -> str:
    return "%.4e" % (rng.choice((-1, 1)) * rng.uniform(1.0, 10.0) * 10.0 ** rng.randint(-5, 5))


def three_decimals(rng: random.Random) -> str:
    # Spread evenly over the magnitudes, not over the values, which would be nearly all
    # above 1000.
    return "%.3f" % math.exp(rng.uniform(math.log(0.001), math.log(100000.0)))


MIX = (whole, two_decimals, six_decimals, ten_decimals, exponent_form, three_decimals)


def main() -> int:
    args = sys.argv[1:]
    mix = bool(args) and args[0] == "--mix"
    if mix:
        args = args[1:]
    if len(args) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    n, p, output = int(args[0]), int(args[1]), args[2]
    seed = int(args[3]) if len(args) == 4 else 20091027 + n
    rng = random.Random(seed)
    shape = (lambda: rng.choice(MIX)(rng)) if mix else (lambda: six_decimals(rng))
    write_texts(output, n, p, (shape() for _ in range(n * n)))
    return 0


def write_input(output, n, p, elements):
    """The dimension, the exponent, the elements in six decimals and the empty line."""
    write_texts(output, n, p, ("%.6f" % value for value in elements))


def write_texts(output, n, p, texts):
    """The dimension, the exponent, the elements as the texts given and the empty line."""
    lines = [str(n), str(p)]
    lines.extend(texts)
    lines.append("")
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
