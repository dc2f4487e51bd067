"""Instructions of one call of loads and dumps on a 1 MB generated document,
beside json, orjson and marshal, counted by valgrind's callgrind.

Unlike a timing on a shared machine, a count is the same from run to run, so
it shows a change of a few percent. Each contender runs in two fresh
processes with the same setup, one making a warm-up call and the other the
warm-up call and CALLS more; the difference, divided by CALLS, is what one
warm call costs, in user-space instructions (the interpreter's, the module's
and the C library's). Prints a table and writes the figures to bench/results/.

    tools/in-env python3 bench/instructions.py [--size 800000]
"""

from __future__ import annotations

import argparse
import concurrent.futures
import datetime
import json
import marshal
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from codec_vop.nix._cpp import nix_bindings as nb

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
from gen_data import generate  # noqa: E402

CALLS = 2

# (name, the call); `text` is the Nix text, `json_text`
# the same data as compact JSON, `data` the value itself.
CONTENDERS = [
    ("loads", "nix_bindings.loads(text)"),
    ("json.loads", "json.loads(json_text)"),
    ("orjson.loads", "orjson.loads(json_text)"),
    ("marshal.loads", "marshal.loads(marshalled)"),
    ("dumps", "nix_bindings.dumps(data)"),
    ("json.dumps(indent=2)", "json.dumps(data, indent=2)"),
    ("orjson.dumps(OPT_INDENT_2)", "orjson.dumps(data, option=orjson.OPT_INDENT_2)"),
]

# The setup is the same in both processes of a contender; only the number
# of calls differs. The collector is off, as in make bench.
PROBE = """
import gc, json, marshal, sys
import orjson
from codec_vop.nix._cpp import nix_bindings
folder, calls = sys.argv[1], int(sys.argv[2])
text = open(folder + "/document.nix", encoding="utf-8").read()
json_text = open(folder + "/document.json", encoding="utf-8").read()
marshalled = open(folder + "/document.marshal", "rb").read()
data = marshal.loads(marshalled)
gc.disable()
for _ in range(calls):
    result = {call}
    del result
"""


def instructions(call: str, folder: Path, calls: int) -> int:
    """Instructions of a whole probe process that makes `calls` calls."""
    done = subprocess.run(
        [
            "valgrind",
            "--tool=callgrind",
            f"--callgrind-out-file={folder}/callgrind.out.%p",
            sys.executable,
            "-c",
            PROBE.format(call=call),
            str(folder),
            str(calls),
        ],
        capture_output=True,
        text=True,
        check=True,
        env={"PYTHONHASHSEED": "0", "PATH": "/usr/bin:/bin"},
    )
    collected = re.search(r"Collected : (\d+)", done.stderr)
    assert collected, done.stderr
    return int(collected.group(1))


def per_call(call: str, folder: Path) -> int:
    return (instructions(call, folder, 1 + CALLS) - instructions(call, folder, 1)) // CALLS


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--size", type=int, default=800_000, help="bytes of the data as JSON (800,000: 1 MB of Nix)")
    options = arguments.parse_args()
    if shutil.which("valgrind") is None:
        print("valgrind is missing (tools/env/packages.txt lists it)", file=sys.stderr)
        return 1
    data = generate(options.size, seed=1)
    text = nb.dumps(data)
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        (folder / "document.nix").write_text(text, encoding="utf-8")
        (folder / "document.json").write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
        (folder / "document.marshal").write_bytes(marshal.dumps(data))
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            counts = dict(
                zip(
                    [name for name, _ in CONTENDERS],
                    pool.map(lambda c: per_call(c[1], folder), CONTENDERS),
                    strict=True,
                )
            )
    size = len(text.encode())
    print(f"\ninstructions of one call, document of {size:,} bytes of Nix text")
    print(f"{'call':28} {'instructions':>14} {'per byte':>9} {'ratio':>7}")
    for name, count in counts.items():
        baseline = counts["json.loads" if "loads" in name else "json.dumps(indent=2)"]
        print(f"{name:28} {count:14,} {count / size:9.1f} {count / baseline:7.2f}")
    print("  ratio: to json.loads for the readers, to json.dumps(indent=2) for the writers")

    out = BENCH / "results"
    out.mkdir(exist_ok=True)
    path = out / f"instructions-{datetime.datetime.now():%Y%m%d-%H%M%S}.json"
    path.write_text(json.dumps({"bytes": size, "instructions": counts}, indent=2))
    print(f"figures written to {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
