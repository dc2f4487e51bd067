"""What the tests, the benchmarks and the demo share: where things lie around
the checkout, real Nix as an oracle, and our grammar driven through
py-tree-sitter."""

from __future__ import annotations

import ctypes
import json
import shutil
import subprocess
import sysconfig
from functools import cache
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]
# Real Nix data files, each beside the JSON that Nix evaluates it to.
SHARED_DATA = CHECKOUT.parent / "shared" / "data"
NIX_INSTANTIATE = shutil.which("nix-instantiate")

# Errors Nix's parser raises for reasons other than syntax.
NON_SYNTAX_ERRORS = (
    "undefined variable",
    "already defined",
    "dynamic attributes not allowed",
    "duplicate formal function argument",
    "invalid integer",
)


def nix_parse(text: str | bytes) -> subprocess.CompletedProcess[bytes]:
    """Real Nix's parse of `text`: the finished process, whose stderr holds
    the error when it refuses the text. Every syntax Nix knows is on."""
    source = text.encode() if isinstance(text, str) else text
    return subprocess.run(
        [NIX_INSTANTIATE, "--extra-experimental-features", "pipe-operators", "--parse", "-"],
        input=source,
        capture_output=True,
    )


def nix_accepts(text: str | bytes) -> bool:
    """Whether `text` is Nix: it parses, or Nix fails it only on one of the
    checks its parser makes beyond syntax (undefined names, repeated
    attributes, numbers out of range), which are the reader's business."""
    done = nix_parse(text)
    message = done.stderr.decode(errors="replace")
    return done.returncode == 0 or ("syntax error" not in message and any(e in message for e in NON_SYNTAX_ERRORS))


def nix_eval_many(texts: list[str]) -> list[object]:
    """What real Nix evaluates each Nix text to, as JSON data, in one process.

    Raises AssertionError naming the first text Nix refuses."""

    def evaluate(program: str) -> subprocess.CompletedProcess[bytes]:
        command = [NIX_INSTANTIATE, "--eval", "--strict", "--json", "-"]
        return subprocess.run(command, input=program.encode(), capture_output=True)

    done = evaluate("[\n" + "".join(f"(\n{text}\n)\n" for text in texts) + "]")
    if done.returncode != 0:
        for text in texts:  # find the culprit for a readable failure
            one = evaluate(text)
            assert one.returncode == 0, f"Nix refuses {text!r}: {one.stderr.decode()}"
        raise AssertionError(done.stderr.decode())
    return json.loads(done.stdout)


@cache
def nix_language():  # -> tree_sitter.Language, imported here only when needed
    """Our grammar, loaded from the library the build put in the checkout or installed."""
    import tree_sitter

    name = "nix_parser" + sysconfig.get_config_var("EXT_SUFFIX")
    candidates = [CHECKOUT / "tesk" / "libs" / name, Path(sysconfig.get_paths()["platlib"]) / "tesk" / "libs" / name]
    library = next((path for path in candidates if path.exists()), None)
    assert library, f"grammar library not built; looked for {[str(path) for path in candidates]}"
    entry = ctypes.CDLL(str(library)).tree_sitter_nix
    entry.restype = ctypes.c_void_p
    capsule_new = ctypes.pythonapi.PyCapsule_New
    capsule_new.restype = ctypes.py_object
    capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return tree_sitter.Language(capsule_new(entry(), b"tree_sitter.Language", None))
