"""CPU time of the parse of hostile inputs at 5 and 20 KB: runs of name
characters that a `/` or `:` further on could make a path or a URI.

    tools/in-env python3 bench/hostile_inputs.py

The growth from 5 to 20 KB is checked by tests/python/test_linear_time.py;
this prints the absolute times, the business of benchmarks.
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))

import tree_sitter  # noqa: E402
from checkout import nix_language  # noqa: E402

FAMILIES = {
    "-----…1": ("", "-", "1"),
    "a.a.a…": ("", "a.", "a"),
    "1+1+1…": ("", "1+", "1"),
    "[ 1.1.1… ]": ("[ ", "1.", "1 ]"),
    "a+a+a…": ("", "a+", "a"),
    "-----…/": ("", "-", "/"),
    "1+…a:b (250)": ("", "1+" * 124 + "a:b ", "1"),
}
ROUNDS = 7


def cpu_ms(parser: tree_sitter.Parser, source: bytes) -> float:
    """The least CPU time of several parses, in milliseconds."""
    times = []
    for _ in range(ROUNDS):
        start = time.thread_time()
        parser.parse(source)
        times.append(time.thread_time() - start)
    return min(times) * 1000


def main() -> None:
    parser = tree_sitter.Parser(nix_language())
    print(f"{'input':<14} {'5 KB ms':>9} {'20 KB ms':>9} {'growth':>7}")
    for name, (head, unit, tail) in FAMILIES.items():
        small, large = (
            (head + unit * ((size - len(head) - len(tail)) // len(unit)) + tail).encode() for size in (5_000, 20_000)
        )
        a, b = cpu_ms(parser, small), cpu_ms(parser, large)
        print(f"{name:<14} {a:>9.1f} {b:>9.1f} {b / a:>7.1f}")


if __name__ == "__main__":
    main()
