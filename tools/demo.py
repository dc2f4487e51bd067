"""The main job: write Nix data with the codec and show that real Nix reads it
back as the same data."""

import json
import shutil
import subprocess
import sys

from codec_vop.nix._cpp import nix_bindings

SAMPLE = {
    "name": "demo",
    "version": "1.2.3",
    "port": 8080,
    "ratio": 0.25,
    "offset": -7,
    "enabled": True,
    "license": None,
    "tags": ["a", "b", "${not interpolated}"],
    "env": {"HOME": "/root", "x-y": None, "if": "a keyword as a key"},
    "workers": [{"id": 1}, {"id": 2, "tags": ["x"]}],
    "2nd": 'a"b$c\n',
    "temperatures": [-1.5, 0.1, 1e-7, 2.5e10],
}


def evaluate_with_nix(text):
    done = subprocess.run(
        ["nix-instantiate", "--eval", "--strict", "--json", "-"],
        input=text.encode(),
        capture_output=True,
        check=True,
    )
    return json.loads(done.stdout)


def main():
    text = nix_bindings.dumps(SAMPLE)
    print("# dumps(SAMPLE):")
    print(text)
    if shutil.which("nix-instantiate") is None:
        print("\n(nix-instantiate is not on PATH: skipping the check by real Nix)")
        return 0
    evaluated = evaluate_with_nix(text)
    print("\n# nix-instantiate --eval --strict --json of that text:")
    print(json.dumps(evaluated, indent=2, ensure_ascii=False))
    agrees = evaluated == json.loads(json.dumps(SAMPLE))
    print("\nreal Nix agrees with the writer:", "yes" if agrees else "NO")
    return 0 if agrees else 1


if __name__ == "__main__":
    sys.exit(main())
