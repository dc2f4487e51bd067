"""The main job: read a real Nix data file, show it as JSON, write it back as
Nix, and check every step against real Nix.

    python3 tools/demo.py [FILE.nix ...]

Without arguments it takes a small gem set and the 0.5 MB maintainer list from
the shared data folder beside the checkout.
"""

import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

import codec_vop.nix as nix

SHARED_DATA = Path(__file__).resolve().parents[1].parent / "shared" / "data"
DEFAULT_FILES = [SHARED_DATA / "gemset-sass.nix", SHARED_DATA / "maintainer-list.nix"]
SHOWN_IN_FULL = 4096  # bytes; larger documents are summarised


def nix_evaluates(text):
    done = subprocess.run(
        ["nix-instantiate", "--eval", "--strict", "--json", "-"], input=text, capture_output=True, check=True
    )
    return json.loads(done.stdout)


def show(title, text):
    print(f"\n## {title}")
    if len(text) <= SHOWN_IN_FULL:
        print(text)
    else:
        print(f"{text[:600]}\n... ({len(text):,} characters in all)")


def round_trip(path, with_nix):
    print(f"\n# {path.name}")
    started = time.perf_counter()
    data = nix.load(path)
    read_ms = (time.perf_counter() - started) * 1000
    show(f"load() took {read_ms:.1f} ms; as JSON:", json.dumps(data, indent=2, ensure_ascii=False))

    started = time.perf_counter()
    written = nix.dumps(data)
    write_ms = (time.perf_counter() - started) * 1000
    show(f"dumps() took {write_ms:.1f} ms; written back as Nix:", written)
    if not with_nix:
        return True

    source_agrees = nix_evaluates(path.read_bytes()) == data
    written_agrees = nix_evaluates(written.encode()) == data
    print(f"\nreal Nix reads {path.name} as load() does: {'yes' if source_agrees else 'NO'}")
    print(f"real Nix reads the written text as the same data: {'yes' if written_agrees else 'NO'}")
    return source_agrees and written_agrees


def main(argv):
    files = [Path(a) for a in argv] or [p for p in DEFAULT_FILES if p.exists()]
    if not files:
        print("no Nix files given and no shared data folder found", file=sys.stderr)
        return 2
    with_nix = shutil.which("nix-instantiate") is not None
    if not with_nix:
        print("(nix-instantiate is not on PATH: the checks by real Nix are skipped)")
    results = [round_trip(path, with_nix) for path in files]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
