"""codec_vop.nix: the json-shaped face over the module, with paths and files."""

import importlib.metadata
import io
import os
import pathlib
import pickle
import re
import subprocess
import sys

import pytest

import codec_vop
import codec_vop.nix as nix
from codec_vop.nix._cpp import nix_bindings

DATA = {"name": "demo", "ports": [80, -443], "nested": {"ok": True, "none": None}}
TEXT = nix_bindings.dumps(DATA)


def test_exports():
    assert sorted(nix.__all__) == [
        "NixDocument",
        "NixEditError",
        "NixError",
        "NixExpr",
        "NixIndexOutOfRange",
        "NixMergeError",
        "NixNestingError",
        "NixNotDataError",
        "NixNumberError",
        "NixPathNotFound",
        "NixSyntaxError",
        "NixUnicodeDecodeError",
        "NixUnicodeEncodeError",
        "dump",
        "dumps",
        "edit",
        "load",
        "loads",
        "parse",
    ]
    assert nix.loads is nix_bindings.loads and nix.dumps is nix_bindings.dumps
    for name in nix.__all__:
        if name.endswith("Error") or name.startswith("NixPath") or name.startswith("NixIndex"):
            assert getattr(nix, name) is getattr(nix_bindings, name)


def test_version_is_the_package_metadata():
    assert codec_vop.__version__ == importlib.metadata.version("codec_vop")
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+.*", codec_vop.__version__)


PATHS = [("str", str), ("bytes", lambda p: bytes(p)), ("pathlib", pathlib.Path)]
# Every name open() takes, including one that is not UTF-8 (a str then holds
# surrogate escapes).
NAMES = ["data.nix", os.fsdecode(b"caf\xe9.nix")]


@pytest.mark.parametrize("name", NAMES, ids=["utf8", "latin1"])
@pytest.mark.parametrize("as_path", [p for _, p in PATHS], ids=[n for n, _ in PATHS])
def test_paths(tmp_path, as_path, name):
    target = tmp_path / name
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


def test_strict_reading_through_every_entry_point(tmp_path):
    target = tmp_path / "module.nix"
    target.write_text("{ config, ... }:\n{ a = 1; }")
    assert nix.load(target) is None
    for read in (
        lambda: nix.loads(target.read_text(), strict=True),
        lambda: nix.load(target, strict=True),
        lambda: nix.load(io.StringIO(target.read_text()), strict=True),
    ):
        with pytest.raises(nix.NixNotDataError) as caught:
            read()
        assert (caught.value.lineno, caught.value.colno, caught.value.pos) == (1, 1, 0)
        assert caught.value.msg == "nix reader: 'function' is outside the data subset"
    assert nix.loads("# data\n{ a = [ null true (-1) ]; }", strict=True) == {"a": [None, True, -1]}


def missing_in(text, path):
    return lambda: nix.parse(text).get(path)


# One case for each error class: what raises it, the built-in bases a caller
# may already catch, and its place (line, column, byte offset) or None.
ERRORS = [
    ("syntax", lambda: nix.loads("{\n  a = 1\n}"), nix.NixSyntaxError, (RuntimeError,), (3, 1, 10)),
    ("not-data", lambda: nix.loads("[ x ]", strict=True), nix.NixNotDataError, (), (1, 3, 2)),
    ("integer", lambda: nix.loads("[ 99999999999999999999 ]"), nix.NixNumberError, (OverflowError,), (1, 3, 2)),
    ("float", lambda: nix.loads("[\n1.0e400 ]"), nix.NixNumberError, (OverflowError,), (2, 1, 2)),
    ("merge", lambda: nix.loads("{ a = 1; a.b = 2; }"), nix.NixMergeError, (RuntimeError,), (1, 10, 9)),
    ("not-utf8", lambda: nix.loads(b'{ a = "\xff"; }'), nix.NixUnicodeDecodeError, (UnicodeDecodeError,), (1, 8, 7)),
    (
        "not-utf8-to-edit",
        lambda: nix.parse(b'{\n  "\xc3\xa9" = "\xff"; }'),
        nix.NixUnicodeDecodeError,
        (UnicodeDecodeError,),
        (2, 10, 12),
    ),
    ("surrogate", lambda: nix.parse('{ a = "\ud800"; }'), nix.NixUnicodeEncodeError, (UnicodeEncodeError,), (1, 8, 7)),
    ("nesting", lambda: nix.loads("[" * 1001 + "]" * 1001), nix.NixNestingError, (RecursionError,), None),
    ("edit", lambda: nix.parse("{ a = 1; }").set("a.b", 1), nix.NixEditError, (), (1, 7, 6)),
    ("path-text", missing_in("{ }", "a..b"), nix.NixEditError, (), None),
    ("missing", missing_in("{ a = { }; }", "a.b"), nix.NixPathNotFound, (KeyError,), None),
    ("index", missing_in("{ a = [ 1 ]; }", "a[1]"), nix.NixIndexOutOfRange, (KeyError, IndexError), None),
]


def test_every_error_class_has_a_case():
    classes = {getattr(nix, name) for name in nix.__all__}
    errors = {c for c in classes if isinstance(c, type) and issubclass(c, BaseException)}
    assert errors - {nix.NixError} == {c[2] for c in ERRORS}


@pytest.mark.parametrize("fail, error, bases, place", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_errors_are_nix_errors_that_survive_pickling(fail, error, bases, place):
    with pytest.raises(error) as caught:
        fail()
    raised = caught.value
    assert type(raised) is error
    assert isinstance(raised, nix.NixError) and isinstance(raised, ValueError)
    assert all(isinstance(raised, base) for base in bases)
    assert (raised.lineno, raised.colno, raised.pos) == (place or (None, None, None))
    assert str(raised).startswith(raised.msg)
    if place:
        assert str(raised).endswith(f" at line {place[0]}, column {place[1]}")
    copy = pickle.loads(pickle.dumps(raised))
    assert type(copy) is error
    assert (copy.args, str(copy)) == (raised.args, str(raised))
    for field in ("msg", "lineno", "colno", "pos", "path"):
        assert getattr(copy, field, None) == getattr(raised, field, None), field


def test_a_missing_path_is_a_sentence_with_its_path():
    with pytest.raises(KeyError) as caught:
        nix.parse("{ a = { }; }").get(("a", "b.c"))
    assert str(caught.value) == 'nix edit: a."b.c": not found'
    assert caught.value.path == ("a", "b.c")


# A shell's process substitution, a pipe or /dev/stdin has no size to seek to.
def test_load_reads_a_pipe_to_its_end():
    program = "import sys, codec_vop.nix as nix; print(nix.load(sys.argv[1]))"
    text = b"{ a = [ " + b"1 " * 100_000 + b"]; }"
    done = subprocess.run([sys.executable, "-c", program, "/dev/stdin"], input=text, capture_output=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count(b"1") == 100_000
    read_end, write_end = os.pipe()
    with os.fdopen(write_end, "wb") as w:
        w.write(b"[ 1 2 ]")
    try:
        assert nix.load(f"/dev/fd/{read_end}") == [1, 2]
    finally:
        os.close(read_end)
