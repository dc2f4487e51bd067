"""How often the reader's syntax errors agree with real Nix's, on valid
documents broken by one edit each (see broken_copies.py): the real data files
beside the checkout, generated documents, the examples of the grammar's
corpus and the texts of its conformance tests.

    tools/in-env python3 tools/syntax_error_agreement.py [--show N]

For the copies both refuse: the share at Nix's line and column, naming the
same unexpected token, both; and, where Nix names what it expected, the share
where the reader names something and where it names the same set. Errors
before the edit are counted over every copy the reader refuses; they must be
none.
"""

from __future__ import annotations

import argparse
import json
import re
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import tree_sitter
from broken_copies import CHECKOUT, broken_copies, earliest_fair_error, generated_documents
from checkout import NON_SYNTAX_ERRORS, SHARED_DATA, nix_language, nix_parse

from codec_vop.nix._cpp import nix_bindings as nb

NIX_ERROR = re.compile(r"error: (?:syntax error, )?(.*?)\n\s*at «stdin»:(\d+):(\d+):", re.S)


@dataclass(frozen=True)
class Report:
    """An error as line, byte column, the unexpected token and the expected ones."""

    line: int
    column: int
    unexpected: str
    expected: frozenset[str]


def split_description(description: str) -> tuple[str, frozenset[str]]:
    """The unexpected token and the expected ones of "unexpected X, expecting Y or Z"."""
    unexpected, _, expecting = description.removeprefix("unexpected ").partition(", expecting ")
    return unexpected, frozenset(expecting.split(" or ")) if expecting else frozenset()


def nix_report(text: str) -> Report | None:
    """Nix's error for `text`, or None when Nix parses it (or fails it only on
    a check beyond syntax)."""
    message = nix_parse(text).stderr.decode(errors="replace")
    found = NIX_ERROR.search(message)
    if not found or any(error in message for error in NON_SYNTAX_ERRORS):
        return None
    return Report(int(found[2]), int(found[3]), *split_description(found[1]))


def nix_reports(texts: list[str]) -> list[Report | None]:
    """Nix's errors for `texts`, kept in build/ between runs (Nix's parser
    does not change under us, and asking it is most of the time taken)."""
    cache_path = CHECKOUT / "build" / "syntax_error_agreement.nix.json"
    cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
    missing = [text for text in dict.fromkeys(texts) if text not in cache]
    with ThreadPoolExecutor(max_workers=4) as pool:
        for text, report in zip(missing, pool.map(nix_report, missing), strict=True):
            cache[text] = report and [report.line, report.column, report.unexpected, sorted(report.expected)]
    cache_path.parent.mkdir(exist_ok=True)
    cache_path.write_text(json.dumps(cache))
    return [cache[text] and Report(*cache[text][:3], frozenset(cache[text][3])) for text in texts]


def our_report(text: str) -> tuple[Report, int] | None:
    """The reader's error for `text` and its byte offset, or None when it reads it."""
    try:
        nb.loads(text)
    except nb.NixSyntaxError as error:
        source = text.encode()
        column = error.pos - max(source.rfind(b"\n", 0, error.pos), source.rfind(b"\r", 0, error.pos))
        description = error.msg.partition("): ")[2]
        return Report(error.lineno, column, *split_description(description)), error.pos
    except Exception:  # an error about a value (a number out of range, say), not about syntax
        return None
    return None


def corpus_examples() -> list[str]:
    """The examples of the grammar's corpus, errors left out."""
    examples = []
    for path in sorted((CHECKOUT / "tesk" / "grammar" / "nix" / "test" / "corpus").glob("*.txt")):
        for case in re.split(r"^={3,}\n.*?\n={3,}\n", path.read_text(), flags=re.M | re.S)[1:]:
            source = case.split("\n---")[0].strip("\n")
            if "ERROR" not in case and "MISSING" not in case and source:
                examples.append(source + "\n")
    return examples


def conformance_texts() -> list[str]:
    """The texts of the grammar's conformance tests (some are not Nix: the
    caller keeps those that parse)."""
    sys.path.insert(0, str(CHECKOUT / "tests" / "python"))
    from test_grammar_conformance import ALL_TEXTS

    return [text for text in ALL_TEXTS if isinstance(text, str) and text.strip()]


def documents() -> list[tuple[str, str, int]]:
    """(origin, text, copies to make) for every document."""
    data = [(path.name, path.read_text(), 300) for path in sorted(SHARED_DATA.glob("*.nix"))]
    generated = [(f"generated-{i}", text, 12) for i, text in enumerate(generated_documents(120, seed=21))]
    corpus = [(f"corpus-{i}", text, 6) for i, text in enumerate(corpus_examples())]
    conformance = [(f"conformance-{i}", text, 3) for i, text in enumerate(conformance_texts())]
    return data + generated + corpus + conformance


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--show", type=int, default=0, help="print up to N disagreements of each kind")
    show = parser.parse_args().show

    ts_parser = tree_sitter.Parser(nix_language())
    copies = []
    for seed, (origin, text, count) in enumerate(documents()):
        tree = ts_parser.parse(text.encode())
        if tree.root_node.has_error:
            continue
        for copy in broken_copies(text, count, seed):
            fair = earliest_fair_error(tree, ts_parser.parse(copy.text.encode()), copy.at)
            copies.append((origin, copy, fair))
    nix = nix_reports([copy.text for _, copy, _ in copies])

    counts = Counter()
    expectations = Counter()
    shown = 0
    for (origin, copy, fair), theirs in zip(copies, nix, strict=True):
        ours = our_report(copy.text)
        if ours is not None and ours[1] < fair:
            counts["before the edit"] += 1
            print(f"--- before the edit: {origin} {copy.kind} at byte {copy.at}: {copy.text!r}\n  us:  {ours[0]}")
        if theirs is None or ours is None:
            verdict = "only Nix refuses" if ours is None and theirs else "only we refuse" if ours else "both read"
            counts[verdict] += 1
            if verdict.startswith("only") and shown < show:
                shown += 1
                print(f"--- {verdict}: {origin} {copy.kind} at byte {copy.at}\n  nix: {theirs}\n  us:  {ours}")
            continue
        ours = ours[0]
        counts["both refuse"] += 1
        place = (ours.line, ours.column) == (theirs.line, theirs.column)
        token = ours.unexpected == theirs.unexpected
        counts["place"] += place
        counts["token"] += token
        counts["place and token"] += place and token
        if theirs.expected:
            counts["Nix expects"] += 1
            counts["we expect"] += bool(ours.expected)
            counts["same expected"] += ours.expected == theirs.expected
        if not (place and token) and shown < show:
            shown += 1
            print(f"--- {origin} {copy.kind} at byte {copy.at}\n  nix: {theirs}\n  us:  {ours}")
        if place and token and ours.expected != theirs.expected:
            expectations[tuple(sorted(theirs.expected)), tuple(sorted(ours.expected))] += 1

    for (theirs, ours), count in expectations.most_common(show):
        print(f"{count:5} Nix expects {' or '.join(theirs) or '-'}; we {' or '.join(ours) or '-'}")
    both, expects = counts["both refuse"], counts["Nix expects"]
    print(
        f"copies: {len(copies)}; both refuse {both}, only Nix {counts['only Nix refuses']}, "
        f"only we {counts['only we refuse']}, both read {counts['both read']}"
    )
    for key in ["place", "token", "place and token"]:
        print(f"{key}: {counts[key]}/{both} = {100 * counts[key] / both:.1f} %")
    print(f"before the edit: {counts['before the edit']}")
    for key in ["we expect", "same expected"]:
        print(f"{key}: {counts[key]}/{expects} = {100 * counts[key] / expects:.1f} % of those where Nix expects")
    return 0


if __name__ == "__main__":
    sys.exit(main())
