"""Parsing speed of our Nix grammar beside tree-sitter's JSON grammar.

Both run in one tree-sitter runtime (the Python binding), interleaved round
by round on the same data: the Nix text for ours, the same data written as
compact JSON (as Nix writes it) for the JSON grammar. Prints the median MB/s
of each over its own text, how many times faster ours reads the same data,
and the nodes per KB of our tree.

    tools/in-env python3 bench/grammar_speed.py [--rounds 9]
"""

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

import tree_sitter
import tree_sitter_json

from codec_vop.nix._cpp import nix_bindings

sys.path[:0] = [str(Path(__file__).resolve().parent), str(Path(__file__).resolve().parents[1] / "tools")]

from checkout import SHARED_DATA, nix_language  # noqa: E402
from gen_data import generate  # noqa: E402


def documents():
    """(name, Nix text, JSON text) for each benchmark document."""
    maintainers = SHARED_DATA / "maintainer-list"
    yield (
        "maintainer-list",
        maintainers.with_suffix(".nix").read_bytes(),
        maintainers.with_suffix(".json").read_bytes(),
    )
    for name, size in (("generated-1MB", 800_000), ("generated-10MB", 8_000_000)):
        data = generate(size)
        compact_json = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
        yield name, nix_bindings.dumps(data).encode(), compact_json.encode()


def seconds(parser: tree_sitter.Parser, text: bytes) -> float:
    """The CPU time of one parse, which other work on a shared machine disturbs less than
    the wall clock; fails on a tree with errors, which would not be a fair figure."""
    start = time.thread_time()
    tree = parser.parse(text)
    elapsed = time.thread_time() - start
    assert not tree.root_node.has_error
    return elapsed


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rounds", type=int, default=9, help="rounds per document (median taken, at least 7)")
    rounds = max(arguments.parse_args().rounds, 7)
    parsers = {
        "ours": tree_sitter.Parser(nix_language()),
        "json": tree_sitter.Parser(tree_sitter.Language(tree_sitter_json.language())),
    }
    print("MB/s: medians over each grammar's own text; speed-up: the JSON grammar's time over ours on the same data")
    print(f"{'document':16} {'nix MB':>6} {'json MB':>7} {'ours':>6} {'json':>6} {'vs json':>7} {'nodes/KB':>8}")
    for name, nix_text, json_text in documents():
        texts = {"ours": nix_text, "json": json_text}
        samples = {grammar: [] for grammar in parsers}
        for _ in range(rounds):
            for grammar, parser in parsers.items():
                samples[grammar].append(seconds(parser, texts[grammar]))
        time_of = {grammar: statistics.median(values) for grammar, values in samples.items()}
        rate = {grammar: len(texts[grammar]) / time_of[grammar] / 1e6 for grammar in parsers}
        nodes = parsers["ours"].parse(nix_text).root_node.descendant_count
        print(
            f"{name:16} {len(nix_text) / 1e6:6.2f} {len(json_text) / 1e6:7.2f}"
            f" {rate['ours']:6.2f} {rate['json']:6.2f} {time_of['json'] / time_of['ours']:7.2f}"
            f" {nodes / (len(nix_text) / 1024):8.1f}"
        )


if __name__ == "__main__":
    main()
