"""make bench: the codec beside what users would pick instead.

One way of measuring throughout: everything runs in one process with the
garbage collector off while timing; the contenders on a document take turns
measurement by measurement, in an order shuffled every round, after a warm-up
call each; a measurement is one call, or on a small document as many calls
as take about 30 ms; each figure is the median of at least 7 measurements.
Timings on a shared machine drift, so the verdicts are ratios of two jobs
taken round by round in the same run. Prints the tables, exits non-zero
naming every target missed, and writes the figures to bench/results/.

    tools/in-env python3 bench/run.py [--rounds 7] [--quick]
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import dataclasses
import datetime
import gc
import itertools
import json
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Iterator
from pathlib import Path

import orjson

import codec_vop
from codec_vop import nix
from codec_vop.nix._cpp import nix_bindings as nb

BENCH = Path(__file__).resolve().parent
INSTALLED_LIBS = Path(codec_vop.__file__).resolve().parents[1] / "tesk" / "libs"
sys.path[:0] = [str(BENCH), str(BENCH.parent / "tools")]
import gen_data  # noqa: E402
from checkout import SHARED_DATA  # noqa: E402


class BareParser:
    """Parse and delete, nothing else, through the same tree-sitter runtime
    the module links: the floor of reading with this design."""

    def __init__(self) -> None:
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

    def parse(self, raw: bytes) -> None:
        tree = self.runtime.ts_parser_parse_string(self.parser, None, raw, len(raw))
        self.runtime.ts_tree_delete(tree)


# A measurement of a fast call repeats it until it takes about this long.
MEASUREMENT_SECONDS = 0.03


@dataclasses.dataclass
class Target:
    """A verdict on a ratio of two jobs' medians on each of `documents`, or,
    with no denominator, on one job's median in seconds. A limit above 0 is
    an upper bound, below 0 a lower bound on the ratio."""

    title: str
    numerator: str
    denominator: str | None
    documents: list[str]
    limit: float


# The large flat set edited, and its smaller stand-in under --quick.
FLAT_SETS = ["flat-100k", "flat-10k"]
DATA = "data"  # every document of plain data, whatever its name

# A loads of code, which the tree-sitter path reads, cost 1.1 to 1.25 bare
# parses of it when this limit was set; it keeps code from getting slower
# while plain data gets faster, with room for the noise of a shared machine.
CODE_LOADS_BEFORE = 1.2
NOISE = 1.15

TARGETS = [
    Target("loads / json.loads", "loads", "json.loads", [DATA], 0.8),
    Target("dumps / json.dumps(indent=2)", "dumps", "json.dumps indent=2", [DATA], 0.5),
    Target("nix-instantiate + json.loads / loads", "nix-instantiate + json.loads", "loads", [DATA], -3.5),
    # Code: the direct path gives up and the tree path reads it all again.
    Target(
        "loads / bare parse (code)", "loads", "bare parse", ["package-set", "package-file"], CODE_LOADS_BEFORE * NOISE
    ),
    Target("loads / loads (tree path)", "loads", "loads (tree path)", ["maintainer-list-gives-up-late"], 1.15),
    Target("parse / bare parse", "parse", "bare parse", ["maintainer-list"], 1.2),
    # An edit reparses only what it changed, so it costs a sliver of a parse.
    Target("set of one leaf / parse", "set of one leaf", "parse", ["generated-10MB", "generated-1MB"], 0.01),
    Target("1,000 get/set pairs / loads", "1,000 get/set pairs", "loads", ["maintainer-list"], 10.0),
    # A name followed to its binding costs about what a plain binding does.
    Target("set through inherit / plain set", "set through inherit", "set of a plain binding", ["package-file"], 2.0),
    Target("set through let / plain set", "set through let", "set of a plain binding", ["package-file"], 2.0),
    # In a large set, an edit that adds or removes a binding keeps the index
    # of names and scope in step rather than rebuilding them.
    Target("get after adding a binding, s", "get after adding a binding", None, FLAT_SETS, 0.001),
    Target("set after removing a binding, s", "set after removing a binding", None, FLAT_SETS, 0.001),
    Target("first get / parse", "first get on a fresh document", "parse", FLAT_SETS, 0.1),
    Target("first set / parse", "first set on a fresh document", "parse", FLAT_SETS, 0.1),
]

# Figures shown beside the targets, with none of their own.
REPORTED = [
    ("loads / orjson.loads", "loads", "orjson.loads", [DATA]),
    ("loads (tree path) / bare parse", "loads (tree path)", "bare parse", [DATA]),
    ("dumps / orjson.dumps(indent)", "dumps", "orjson.dumps indent=2", [DATA]),
    ("adding a binding / parse", "adding a binding", "parse", FLAT_SETS),
    ("removing a binding / parse", "removing a binding", "parse", FLAT_SETS),
]


@dataclasses.dataclass
class Document:
    name: str
    text: str
    code: bool = False  # not plain data: only the tree-sitter path reads it
    small: bool = False  # timed per call, over many calls
    heavy: bool = False  # the largest: the tree path and the bare parse are left out
    with_nix: bool = False  # beside nix-instantiate
    edits: tuple[str, ...] = ()  # which editing jobs run on it


def documents(quick: bool) -> Iterator[Document]:
    gemsets = sorted(SHARED_DATA.glob("gemset-*.nix"))
    for path in gemsets[:2] if quick else gemsets:
        yield Document(path.stem, path.read_text(), small=True)
    maintainers = (SHARED_DATA / "maintainer-list.nix").read_text()
    yield Document("maintainer-list", maintainers, with_nix=not quick, edits=("leaf", "get/set"))
    # Plain data up to an operator on the last line: the direct path reads
    # all of it before it gives up, and the tree-sitter path reads it again.
    yield Document("maintainer-list-gives-up-late", maintainers + "// { }\n", code=True)
    if quick:
        yield Document("generated-1MB", nb.dumps(gen_data.generate(800_000, seed=2)), edits=("leaf",))
    else:
        yield Document(
            "generated-10MB", nb.dumps(gen_data.generate(8_000_000, seed=2)), heavy=True, with_nix=True, edits=("leaf",)
        )
    yield Document("numbers", nb.dumps(gen_data.numbers(800_000)))
    yield Document("long-strings", nb.dumps(gen_data.long_strings(1_000_000)))
    yield Document("deep-nesting", nb.dumps(gen_data.deep_nesting(120_000)))
    yield Document("quoted-keys-10k", gen_data.quoted_flat_set(10_000))
    yield Document("package-set", gen_data.package_set(1_000_000), code=True)
    yield Document("package-file", gen_data.package_file(), code=True, small=True, edits=("scope",))


@dataclasses.dataclass
class Measurement:
    """One measurement, per call."""

    seconds: float
    faults: float  # minor page faults
    user: float  # CPU seconds in the process
    system: float  # CPU seconds in the kernel


def measure(function: Callable[[], object], calls: int) -> tuple[Measurement, object]:
    """Times `calls` calls, and returns the last one's result. The results
    are kept until the clock stops, so that freeing them is not timed."""
    results = []
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    for _ in range(calls):
        results.append(function())
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    measurement = Measurement(
        elapsed / calls,
        (after.ru_minflt - before.ru_minflt) / calls,
        (after.ru_utime - before.ru_utime) / calls,
        (after.ru_stime - before.ru_stime) / calls,
    )
    return measurement, results[-1]


def calls_for(function: Callable[[], object], small: bool) -> int:
    """Warms `function` up and tells how many calls make one measurement."""
    function()
    if not small:
        return 1
    once = max(measure(function, 1)[0].seconds, 1e-7)
    return max(1, round(MEASUREMENT_SECONDS / once))


class NotMeasured(Exception):
    """A job that cannot run on this build, with the reason shown in its place."""


def middle_leaf(data: object) -> tuple[tuple, object] | None:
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


def other_value(value: object) -> object:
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


def toggling_set(text: str, path: tuple, old: str) -> Callable[[], None]:
    """A `set` of the string `old` at `path` to another string and back, call
    by call; raises NotMeasured unless the first set changed exactly that
    string where it is written (the literal `old` is once in `text`)."""
    assert text.count(f'"{old}"') == 1, old
    document = nix.parse(text)
    new = old + "x"
    try:
        document.set(path, new)
    except nb.NixEditError as refusal:
        raise NotMeasured(f"refused: {refusal}") from None
    if document.text != text.replace(f'"{old}"', f'"{new}"'):
        raise NotMeasured(f"the edit changed another place than the string {old!r}")
    values = itertools.cycle([old, new])
    return lambda: document.set(path, next(values))


def edits(document: Document, data: object) -> Iterator[tuple[str, Callable[[], object] | NotMeasured]]:
    """(name, function) of the editing jobs on one document, with the reason
    in place of the function where the job cannot run."""
    text = document.text
    if "leaf" in document.edits:
        yield "parse", lambda: nix.parse(text)
        edited = nix.parse(text)
        found = middle_leaf(data)
        assert found is not None
        leaf, value = found
        # Alternating, so that every call changes the text.
        values = itertools.cycle([other_value(value), value])
        yield "set of one leaf", lambda: edited.set(leaf, next(values))
    if "get/set" in document.edits:
        assert isinstance(data, dict)
        members = [key for key, member in data.items() if any(isinstance(v, str) for v in member.values())]
        scripted = nix.parse(text)
        yield "1,000 get/set pairs", lambda: get_set_pairs(scripted, members, 1000)
    if "scope" in document.edits:
        # Three strings of a package file: the name, a plain binding of the
        # derivation's set; the version, which the set inherits from the
        # `let`; and a hash in the `let`'s table of sources.
        plain = nix.parse(text).get(("pname",))
        version = text.split('version = "', 1)[1].split('"', 1)[0]
        hash_ = text.split("x86_64-linux = {", 1)[1].split('hash = "', 1)[1].split('"', 1)[0]
        for job, path, old in [
            ("set of a plain binding", ("pname",), plain),
            ("set through inherit", ("version",), version),
            ("set through let", ("srcs", "x86_64-linux", "hash"), hash_),
        ]:
            try:
                yield job, toggling_set(text, path, old)
            except NotMeasured as reason:
                yield job, reason


def workloads(
    document: Document, parser: BareParser, nix_file: Path | None
) -> Iterator[tuple[str, Callable[[], object] | NotMeasured]]:
    """(name, function) of everything measured on one document."""
    text = document.text
    raw = text.encode()

    def tree_path() -> object:
        nb._set_read_path("tree")
        try:
            return nb.loads(text)
        finally:
            nb._set_read_path("auto")

    yield "loads", lambda: nb.loads(text)
    if not document.heavy:
        yield "loads (tree path)", tree_path
        yield "bare parse", lambda: parser.parse(raw)
    data = nb.loads(text)
    if not document.code:
        compact_json = json.dumps(data, ensure_ascii=False)
        yield "json.loads", lambda: json.loads(compact_json)
        yield "orjson.loads", lambda: orjson.loads(compact_json)
        yield "dumps", lambda: nb.dumps(data)
        yield "json.dumps indent=2", lambda: json.dumps(data, indent=2)
        yield "json.dumps indent=2 non-ascii", lambda: json.dumps(data, indent=2, ensure_ascii=False)
        yield "orjson.dumps indent=2", lambda: orjson.dumps(data, option=orjson.OPT_INDENT_2)
    if nix_file is not None:
        command = ["nix-instantiate", "--eval", "--strict", "--json", str(nix_file)]
        yield (
            "nix-instantiate + json.loads",
            lambda: json.loads(subprocess.run(command, check=True, capture_output=True).stdout),
        )
    yield from edits(document, data)


def shuffled(items: list, seed: int) -> list:
    items = list(items)
    random.Random(seed).shuffle(items)
    return items


def summary(samples: list[Measurement]) -> dict:
    return {
        "seconds": statistics.median(m.seconds for m in samples),
        "faults": statistics.median(m.faults for m in samples),
        "rounds": [m.seconds for m in samples],
    }


def ratio(jobs: dict, numerator: str, denominator: str) -> float:
    """The median over the rounds of the ratio of two jobs' measurements in
    the same round. The speed of a shared machine drifts by a third over a
    few seconds; measured close together, both jobs drift alike, so this
    ratio stays where a ratio of the two medians would follow the drift."""
    pairs = zip(jobs[numerator]["rounds"], jobs[denominator]["rounds"], strict=True)
    return statistics.median(a / b for a, b in pairs)


def measure_document(document: Document, rounds: int, parser: BareParser, scratch: Path) -> dict:
    nix_file = None
    if document.with_nix:
        nix_file = scratch / f"{document.name}.nix"
        nix_file.write_text(document.text)
    jobs, skipped = {}, {}
    for job, function in workloads(document, parser, nix_file):
        if isinstance(function, NotMeasured):
            skipped[job] = str(function)
        else:
            jobs[job] = function
    calls = {job: calls_for(function, document.small) for job, function in jobs.items()}
    samples: dict[str, list[Measurement]] = {job: [] for job in jobs}
    for round_ in range(rounds):
        for job in shuffled(list(jobs), round_):  # drift hits every job alike
            measurement, _ = measure(jobs[job], calls[job])
            samples[job].append(measurement)
    return {
        "bytes": len(document.text.encode()),
        "jobs": {job: summary(s) for job, s in samples.items()},
        "not measured": skipped,
    }


def measure_flat_set(count: int, rounds: int) -> dict:
    """The editing jobs on a set of `count` bindings whose cost grows with
    the set when the document's index of names is rebuilt: the first call on
    a fresh document, and a get or a set right after a binding was added or
    removed. Each is one call, timed alone, and so is the parse."""
    text = nb.dumps(gen_data.flat_set(count))
    middle = (f"a{count // 2}",)
    value = count // 2 % 10
    samples: dict[str, list[Measurement]] = {}

    def timed(job: str, function: Callable[..., object], *arguments: object) -> object:
        measurement, result = measure(lambda: function(*arguments), 1)
        samples.setdefault(job, []).append(measurement)
        return result

    for round_ in range(rounds + 1):  # the first round warms up
        fresh = timed("parse", nix.parse, text)
        timed("first get on a fresh document", fresh.get, middle)
        fresh = nix.parse(text)
        timed("first set on a fresh document", fresh.set, middle, value + 1)
        timed("adding a binding", fresh.set, ("added",), round_)
        timed("get after adding a binding", fresh.get, middle)
        timed("removing a binding", fresh.delete, ("added",))
        timed("set after removing a binding", fresh.set, middle, value + 2)
        if round_ == 0:
            samples.clear()
    return {"bytes": len(text.encode()), "jobs": {job: summary(s) for job, s in samples.items()}, "not measured": {}}


def measure_repeated_loads(text: str, rounds: int) -> dict:
    """Consecutive loads of one large document, as a script reading many
    files does: the share of their time spent in the kernel (page faults of
    memory given back and taken again) and the faults per call."""
    nb.loads(text)
    samples = [measure(lambda: nb.loads(text), 1)[0] for _ in range(rounds)]
    cpu = sum(m.user + m.system for m in samples)
    return {
        "system_share": sum(m.system for m in samples) / cpu,
        "faults": statistics.median(m.faults for m in samples),
        "seconds": statistics.median(m.seconds for m in samples),
    }


def nix_start_up(rounds: int) -> float:
    command = ["nix-instantiate", "--eval", "--json", "-E", "null"]
    return statistics.median(
        measure(lambda: subprocess.run(command, check=True, capture_output=True), 1)[0].seconds for _ in range(rounds)
    )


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
print(json.dumps({"before": before, "after": after, "peak_increase": peak - before, "result": own_size(result)}))
"""


def probe_memory(reader: str, path: Path) -> dict:
    done = subprocess.run([sys.executable, "-c", MEMORY_PROBE, reader, str(path)], capture_output=True, check=True)
    return json.loads(done.stdout)


def measure_memory(document: Document, scratch: Path) -> dict:
    """RSS of one loads of a document, in a fresh process, beside json.loads
    of the same data as JSON, measured alike; both per byte of the Nix text."""
    nix_path, json_path = scratch / "memory.nix", scratch / "memory.json"
    nix_path.write_text(document.text)
    json_path.write_text(json.dumps(nb.loads(document.text), ensure_ascii=False))
    size = len(document.text.encode())
    ours, theirs = probe_memory("loads", nix_path), probe_memory("json.loads", json_path)
    return {
        "peak_per_byte": ours["peak_increase"] / size,
        "json_peak_per_byte": theirs["peak_increase"] / size,
        "after_vs_before_plus_result": ours["after"] / (ours["before"] + ours["result"]),
    }


def shown(ratio: float) -> str:
    """A ratio in seven characters, with its leading digits when it is small."""
    return f"{ratio:7.2f}" if ratio >= 0.1 else f"{ratio:7.1e}"


def documents_of(names: list[str], results: dict, code: set[str]) -> list[str]:
    if names == [DATA]:
        return [name for name in results if name not in code]
    return [name for name in names if name in results]


def print_throughput(results: dict) -> None:
    columns = [
        ("loads", "loads"),
        ("tree", "loads (tree path)"),
        ("bare", "bare parse"),
        ("json.l", "json.loads"),
        ("orjson.l", "orjson.loads"),
        ("nix-i", "nix-instantiate + json.loads"),
        ("dumps", "dumps"),
        ("json.d", "json.dumps indent=2"),
        ("json.d-u", "json.dumps indent=2 non-ascii"),
        ("orjson.d", "orjson.dumps indent=2"),
    ]
    print("\nMB/s of Nix text, bigger is better (faults: minor page faults per call of loads / dumps)")
    print(f"{'document':30} {'KB':>7}" + "".join(f" {short:>8}" for short, _ in columns) + f" {'faults':>13}")
    for name, figures in results.items():
        jobs = figures["jobs"]
        cells = "".join(
            f" {figures['bytes'] / jobs[job]['seconds'] / 1e6:8.1f}" if job in jobs else f" {'':8}"
            for _, job in columns
        )
        faults = "/".join(f"{jobs[job]['faults']:.0f}" for job in ("loads", "dumps") if job in jobs)
        print(f"{name:30} {figures['bytes'] / 1000:7.1f}{cells} {faults:>13}")
    print(
        "  tree: loads through the tree-sitter path; bare: the bare parse; nix-i: nix-instantiate --eval --strict"
        " --json + json.loads; json.d: json.dumps(indent=2), -u with ensure_ascii=False; orjson.d: OPT_INDENT_2"
    )


def print_editing(results: dict) -> None:
    print(f"\n{'editing job':34} {'document':30} {'ms/call':>10}")
    for name, figures in results.items():
        for job in figures["jobs"]:
            if job in EDITING_JOBS:
                print(f"{job:34} {name:30} {figures['jobs'][job]['seconds'] * 1000:10.4f}")
        for job, reason in figures["not measured"].items():
            print(f"{job:34} {name:30} not measured ({reason})")


EDITING_JOBS = {
    "parse",
    "set of one leaf",
    "1,000 get/set pairs",
    "set of a plain binding",
    "set through inherit",
    "set through let",
    "first get on a fresh document",
    "first set on a fresh document",
    "adding a binding",
    "get after adding a binding",
    "removing a binding",
    "set after removing a binding",
}


def verdicts(results: dict, code: set[str], memory: dict, repeated: dict | None) -> tuple[list[str], list[str]]:
    """Prints every target's figure and verdict and every reported ratio;
    returns the targets missed and those not measured."""
    missed, unmeasured = [], []
    print(f"\n{'target':38} {'document':30} {'figure':>7} {'limit':>7}")

    def verdict(title: str, name: str, figure: float, limit: float) -> None:
        met = figure >= -limit if limit < 0 else figure <= limit
        bound = f"≥{-limit:.2f}" if limit < 0 else f"≤{limit:g}"
        print(f"{title:38} {name:30} {shown(figure)} {bound:>7} {'ok' if met else 'MISSED'}")
        if not met:
            missed.append(f"{title} on {name}: {figure:.3g} (limit {bound})")

    for target in TARGETS:
        for name in documents_of(target.documents, results, code):
            jobs, skipped = results[name]["jobs"], results[name]["not measured"]
            wanted = [target.numerator] + ([target.denominator] if target.denominator else [])
            if reasons := [f"{job}: {skipped[job]}" for job in wanted if job in skipped]:
                print(f"{target.title:38} {name:30} not measured ({'; '.join(reasons)})")
                unmeasured.append(f"{target.title} on {name}")
                continue
            if any(job not in jobs for job in wanted):
                continue
            if target.denominator:
                figure = ratio(jobs, target.numerator, target.denominator)
            else:
                figure = jobs[target.numerator]["seconds"]
            verdict(target.title, name, figure, target.limit)
    for name, figures in memory.items():
        if name.startswith("generated-"):
            verdict("peak RSS of one loads, B per input B", name, figures["peak_per_byte"], 4.0)
    if repeated is not None:
        verdict("repeated loads: share of system time", repeated["document"], repeated["system_share"], 0.05)

    print(f"\n{'reported, no target':38} {'document':30} {'figure':>7}")
    for title, numerator, denominator, names in REPORTED:
        for name in documents_of(names, results, code):
            jobs = results[name]["jobs"]
            if numerator in jobs and denominator in jobs:
                print(f"{title:38} {name:30} {shown(ratio(jobs, numerator, denominator))}")
    for name, figures in memory.items():
        if not name.startswith("generated-"):
            print(f"{'peak RSS of one loads, B per input B':38} {name:30} {shown(figures['peak_per_byte'])}")
        print(f"{'json.loads peak RSS, B per Nix B':38} {name:30} {shown(figures['json_peak_per_byte'])}")
        print(f"{'RSS after loads / (before + result)':38} {name:30} {shown(figures['after_vs_before_plus_result'])}")
    if repeated is not None:
        print(f"{'repeated loads: page faults per call':38} {repeated['document']:30} {repeated['faults']:7.0f}")
    return missed, unmeasured


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rounds", type=int, default=7, help="measurements per job, of which the median (≥ 7)")
    arguments.add_argument(
        "--quick", action="store_true", help="smaller documents, two gem sets, no nix-instantiate (about a minute)"
    )
    options = arguments.parse_args()
    rounds = max(options.rounds, 7)
    parser = BareParser()
    results, memory, code = {}, {}, set()
    repeated = None
    started = time.perf_counter()
    with tempfile.TemporaryDirectory() as scratch:
        for document in documents(options.quick):
            gc.collect()
            gc.disable()
            try:
                results[document.name] = measure_document(document, rounds, parser, Path(scratch))
                if document.name.startswith("generated-"):
                    repeated = {"document": document.name, **measure_repeated_loads(document.text, rounds)}
            finally:
                gc.enable()
            if document.code:
                code.add(document.name)
            elif len(document.text) > 100_000:
                memory[document.name] = measure_memory(document, Path(scratch))
            print(f"measured {document.name} ({len(document.text.encode()):,} bytes)", file=sys.stderr)
        gc.collect()
        gc.disable()
        try:
            count = 10_000 if options.quick else 100_000
            results[f"flat-{count // 1000}k"] = measure_flat_set(count, rounds)
            start_up = None if options.quick or not shutil.which("nix-instantiate") else nix_start_up(rounds)
        finally:
            gc.enable()
    print_throughput({name: figures for name, figures in results.items() if "loads" in figures["jobs"]})
    if start_up is not None:
        print(f"nix-instantiate alone starts in {start_up * 1000:.1f} ms")
    print_editing(results)
    missed, unmeasured = verdicts(results, code, memory, repeated)
    print(f"\n{time.perf_counter() - started:.0f} s in all" + (" (--quick)" if options.quick else ""))

    out = BENCH / "results"
    out.mkdir(exist_ok=True)
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    figures = {"documents": results, "memory": memory, "repeated loads": repeated, "nix start-up": start_up}
    (out / f"{stamp}.json").write_text(json.dumps(figures, indent=2))
    print(f"figures written to {out / f'{stamp}.json'}")
    if unmeasured:
        print(f"\n{len(unmeasured)} targets not measured: " + "; ".join(unmeasured))
    if missed:
        print(f"\n{len(missed)} targets missed:\n  " + "\n  ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
