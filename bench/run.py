"""make bench: the codec beside what users would pick instead.

Everything runs in one process, interleaved round by round, and each figure is
a median. Timings on a shared machine drift, so the verdicts are ratios taken
in the same run. Prints a table and writes the figures to bench/results/.

    tools/in-env python3 bench/run.py [--rounds 7] [--quick]
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import datetime
import gc
import itertools
import json
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import orjson

import codec_vop
from codec_vop import nix
from codec_vop.nix._cpp import nix_bindings as nb

BENCH = Path(__file__).resolve().parent
INSTALLED_LIBS = Path(codec_vop.__file__).resolve().parents[1] / "tesk" / "libs"
sys.path[:0] = [str(BENCH), str(BENCH.parent / "tools")]
from checkout import SHARED_DATA  # noqa: E402
from gen_data import generate  # noqa: E402


class BareParser:
    """Parse and delete, nothing else, through the same tree-sitter runtime
    the module links: the floor of reading with this design."""

    def __init__(self):
        grammar = ctypes.CDLL(str(next(INSTALLED_LIBS.glob("nix_parser*"))))
        grammar.tree_sitter_nix.restype = ctypes.c_void_p
        runtime = ctypes.CDLL(ctypes.util.find_library("tree-sitter"))
        runtime.ts_parser_new.restype = ctypes.c_void_p
        runtime.ts_parser_set_language.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        runtime.ts_parser_parse_string.restype = ctypes.c_void_p
        runtime.ts_parser_parse_string.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint32]
        runtime.ts_tree_delete.argtypes = [ctypes.c_void_p]
        self.runtime = runtime
        self.parser = runtime.ts_parser_new()
        assert runtime.ts_parser_set_language(self.parser, grammar.tree_sitter_nix())

    def parse(self, raw: bytes):
        tree = self.runtime.ts_parser_parse_string(self.parser, None, raw, len(raw))
        self.runtime.ts_tree_delete(tree)


# Calls are repeated until one measurement takes about this long, so that
# small documents are timed over many calls.
MEASUREMENT_SECONDS = 0.02

TARGETS = [
    # (name, numerator, denominator, documents, limit); a negative limit is a
    # lower bound on the ratio, and None marks a figure shown without a target
    ("loads / json.loads", "loads", "json.loads", ["maintainer-list", "generated-1MB", "generated-10MB"], 2.0),
    ("loads / json.loads, per call", "loads", "json.loads", ["small-1.4KB"], 3.0),
    (
        "nix-instantiate + json.loads / loads",
        "nix-instantiate + json.loads",
        "loads",
        ["generated-10MB", "maintainer-list"],
        -3.5,
    ),
    ("loads / loads (tree path)", "loads", "loads (tree path)", ["maintainer-list-gives-up-late"], 1.15),
    # Plain data reads through the direct path, so the tree path's cost on it
    # is shown for reference only.
    ("loads (tree path) / bare parse", "loads (tree path)", "bare parse", ["generated-10MB", "maintainer-list"], None),
    ("dumps / json.dumps(indent=2)", "dumps", "json.dumps indent=2", ["generated-10MB", "maintainer-list"], 1.2),
    ("parse / bare parse", "parse", "bare parse", ["maintainer-list"], 1.2),
    # An edit reparses only what it changed, so it costs a sliver of a parse.
    ("set of one leaf / parse", "set of one leaf", "parse", ["generated-10MB"], 0.01),
    ("1,000 get/set pairs / loads", "1,000 get/set pairs", "loads", ["maintainer-list"], 10.0),
]

# The documents edited: data whose value is a set, from the one-line kind to
# the largest.
EDITED_DOCUMENTS = {"small-1.4KB", "maintainer-list", "generated-1MB", "generated-10MB"}
# Where a script's reads and small changes are timed: a long list of
# records, each changed alone.
GET_SET_DOCUMENT = "maintainer-list"


def documents(quick: bool):
    """(name, Nix text) of each document."""
    yield "small-1.4KB", (SHARED_DATA / "gemset-sass.nix").read_text()
    yield "maintainer-list", (SHARED_DATA / "maintainer-list.nix").read_text()
    # Plain data up to an operator on the last line: the direct path reads
    # all of it before it gives up, and the tree-sitter path reads it again.
    yield "maintainer-list-gives-up-late", (SHARED_DATA / "maintainer-list.nix").read_text() + "// { }\n"
    yield "generated-1MB", nb.dumps(generate(800_000, seed=1))
    if not quick:
        yield "generated-10MB", nb.dumps(generate(8_000_000, seed=2))


def calls_for(function) -> int:
    """How many calls make one measurement of about MEASUREMENT_SECONDS."""
    start = time.perf_counter()
    function()
    once = max(time.perf_counter() - start, 1e-7)
    return max(1, round(MEASUREMENT_SECONDS / once))


def time_per_call(function, calls: int) -> float:
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def middle_leaf(data) -> tuple[tuple, object] | None:
    """The path of a scalar near the middle of `data`, and the scalar; None
    when `data` holds none."""
    if not isinstance(data, (dict, list)):
        return (), data
    keys = list(data) if isinstance(data, dict) else list(range(len(data)))
    middle = len(keys) // 2
    for key in keys[middle:] + keys[:middle]:
        if (found := middle_leaf(data[key])) is not None:
            return (key, *found[0]), found[1]
    return None


def other_value(value):
    """A value of the same kind as `value`, and different."""
    if isinstance(value, bool):
        return not value
    if isinstance(value, (int, float)):
        return value + 1
    if isinstance(value, str):
        return value + "x"
    return 0


def get_set_pairs(document: nix.NixDocument, members: list[str], pairs: int) -> None:
    """Reads random members of the document's set and changes a string of
    each, as a script maintaining the file would; called again, it changes
    them back."""
    for member in random.Random(3).choices(members, k=pairs):
        name, value = next((k, v) for k, v in document.get((member,)).items() if isinstance(v, str))
        document.set((member, name), value[:-1] if value.endswith("x") else value + "x")


def edits(name: str, text: str, data):
    """(name, function) of the editing jobs on one document."""
    yield "parse", lambda: nix.parse(text)
    document = nix.parse(text)
    leaf, value = middle_leaf(data)
    # Alternating, so that every call changes the text.
    values = itertools.cycle([other_value(value), value])
    yield "set of one leaf", lambda: document.set(leaf, next(values))
    if name == GET_SET_DOCUMENT:
        members = [key for key, member in data.items() if any(isinstance(v, str) for v in member.values())]
        edited = nix.parse(text)
        yield "1,000 get/set pairs", lambda: get_set_pairs(edited, members, 1000)


def workloads(name: str, text: str, parser: BareParser, nix_file: Path | None):
    """(name, function) of everything measured on one document."""
    data = nb.loads(text)
    raw = text.encode()

    def loads_through(path):
        nb._set_read_path(path)
        try:
            return nb.loads(text)
        finally:
            nb._set_read_path("auto")

    compact_json = json.dumps(data, ensure_ascii=False)

    yield "loads", lambda: nb.loads(text)
    if data is not None:  # the direct path reads only what is plain data
        yield "loads (direct path)", lambda: loads_through("direct")
    yield "loads (tree path)", lambda: loads_through("tree")
    yield "bare parse", lambda: parser.parse(raw)
    yield "json.loads", lambda: json.loads(compact_json)
    yield "orjson.loads", lambda: orjson.loads(compact_json)
    if nix_file is not None:
        yield (
            "nix-instantiate + json.loads",
            lambda: json.loads(
                subprocess.run(
                    ["nix-instantiate", "--eval", "--strict", "--json", str(nix_file)], check=True, capture_output=True
                ).stdout
            ),
        )
    yield "dumps", lambda: nb.dumps(data)
    yield "json.dumps indent=2", lambda: json.dumps(data, indent=2)
    yield "json.dumps indent=2 non-ascii", lambda: json.dumps(data, indent=2, ensure_ascii=False)
    yield "orjson.dumps indent=2", lambda: orjson.dumps(data, option=orjson.OPT_INDENT_2)
    if name in EDITED_DOCUMENTS:
        yield from edits(name, text, data)


def measure_speed(rounds: int, quick: bool, scratch: Path):
    parser = BareParser()
    with_nix = shutil.which("nix-instantiate") is not None
    results = {}
    for name, text in documents(quick):
        nix_file = None
        if with_nix:
            nix_file = scratch / f"{name}.nix"
            nix_file.write_text(text)
        jobs = list(workloads(name, text, parser, nix_file))
        calls = {job: calls_for(function) for job, function in jobs}
        samples = {job: [] for job, _ in jobs}
        for _ in range(rounds):
            for job, function in jobs:  # round-robin: drift hits every job alike
                gc.collect()
                samples[job].append(time_per_call(function, calls[job]))
        size = len(text.encode())
        results[name] = {
            "bytes": size,
            "seconds": {job: statistics.median(s) for job, s in samples.items()},
        }
        print(f"measured {name} ({size:,} bytes)", file=sys.stderr)
    if with_nix:

        def start_up():
            subprocess.run(["nix-instantiate", "--eval", "--json", "-E", "null"], check=True, capture_output=True)

        startup = [time_per_call(start_up, 1) for _ in range(rounds)]
        results["nix-instantiate start-up"] = {"seconds": statistics.median(startup)}
    return results


# One call's own peak: the kernel's high-water mark of RSS (VmHWM), reset to
# the current RSS right before the call (clear_refs "5"). ru_maxrss would not
# do: it is the peak of the process's whole life, which here includes the
# benchmark process that started the probe (Linux carries the parent's peak
# across the exec of a vforked child) and the reading of the file.
MEMORY_PROBE = r"""
import gc, json, sys

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

def own_size(value):
    size = sys.getsizeof(value)
    if isinstance(value, dict):
        size += sum(own_size(k) + own_size(v) for k, v in value.items())
    elif isinstance(value, list):
        size += sum(own_size(v) for v in value)
    return size

reader, path = sys.argv[1:]
if reader == "loads":
    from codec_vop.nix._cpp import nix_bindings as nb
    read = nb.loads
else:
    read = json.loads
text = open(path, encoding="utf-8").read()
gc.collect()
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
result = read(text)
peak = status("VmHWM")
gc.collect()
after = status("VmRSS")
print(json.dumps({"input": len(text.encode()), "before": before, "after": after,
                  "peak_increase": peak - before, "result": own_size(result)}))
"""


def probe_memory(reader: str, path: Path) -> dict:
    done = subprocess.run([sys.executable, "-c", MEMORY_PROBE, reader, str(path)], capture_output=True, check=True)
    return json.loads(done.stdout)


def measure_memory(scratch: Path):
    """RSS of one loads of the 10 MB document, in a fresh process, beside
    json.loads of the same data as JSON, measured alike: the memory the
    Python objects alone take at the peak."""
    data = generate(8_000_000, seed=2)
    nix_path, json_path = scratch / "memory.nix", scratch / "memory.json"
    nix_path.write_text(nb.dumps(data))
    json_path.write_text(json.dumps(data, ensure_ascii=False))
    figures = probe_memory("loads", nix_path)
    figures["peak_increase_per_input_byte"] = figures["peak_increase"] / figures["input"]
    figures["after_vs_before_plus_result"] = figures["after"] / (figures["before"] + figures["result"])
    baseline = probe_memory("json.loads", json_path)
    figures["json_loads_peak_increase"] = baseline["peak_increase"]
    figures["json_loads_peak_increase_per_nix_byte"] = baseline["peak_increase"] / figures["input"]
    return figures


def shown(ratio: float) -> str:
    """A ratio in seven characters, with its leading digits when it is small."""
    return f"{ratio:7.2f}" if ratio >= 0.1 else f"{ratio:7.1e}"


def report(speed, memory):
    print(f"\n{'document':30} {'job':32} {'MB/s':>9} {'ms/call':>10}")
    for name, figures in speed.items():
        if "bytes" not in figures:
            continue
        for job, seconds in figures["seconds"].items():
            print(f"{name:30} {job:32} {figures['bytes'] / seconds / 1e6:9.1f} {seconds * 1000:10.3f}")
    if "nix-instantiate start-up" in speed:
        print(f"\nnix-instantiate start-up alone: {speed['nix-instantiate start-up']['seconds'] * 1000:.1f} ms")

    verdicts = []
    print(f"\n{'target':38} {'document':30} {'ratio':>7} {'limit':>6}")
    for title, numerator, denominator, names, limit in TARGETS:
        for name in names:
            if name not in speed:
                continue
            seconds = speed[name]["seconds"]
            if numerator not in seconds or denominator not in seconds:
                continue
            ratio = seconds[numerator] / seconds[denominator]
            if limit is None:
                print(f"{title:38} {name:30} {shown(ratio)} {'':>6} (no target)")
                continue
            met = ratio >= -limit if limit < 0 else ratio <= limit
            verdicts.append(met)
            bound = f"≥{-limit:.2f}" if limit < 0 else f"≤{limit:.2f}"
            print(f"{title:38} {name:30} {shown(ratio)} {bound:>6} {'ok' if met else 'MISSED'}")
    if memory:
        per_byte = memory["peak_increase_per_input_byte"]
        kept = memory["after_vs_before_plus_result"]
        verdicts += [per_byte <= 12, kept <= 1.2]
        print(
            f"{'peak RSS increase of loads, B/B':38} {'generated-10MB':30} {per_byte:7.1f} {'≤12':>6} "
            f"{'ok' if per_byte <= 12 else 'MISSED'}"
        )
        print(
            f"{'RSS after / (before + result)':38} {'generated-10MB':30} {kept:7.2f} {'≤1.20':>6} "
            f"{'ok' if kept <= 1.2 else 'MISSED'}"
        )
        print(
            f"{'json.loads peak of the same data, B/B':38} {'generated-10MB':30} "
            f"{memory['json_loads_peak_increase_per_nix_byte']:7.1f}   (per byte of the Nix text, for comparison)"
        )
    return all(verdicts)


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rounds", type=int, default=7, help="rounds per job; the median is taken (at least 7)")
    arguments.add_argument("--quick", action="store_true", help="skip the 10 MB document and the memory probe")
    options = arguments.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        speed = measure_speed(max(options.rounds, 7), options.quick, Path(scratch))
        memory = None if options.quick else measure_memory(Path(scratch))
    all_met = report(speed, memory)

    out = BENCH / "results"
    out.mkdir(exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    (out / f"{stamp}.json").write_text(json.dumps({"speed": speed, "memory": memory}, indent=2))
    print(f"\nfigures written to {out / f'{stamp}.json'}")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
