"""Incremental reparsing: what a one-character edit inside a string costs
beside a fresh parse, for our grammar and tree-sitter's JSON grammar on the
same data.

Each edit adds a character to a string at 1 %, 50 % and 99 % of the text; the
old tree is edited and handed to the parser. Trees are freed outside the
timed region: freeing a large tree costs as much as a good part of a parse.

    tools/in-env python3 bench/incremental.py [--quick] [--rounds 3]
"""

import argparse
import json
import re
import statistics
import sys
import time
from pathlib import Path

import tree_sitter
import tree_sitter_json

from codec_vop.nix._cpp import nix_bindings

sys.path[:0] = [str(Path(__file__).resolve().parent), str(Path(__file__).resolve().parents[1] / "tools")]

from checkout import nix_language  # noqa: E402
from gen_data import generate  # noqa: E402

PLACES = (0.01, 0.5, 0.99)


def documents(quick):
    """(name, data): a package set, and one flat set of many small bindings,
    where the work left is one step per sibling of the edited binding."""
    yield "generated-1MB" if quick else "generated-10MB", generate(800_000 if quick else 8_000_000, seed=2)
    yield "flat-16k", {f"k{i}": f"x{i}" for i in range(16_000)}


def timed(job, *arguments):
    """What `job(*arguments)` returns and the seconds it took."""
    start = time.perf_counter()
    result = job(*arguments)
    return result, time.perf_counter() - start


def point(text, at):
    row = text.count(b"\n", 0, at)
    return row, at - text.rfind(b"\n", 0, at) - 1


def edit_costs(parser, text, rounds):
    """Median seconds of a fresh parse, and of a reparse after an edit at each place."""
    fresh = []
    for _ in range(rounds):
        tree, seconds = timed(parser.parse, text)
        fresh.append(seconds)
        del tree
    base = parser.parse(text)
    strings = [m.start() + 1 for m in re.finditer(rb'"[a-zA-Z]', text)]
    costs = []
    for place in PLACES:
        at = strings[int(len(strings) * place)]
        new = text[:at] + b"Z" + text[at:]
        seconds = []
        for _ in range(rounds):
            old = base.copy()
            old.edit(at, at, at + 1, point(text, at), point(text, at), point(new, at + 1))
            tree, spent = timed(parser.parse, new, old)
            seconds.append(spent)
            del tree, old
        costs.append(statistics.median(seconds))
    return statistics.median(fresh), costs


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--quick", action="store_true", help="a 1 MB package set instead of 10 MB")
    arguments.add_argument("--rounds", type=int, default=3)
    options = arguments.parse_args()
    parsers = {
        "nix": tree_sitter.Parser(nix_language()),
        "json": tree_sitter.Parser(tree_sitter.Language(tree_sitter_json.language())),
    }
    places = "".join(f"{f'edit at {p:.0%}':>20}" for p in PLACES)
    print(f"{'document':16} {'grammar':8} {'MB':>6} {'fresh ms':>9}{places}")
    for name, data in documents(options.quick):
        texts = {"nix": nix_bindings.dumps(data).encode(), "json": json.dumps(data, indent=1).encode()}
        for grammar, text in texts.items():
            fresh, costs = edit_costs(parsers[grammar], text, options.rounds)
            cells = "".join(f"{c * 1e3:9.1f} ms ({c / fresh:6.4f})" for c in costs)
            print(f"{name:16} {grammar:8} {len(text) / 1e6:6.2f} {fresh * 1e3:9.1f}{cells}")


if __name__ == "__main__":
    main()
