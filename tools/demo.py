"""The main job: real Nix data through the command-line tool, every step
checked by real Nix.

    python3 tools/demo.py [FILE.nix ...]

For each file: `python -m codec_vop.nix to-json` shows it as JSON, which must
equal what `nix-instantiate --eval --strict --json` makes of the file; then
`from-json` writes that JSON back as Nix, which real Nix must read as the same
data. Without arguments it takes a small gem set and the 0.5 MB maintainer
list from the shared data folder beside the checkout.
"""

import json
import shutil
import subprocess
import sys
from pathlib import Path

from checkout import SHARED_DATA

DEFAULT_FILES = [SHARED_DATA / "gemset-sass.nix", SHARED_DATA / "maintainer-list.nix"]
SHOWN_IN_FULL = 4096  # characters; longer texts are cut


def run(command, stdin=b""):
    done = subprocess.run(command, input=stdin, capture_output=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{done.stderr.decode()}")
    return done.stdout


def codec(*args, stdin=b""):
    return run([sys.executable, "-m", "codec_vop.nix", *map(str, args)], stdin)


def nix_evaluates(source):
    return json.loads(run(["nix-instantiate", "--eval", "--strict", "--json", "-"], source))


def show(title, text):
    print(f"\n## {title}")
    print(text if len(text) <= SHOWN_IN_FULL else f"{text[:600]}\n... ({len(text):,} characters in all)")


def round_trip(path, with_nix):
    print(f"\n# {path.name}")
    as_json = codec("to-json", path, "--indent", "2")
    show(f"python -m codec_vop.nix to-json {path.name}", as_json.decode())
    as_nix = codec("from-json", "-", stdin=as_json)
    show("python -m codec_vop.nix from-json (of that JSON)", as_nix.decode())
    if not with_nix:
        return True
    data = json.loads(as_json)
    source_agrees = nix_evaluates(path.read_bytes()) == data
    written_agrees = nix_evaluates(as_nix) == data
    print(f"\nreal Nix reads {path.name} as the codec does: {'yes' if source_agrees else 'NO'}")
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
