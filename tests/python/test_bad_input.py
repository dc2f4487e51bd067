"""Broken and hostile input: every failure is a clear Python exception, nothing
crashes, and the module keeps working afterwards."""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from checkout import SHARED_DATA

import codec_vop.nix as nix
from codec_vop.nix._cpp import nix_bindings as nb

DEEP = 100_000
OK_TEXT, OK_VALUE = '{ a = [ 1 2.5 "x" ]; }', {"a": [1, 2.5, "x"]}


@pytest.fixture(autouse=True)
def module_still_works():
    """After every case, good calls still give good results."""
    yield
    assert nb.loads(OK_TEXT) == OK_VALUE
    assert nb.loads(nb.dumps(OK_VALUE)) == OK_VALUE


READ_ERRORS = [
    ("invalid-utf8-in-string", b'{ a = "\xff"; }', UnicodeDecodeError, "0xff"),
    ("invalid-utf8-in-quoted-key", b'{ "k\xc3" = 1; }', UnicodeDecodeError, "0xc3"),
    ("invalid-utf8-in-indented-string", b"{ a = ''\xfe''; }", UnicodeDecodeError, "0xfe"),
    ("surrogate-encoded-in-utf8", b'"\xed\xa0\x80"', UnicodeDecodeError, "0xed"),
    ("nul-in-string", b'{ a = "x\x00y"; }', nb.NixSyntaxError, "syntax error"),
    ("nul-in-key", b'{ "a\x00" = 1; }', nb.NixSyntaxError, "syntax error"),
    ("nul-in-comment", b"{ a = 1; # x\x00y\n}", nb.NixSyntaxError, "syntax error"),
    ("nul-after-document", b"{ a = 1; }\x00", nb.NixSyntaxError, "syntax error"),
    ("unterminated-string", '{ a = "abc; }', nb.NixSyntaxError, "syntax error"),
    ("unterminated-indented-string", "{ a = ''abc; }", nb.NixSyntaxError, "syntax error"),
    ("unterminated-block-comment", "{ a = 1; /* }", nb.NixSyntaxError, "syntax error"),
    ("missing-semicolon", "{ a = 1 }", nb.NixSyntaxError, "line 1, column 9"),
    ("unclosed-lists", "[" * DEEP, nb.NixSyntaxError, "syntax error"),
    ("nested-lists", "[" * DEEP + "]" * DEEP, RecursionError, "nested deeper than 1000"),
    ("nested-sets", "{ a = " * DEEP + "1" + "; }" * DEEP, RecursionError, "nested deeper than 1000"),
    ("long-dotted-path", "{ " + ".".join(["a"] * DEEP) + " = 1; }", RecursionError, "nested deeper than 1000"),
    ("integer-of-a-thousand-digits", "9" * 1000, OverflowError, "64-bit range"),
]


@pytest.mark.parametrize("text, error, match", [c[1:] for c in READ_ERRORS], ids=[c[0] for c in READ_ERRORS])
def test_loads_refuses(text, error, match):
    with pytest.raises(error, match=match):
        nb.loads(text)


def deep_list(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


READ_VALUES = [
    ("deep-parentheses", "(" * DEEP + "1" + ")" * DEEP, 1),
    # Fewer: the grammar's parse time grows with the square of such a run.
    ("many-negations", "-" * 10_000 + "1", None),
    ("nesting-at-the-limit", "[" * 1000 + "]" * 1000, deep_list(999)),
    ("smallest-integer", "-9223372036854775808", -(2**63)),
    ("float-of-ten-thousand-digits", "1." + "1" * 10_000, 1.1111111111111112),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in READ_VALUES], ids=[c[0] for c in READ_VALUES])
def test_loads_survives(text, expected):
    assert nb.loads(text) == expected


def non_utf8_name(folder):
    """A path in `folder` whose name is not UTF-8, as bytes."""
    return os.fsencode(folder) + b"/data-\xff.nix"


def test_load_of_a_path_that_is_not_utf8(tmp_path):
    path = non_utf8_name(tmp_path)
    with open(path, "wb") as f:
        f.write(OK_TEXT.encode())
    assert nb.load(path) == OK_VALUE


LOAD_ERRORS = [
    ("directory", lambda d: str(d)),
    ("missing", lambda d: str(d / "missing.nix")),
    # The message must not fail to decode: the path's bytes are escaped.
    ("missing-not-utf8", lambda d: non_utf8_name(d / "missing")),
    # The C library would stop at the NUL and open another file.
    ("nul-in-path", lambda d: str(d / "present.nix") + "\x00.bak"),
]


@pytest.mark.parametrize("make_path", [c[1] for c in LOAD_ERRORS], ids=[c[0] for c in LOAD_ERRORS])
def test_load_refuses_a_path(tmp_path, make_path):
    (tmp_path / "present.nix").write_text(OK_TEXT)
    with pytest.raises(ValueError, match="Cannot open file for reading: "):
        nb.load(make_path(tmp_path))


def test_load_of_an_unreadable_file():
    # Root reads any file, so as root the load runs in a child as nobody.
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o711)
        path = Path(folder) / "secret.nix"
        path.write_text(OK_TEXT)
        path.chmod(0)
        if os.geteuid() != 0:
            with pytest.raises(ValueError, match="Cannot open file for reading: "):
                nb.load(str(path))
            return
        program = "import sys; from codec_vop.nix import load; load(sys.argv[1])"
        nobody = 65534
        done = subprocess.run([sys.executable, "-c", program, path], capture_output=True, user=nobody, group=nobody)
        assert done.returncode == 1
        assert b"ValueError: Cannot open file for reading: " in done.stderr


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_dump_to_a_full_device():
    with pytest.raises(OSError, match="/dev/full") as raised:
        nb.dump({"a": "x" * 100_000}, "/dev/full")
    assert raised.value.errno == 28  # ENOSPC
    assert raised.value.filename == "/dev/full"


DUMP_PATHS = [
    ("missing-directory", lambda d: str(d / "missing" / "out.nix")),
    ("missing-directory-not-utf8", lambda d: non_utf8_name(d / "missing")),
    ("directory", lambda d: str(d)),
    # The C library would stop at the NUL and overwrite another file.
    ("nul-in-path", lambda d: str(d / "present.nix") + "\x00.bak"),
]


@pytest.mark.parametrize("make_path", [c[1] for c in DUMP_PATHS], ids=[c[0] for c in DUMP_PATHS])
def test_dump_refuses_a_path(tmp_path, make_path):
    (tmp_path / "present.nix").write_text("before")
    with pytest.raises(ValueError, match="Cannot open file for writing: "):
        nb.dump({"a": 1}, make_path(tmp_path))
    assert (tmp_path / "present.nix").read_text() == "before"


class RaisingList(list):
    def __iter__(self):
        raise KeyError("list iteration")


class RaisingTuple(tuple):
    def __iter__(self):
        raise KeyError("tuple iteration")


def self_containing_list():
    items = [1]
    items.append(items)
    return items


def self_containing_dict():
    d = {"a": 1}
    d["me"] = {"inner": [d]}
    return d


WRITE_ERRORS = [
    ("list-whose-iteration-raises", lambda: RaisingList([1]), KeyError, "list iteration"),
    ("tuple-whose-iteration-raises", lambda: {"t": RaisingTuple((1,))}, KeyError, "tuple iteration"),
    ("list-that-contains-itself", self_containing_list, ValueError, "Circular reference"),
    ("dict-that-contains-itself", self_containing_dict, ValueError, "Circular reference"),
    ("deeply-nested-list", lambda: deep_list(DEEP), RecursionError, "nested deeper than 1000"),
    ("generator", lambda: (i for i in range(3)), TypeError, "Unsupported type"),
    ("integer-above-64-bits", lambda: 2**63, RuntimeError, "integer outside the 64-bit range"),
    ("lone-surrogate", lambda: "\ud800", RuntimeError, "a string has no UTF-8"),
    ("nul-in-string", lambda: "a\x00b", ValueError, "NUL byte"),
]


@pytest.mark.parametrize("make, error, match", [c[1:] for c in WRITE_ERRORS], ids=[c[0] for c in WRITE_ERRORS])
def test_dumps_refuses(make, error, match):
    with pytest.raises(error, match=match):
        nb.dumps(make())


@pytest.mark.parametrize("make, error, match", [c[1:] for c in WRITE_ERRORS], ids=[c[0] for c in WRITE_ERRORS])
def test_failed_dump_leaves_the_file_alone(tmp_path, make, error, match):
    path = tmp_path / "out.nix"
    path.write_text("before")
    with pytest.raises(error, match=match):
        nb.dump(make(), str(path))
    assert path.read_text() == "before"


# Text that has no UTF-8 (a lone surrogate) is refused before it is parsed,
# saying where; it was once a TypeError about the constructor's arguments.
TEXT_WITHOUT_UTF8 = [
    ("parse", lambda text: nix.parse(text)),
    ("expression", lambda text: nix.NixExpr(text)),
]


@pytest.mark.parametrize("take", [c[1] for c in TEXT_WITHOUT_UTF8], ids=[c[0] for c in TEXT_WITHOUT_UTF8])
def test_text_with_a_lone_surrogate(take):
    with pytest.raises(UnicodeEncodeError, match="surrogates not allowed at line 2, column 4$") as caught:
        take('[\n  "\udc80" ]')
    assert (caught.value.lineno, caught.value.colno, caught.value.pos) == (2, 4, 5)
    assert caught.value.start == 5


# Paths that no document can hold: the error a missing path raises, with its
# words, never a cast error or the writer's.
PATH_ERRORS = [
    ("surrogate-in-a-name", ("a", "b\ud800"), UnicodeEncodeError, "surrogates not allowed in segment 2 of the path$"),
    ("index-beyond-64-bits", ("a", 2**64), IndexError, "list index out of range$"),
    ("negative-index-beyond-64-bits", ("a", -(2**63) - 1), IndexError, "list index out of range$"),
    ("index-text-beyond-64-bits", "a[99999999999999999999]", IndexError, r"a\[99999999999999999999\]: list index"),
    # The path was once shown through the writer, which has no text for a NUL.
    ("nul-in-a-name", ("a\x00b",), KeyError, r'^nix edit: "a\\0b": not found$'),
    ("nul-in-a-name-inside", ("c", "\x00"), KeyError, r'^nix edit: c\."\\0": not found$'),
]


@pytest.mark.parametrize("path, error, match", [c[1:] for c in PATH_ERRORS], ids=[c[0] for c in PATH_ERRORS])
@pytest.mark.parametrize("method", ["get", "delete", "locate", "set"])
def test_paths_no_document_holds(method, path, error, match):
    document = nix.parse("{ a = [ 1 ]; }")
    if method == "set" and error is KeyError:
        # set adds what is missing, and the writer has no text for the NUL.
        error, match = ValueError, "NUL byte"
    with pytest.raises(error, match=match) as caught:
        getattr(document, method)(*((path, 1) if method == "set" else (path,)))
    assert isinstance(caught.value, nix.NixError) or error is ValueError
    assert document.text == "{ a = [ 1 ]; }"


# A value `set` refuses raises what `dumps` raises for it, in words that say
# what is wrong (once pybind11's message about std::basic_string_view).
VALUES_REFUSED = [
    ("surrogate-in-a-string", ["\ud800"], r"a string has no UTF-8: .*'\\ud800' in position 0"),
    ("surrogate-in-a-key", {"k\udfff": 1}, "a string has no UTF-8: .* in position 1"),
    ("int-key", {1: 2}, "a key must be a str or bytes, not int$"),
    ("int-beyond-64-bits", {"a": 2**64}, "an integer outside the 64-bit range"),
    ("nul-in-a-key", {"a\x00": 1}, "NUL byte"),
    ("nan", [float("nan")], "nan has no Nix literal"),
    ("unsupported-type", {"a": {1, 2}}, "Unsupported type: <class 'set'>"),
]


@pytest.mark.parametrize("value, match", [c[1:] for c in VALUES_REFUSED], ids=[c[0] for c in VALUES_REFUSED])
def test_set_refuses_a_value_as_dumps_does(value, match):
    with pytest.raises(Exception, match=match) as by_dumps:
        nix.dumps(value)
    for edit in (lambda d: d.set("b", value), lambda d: d.set("a", value), lambda d: d.append("a", value)):
        document = nix.parse("{ a = [ 1 ]; }")
        with pytest.raises(type(by_dumps.value), match=match) as by_set:
            edit(document)
        assert str(by_set.value) == str(by_dumps.value)
        assert document.text == "{ a = [ 1 ]; }"


class Dict(dict):
    def __iter__(self):
        raise KeyError("never consulted: the dict's own storage is read")

    def items(self):
        raise KeyError("never consulted")


class List(list):
    pass


class Int(int):
    def __index__(self):
        raise KeyError("never consulted")

    def __str__(self):
        return "not the number"


class Float(float):
    def __float__(self):
        raise KeyError("never consulted")

    def __repr__(self):
        return "not the number"


class Str(str):
    def __str__(self):
        return "not the text"


SUBCLASSES = [
    ("dict", Dict(b=1), {"b": 1}),
    ("list", List([1, 2]), [1, 2]),
    ("int", Int(7), 7),
    ("float", Float(2.5), 2.5),
    ("str", Str("text"), "text"),
    ("str-key", {Str("k"): 1}, {"k": 1}),
]


@pytest.mark.parametrize("obj, plain", [c[1:] for c in SUBCLASSES], ids=[c[0] for c in SUBCLASSES])
def test_subclasses_write_as_their_base_type(obj, plain):
    assert nb.dumps(obj) == nb.dumps(plain)
    assert type(nb.loads(nb.dumps(obj))) is type(plain)


@pytest.mark.slow
def test_document_of_200_megabytes(tmp_path):
    """Real data, repeated in one list to 200 MB, written without holding it
    in memory: every copy reads as Nix evaluates the original."""
    original = (SHARED_DATA / "maintainer-list.nix").read_text()
    expected = json.loads((SHARED_DATA / "maintainer-list.json").read_text())
    copies = 200_000_000 // len(original) + 1
    path = tmp_path / "big.nix"
    with open(path, "w") as f:
        f.write("[\n")
        for _ in range(copies):
            f.write(original)
            f.write("\n")
        f.write("]")
    assert path.stat().st_size > 200_000_000

    value = nb.load(str(path))
    assert len(value) == copies
    assert value[0] == expected and value[-1] == expected
    assert all(len(copy) == len(expected) for copy in value)
