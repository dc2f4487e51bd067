"""Writes the seed corpus of the text fuzz targets: every string constant in
the Python tests and the shared real data files, and the data of both
written with its values moved into `let` bindings, defaults, `inherit`s and
`//` (as the scope property test writes it), one file each, named by its
digest."""

import ast
import hashlib
import json
import random
import sys
from pathlib import Path

checkout = Path(__file__).resolve().parent.parent
tests = checkout / "tests" / "python"
sys.path.insert(0, str(tests))
from scoped_documents import scoped_document  # noqa: E402

import codec_vop.nix as nix  # noqa: E402

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def write(data: bytes) -> None:
    (out / hashlib.sha1(data).hexdigest()).write_bytes(data)


# Longer files are cut at the fuzzer's -max_len when read.
def write_scoped(data: object, seeds: int) -> None:
    for seed in range(seeds):
        try:
            text = scoped_document(data, random.Random(seed)).text.encode()
        except ValueError, RecursionError:  # data the writer refuses, or too deep
            return
        if len(text) <= 4096:
            write(text)


for data_file in sorted((checkout.parent / "shared" / "data").glob("*.nix")):
    write(data_file.read_bytes())
    write_scoped(json.loads(data_file.with_suffix(".json").read_text()), 8)
for source in sorted(tests.glob("*.py")):
    for node in ast.walk(ast.parse(source.read_text())):
        if isinstance(node, ast.Constant) and isinstance(node.value, (str, bytes)) and node.value:
            data = node.value if isinstance(node.value, bytes) else node.value.encode("utf-8", "surrogatepass")
            if len(data) <= 4096:
                write(data)
                try:
                    value = nix.loads(data, strict=True)
                except Exception:  # noqa: BLE001 (whatever the reader refuses is no seed)
                    continue
                if isinstance(value, (dict, list)) and value:
                    write_scoped(value, 2)
