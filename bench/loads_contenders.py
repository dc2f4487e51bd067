"""`loads` beside `json.loads` and `orjson.loads` of the same data as JSON, in
one process: gc off, the three interleaved measurement by measurement, medians
of ROUNDS. Then the peak RSS of one `loads` of the 10 MB document in a fresh
process, and the share of system time over repeated `loads` of it.

    python3 bench/loads_contenders.py [--rounds N] [--quick]
"""

import argparse
import gc
import json
import random
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

import orjson
from gen_data import generate

from codec_vop.nix._cpp import nix_bindings as nb

SHARED_DATA = Path(__file__).resolve().parents[2] / "shared" / "data"
MEASUREMENT_SECONDS = 0.03


def many_numbers() -> str:
    rng = random.Random(3)
    values = [rng.randint(-(2**40), 2**40) if i % 2 else round(rng.uniform(-1e6, 1e6), 6) for i in range(100_000)]
    return nb.dumps(values)


def long_strings() -> str:
    rng = random.Random(4)
    pieces = ["plain words and more words ", 'a "quote" ', "back\\slash ", "line\nbreak ", "tab\t", "é", "→", "🙂 "]
    return nb.dumps([" ".join(rng.choice(pieces) for _ in range(rng.randint(200, 2000))) for _ in range(200)])


def flat_quoted_set() -> str:
    rng = random.Random(5)
    lines = [f'  "CONFIG_{rng.choice("ABCDEFGH")}{i}_OPTION" = "{rng.choice("ymn")}";' for i in range(10_000)]
    return "{\n" + "\n".join(lines) + "\n}\n"


def documents(quick: bool):
    for gemset in sorted(SHARED_DATA.glob("gemset-*.nix")):
        yield gemset.stem, gemset.read_text()
    yield "maintainer-list", (SHARED_DATA / "maintainer-list.nix").read_text()
    if not quick:
        yield "generated-10MB", nb.dumps(generate(8_000_000, seed=2))
    yield "many-numbers", many_numbers()
    yield "long-strings", long_strings()
    yield "flat-set-10k-quoted", flat_quoted_set()


def per_call(function, calls: int) -> float:
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) / calls


def measure(text: str, rounds: int) -> dict[str, float]:
    compact = json.dumps(nb.loads(text), ensure_ascii=False)
    contenders = {
        "loads": lambda: nb.loads(text),
        "json": lambda: json.loads(compact),
        "orjson": lambda: orjson.loads(compact),
    }
    calls = {}
    for name, function in contenders.items():
        function()
        once = max(per_call(function, 1), 1e-7)
        calls[name] = max(1, round(MEASUREMENT_SECONDS / once))
    times: dict[str, list[float]] = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, function in contenders.items():
            times[name].append(per_call(function, calls[name]))
    return {name: statistics.median(values) for name, values in times.items()}


MEMORY_PROBE = """
import gc, sys
from codec_vop.nix._cpp import nix_bindings as nb
def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
text = open(sys.argv[1], encoding="utf-8").read()
gc.collect()
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
result = nb.loads(text)
print((status("VmHWM") - before) / len(text.encode()))
"""


def system_share(text: str, calls: int) -> tuple[float, float]:
    """System time over all time, and minor page faults per call, of repeated loads."""
    nb.loads(text)
    before = resource.getrusage(resource.RUSAGE_SELF)
    for _ in range(calls):
        nb.loads(text)
    after = resource.getrusage(resource.RUSAGE_SELF)
    user, system = after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime
    return system / (user + system), (after.ru_minflt - before.ru_minflt) / calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    gc.disable()
    print(f"| document | loads ms | /json.loads | /orjson.loads | (medians of {args.rounds}) |")
    print("|---|---|---|---|---|")
    big = None
    for name, text in documents(args.quick):
        if name == "generated-10MB":
            big = text
        m = measure(text, args.rounds)
        print(
            f"| {name} | {m['loads'] * 1e3:.3f} | {m['loads'] / m['json']:.2f} | {m['loads'] / m['orjson']:.2f} |",
            flush=True,
        )
    if big is not None:
        share, faults = system_share(big, 10)
        print(f"repeated loads of 10 MB: system time {share:.1%}, {faults:.0f} minor faults per call")
        path = Path("/tmp/loads_contenders_10MB.nix")
        path.write_text(big)
        done = subprocess.run(
            [sys.executable, "-c", MEMORY_PROBE, str(path)], capture_output=True, check=True, text=True
        )
        print(f"peak RSS increase of one loads of 10 MB: {float(done.stdout):.2f} bytes per input byte")


if __name__ == "__main__":
    main()
