"""Writes the seed corpus of the text fuzz targets: every string constant in
the Python tests and the shared real data files, one file each, named by its
digest."""

import ast
import hashlib
import sys
from pathlib import Path

checkout = Path(__file__).resolve().parent.parent
tests = checkout / "tests" / "python"
out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def write(data: bytes) -> None:
    (out / hashlib.sha1(data).hexdigest()).write_bytes(data)


# Longer files are cut at the fuzzer's -max_len when read.
for data_file in sorted((checkout.parent / "shared" / "data").glob("*.nix")):
    write(data_file.read_bytes())
for source in sorted(tests.glob("*.py")):
    for node in ast.walk(ast.parse(source.read_text())):
        if isinstance(node, ast.Constant) and isinstance(node.value, (str, bytes)) and node.value:
            data = node.value if isinstance(node.value, bytes) else node.value.encode("utf-8", "surrogatepass")
            if len(data) <= 4096:
                write(data)
