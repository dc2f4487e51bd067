"""codec_vop.nix: the json-shaped face over the module, with paths and files."""

import io
import pathlib

import pytest

import codec_vop.nix as nix
from codec_vop.nix._cpp import nix_bindings

DATA = {"name": "demo", "ports": [80, -443], "nested": {"ok": True, "none": None}}
TEXT = nix_bindings.dumps(DATA)


def test_exports():
    assert sorted(nix.__all__) == ["NixSyntaxError", "dump", "dumps", "load", "loads"]
    assert nix.loads is nix_bindings.loads and nix.dumps is nix_bindings.dumps
    assert nix.NixSyntaxError is nix_bindings.NixSyntaxError


PATHS = [("str", str), ("bytes", lambda p: bytes(p)), ("pathlib", pathlib.Path)]


@pytest.mark.parametrize("as_path", [p for _, p in PATHS], ids=[n for n, _ in PATHS])
def test_paths(tmp_path, as_path):
    target = tmp_path / "data.nix"
    nix.dump(DATA, as_path(target), indent=4, sort_keys=True)
    assert target.read_text() == nix_bindings.dumps(DATA, indent=4, sort_keys=True)
    assert nix.load(as_path(target)) == DATA


@pytest.mark.parametrize("make", [io.StringIO, io.BytesIO], ids=["text", "binary"])
def test_open_files(make):
    out = make()
    nix.dump(DATA, out)
    written = out.getvalue()
    assert (written if isinstance(written, str) else written.decode()) == TEXT
    assert nix.load(make(written)) == DATA


def test_real_files_in_both_modes(tmp_path):
    target = tmp_path / "data.nix"
    with open(target, "w", encoding="utf-8") as f:
        nix.dump({"é": "→"}, f)
    with open(target, "rb") as f:
        assert nix.load(f) == {"é": "→"}
    with open(target, "wb") as f:
        nix.dump([1], f, max_inline=0)
    with open(target, encoding="utf-8") as f:
        assert nix.load(f) == [1]
    assert target.read_text() == "[\n  1\n]"


def test_dump_to_a_path_leaves_the_file_alone_on_conversion_error(tmp_path):
    target = tmp_path / "data.nix"
    target.write_text("keep")
    with pytest.raises(TypeError):
        nix.dump({"a": object()}, target)
    assert target.read_text() == "keep"


def test_syntax_error_is_a_value_error():
    with pytest.raises(ValueError) as caught:
        nix.loads("{ a = 1 }")
    assert isinstance(caught.value, nix.NixSyntaxError)
