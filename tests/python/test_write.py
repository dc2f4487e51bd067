"""dumps and dump: layout, spelling of atoms, options, errors."""

import enum
import math
import os
import subprocess
import sys
from collections import OrderedDict

import pytest

from codec_vop.nix._cpp import nix_bindings as nb

EXAMPLE = {
    "name": "demo",
    "port": 8080,
    "ratio": 0.25,
    "tags": ["a", "b"],
    "env": {"HOME": "/root", "x-y": None},
    "workers": [{"id": 1}, {"id": 2, "tags": ["x"]}],
    "2nd": 'a"b$c',
}

EXAMPLE_TEXT = """{
  name = "demo";
  port = 8080;
  ratio = 0.25;
  tags = [ "a" "b" ];
  env = {
    HOME = "/root";
    x-y = null;
  };
  workers = [
    { id = 1; }
    {
      id = 2;
      tags = [ "x" ];
    }
  ];
  "2nd" = "a\\"b\\$c";
}"""


def test_example_document_byte_for_byte():
    assert nb.dumps(EXAMPLE) == EXAMPLE_TEXT


LAYOUT = [
    ("top-level-member", {"a": 1}, {}, "{\n  a = 1;\n}"),
    ("empty-set", {}, {}, "{ }"),
    ("empty-list", [], {}, "[ ]"),
    ("list-holding-empty-list", [[]], {}, "[\n  [ ]\n]"),
    ("inline-list-at-limit", list(range(8)), {}, "[ 0 1 2 3 4 5 6 7 ]"),
    ("list-over-limit", list(range(3)), {"max_inline": 2}, "[\n  0\n  1\n  2\n]"),
    ("max-inline-zero", [1], {"max_inline": 0}, "[\n  1\n]"),
    ("inline-lists-off-keeps-inline-sets", [{"a": 1}], {"inline_lists": False}, "[\n  { a = 1; }\n]"),
    ("inline-arrays-off", [{"a": 1}, 2], {"inline_arrays": False}, "[\n  {\n    a = 1;\n  }\n  2\n]"),
    ("set-in-list-with-empty-set", [{"a": {}}, 1], {}, "[\n  {\n    a = { };\n  }\n  1\n]"),
    (
        "one-line-set-any-size",
        [{str(k): k for k in "abcdefghij"}, []],
        {},
        '[\n  { a = "a"; b = "b"; c = "c"; d = "d"; e = "e"; f = "f"; g = "g"; h = "h"; i = "i"; j = "j"; }\n  [ ]\n]',
    ),
    ("member-set-never-inline", {"env": {"a": 1}}, {}, "{\n  env = {\n    a = 1;\n  };\n}"),
    ("indent-zero", {"a": {"b": [1, [2]]}}, {"indent": 0}, "{\na = {\nb = [\n1\n[ 2 ]\n];\n};\n}"),
    ("indent-four", {"a": [[1]]}, {"indent": 4}, "{\n    a = [\n        [ 1 ]\n    ];\n}"),
    # Nix reads `[ -1 ]` as a subtraction: such elements get parentheses.
    ("negative-in-list", [-1, 2, -0.5], {}, "[ (-1) 2 (-0.5) ]"),
    ("negative-in-multiline-list", [-1, [3]], {}, "[\n  (-1)\n  [ 3 ]\n]"),
    ("negative-member-stays-bare", {"a": -1, "b": [{"c": -2}]}, {}, "{\n  a = -1;\n  b = [\n    { c = -2; }\n  ];\n}"),
    ("negative-top-level-stays-bare", -3, {}, "-3"),
    ("atoms", [None, True, False, "s"], {}, '[ null true false "s" ]'),
]


@pytest.mark.parametrize("value, options, expected", [c[1:] for c in LAYOUT], ids=[c[0] for c in LAYOUT])
def test_layout(value, options, expected):
    assert nb.dumps(value, **options) == expected


FLOATS = [
    (1.0, "1.0"),
    (0.1, "0.1"),
    (100.0, "100.0"),
    (2.5e10, "25000000000.0"),
    (3.14159265, "3.14159265"),
    (1e-7, "1.0e-07"),
    (1e16, "1.0e+16"),
    (-0.0, "-0.0"),
    (0.0, "0.0"),
    (1.5, "1.5"),
    (0.0001, "0.0001"),
    (1e15, "1000000000000000.0"),
    (1.7976931348623157e308, "1.7976931348623157e+308"),
    (2.2250738585072014e-308, "2.2250738585072014e-308"),
    (123456.789e-20, "1.23456789e-15"),
]


@pytest.mark.parametrize("value, expected", FLOATS, ids=[t for _, t in FLOATS])
def test_float_spelling(value, expected):
    assert nb.dumps(value) == expected


def test_floats_ignore_a_comma_decimal_locale(comma_locale_env):
    # A program that adopts its user's locale, as many do.
    program = """
import locale, sys
from codec_vop.nix._cpp import nix_bindings as nb
locale.setlocale(locale.LC_ALL, "")
assert locale.localeconv()["decimal_point"] == ",", "the locale was not applied"
assert locale.atof("1,5") == 1.5
print(nb.dumps({"a": 1.5, "b": [2250.0, 1e-07]}))
print(nb.loads("{ a = 1.5; b = 2.25e3; c = [ .5 1. ]; }"))
"""
    done = subprocess.run([sys.executable, "-c", program], env=comma_locale_env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "{",
        "  a = 1.5;",
        "  b = [ 2250.0 1.0e-07 ];",
        "}",
        "{'a': 1.5, 'b': 2250.0, 'c': [0.5, 1.0]}",
    ]


INTS = [(0, "0"), (-(2**63) + 1, "-9223372036854775807"), (2**63 - 1, "9223372036854775807")]


@pytest.mark.parametrize("value, expected", INTS, ids=[t for _, t in INTS])
def test_int_spelling(value, expected):
    assert nb.dumps(value) == expected


STRINGS = [
    ("escapes", 'q"b\\n\nr\rt\t', '"q\\"b\\\\n\\nr\\rt\\t"'),
    ("every-dollar", "$ ${x} $$", '"\\$ \\${x} \\$\\$"'),
    ("non-ascii-and-controls-pass", "é\x01\x7f", '"é\x01\x7f"'),
    ("empty", "", '""'),
]


@pytest.mark.parametrize("value, expected", [c[1:] for c in STRINGS], ids=[c[0] for c in STRINGS])
def test_string_spelling(value, expected):
    assert nb.dumps(value) == expected


KEYS = [
    ("", '""'),
    ("a.b", '"a.b"'),
    ("1a", '"1a"'),
    ("-x", '"-x"'),
    ("é", '"é"'),
    ("_", "_"),
    ("x-y", "x-y"),
    ("a'", "a'"),
    ("A9", "A9"),
    # Keywords are a syntax error as bare names; these four are names for Nix.
    *[(k, f'"{k}"') for k in ("if", "then", "else", "assert", "with", "let", "in", "rec", "inherit")],
    *[(k, k) for k in ("or", "true", "false", "null")],
]


@pytest.mark.parametrize("key, expected", KEYS, ids=[k or "empty" for k, _ in KEYS])
def test_key_spelling(key, expected):
    assert nb.dumps({key: 1}) == f"{{\n  {expected} = 1;\n}}"


def test_sort_keys_orders_every_level_by_bytes():
    value = {"b": 1, "a": {"z": 1, "é": 2, "Z": 3}, "B": [{"y": 1, "x": 2}]}
    assert nb.dumps(value, sort_keys=True) == (
        '{\n  B = [\n    { x = 2; y = 1; }\n  ];\n  a = {\n    Z = 3;\n    z = 1;\n    "é" = 2;\n  };\n  b = 1;\n}'
    )
    assert nb.dumps(value).startswith("{\n  b = 1;")


class Color(enum.IntEnum):
    RED = 3


class Text(str):
    pass


class Number(float):
    pass


class Items(list):
    def __iter__(self):
        return iter(list(list.__iter__(self))[::-1])


class Moved(OrderedDict):
    pass


def _moved():
    d = Moved(z=1, a=2)
    d.move_to_end("z")
    return d


class IdentityText(str):
    """A str whose equality is identity: equal texts make distinct keys."""

    __eq__ = object.__eq__
    __hash__ = str.__hash__


def _identity_keys():
    return {IdentityText("a"): 1, "b": 0, IdentityText("a"): 2}


def _edited_while_converted():
    """A dict whose key `a` moves to the end while the dict is converted:
    its storage then yields `a` twice."""
    data = {}

    class Editing(list):
        def __iter__(self):
            del data["a"]
            data["a"] = 2
            return super().__iter__()

    data["a"] = 1
    data["b"] = Editing([0])
    return data


CONVERSIONS = [
    ("bool-is-not-int", [True, False], "[ true false ]"),
    ("int-enum", Color.RED, "3"),
    ("str-subclass", Text("t"), '"t"'),
    ("float-subclass", Number(1.5), "1.5"),
    ("tuple-is-list", (1, (2,)), "[\n  1\n  [ 2 ]\n]"),
    ("list-subclass-iterates", Items([1, 2]), "[ 2 1 ]"),
    # The dict's storage order is its insertion order, whatever a subclass does.
    ("ordered-dict-moved-key", _moved(), "{\n  z = 1;\n  a = 2;\n}"),
    ("bytes-key", {b"k": 1}, "{\n  k = 1;\n}"),
    ("str-and-bytes-key-merge", {"a": 1, b"a": 2}, "{\n  a = 2;\n}"),
    ("keys-keep-insertion-order", {"z": 1, "a": 2, "m": 3}, "{\n  z = 1;\n  a = 2;\n  m = 3;\n}"),
    # Nix refuses a set that names a member twice: the later value wins.
    ("str-subclass-keys-of-equal-text", _identity_keys(), "{\n  a = 2;\n  b = 0;\n}"),
    ("dict-edited-while-converted", _edited_while_converted(), "{\n  a = 2;\n  b = [ 0 ];\n}"),
]


@pytest.mark.parametrize("value, expected", [c[1:] for c in CONVERSIONS], ids=[c[0] for c in CONVERSIONS])
def test_conversion(value, expected):
    assert nb.dumps(value) == expected


def _cycle_list():
    a = []
    a.append(a)
    return a


def _cycle_dict():
    d = {}
    d["self"] = [d]
    return d


def _deep(levels):
    value = 1
    for _ in range(levels):
        value = [value]
    return value


class Failing(list):
    def __iter__(self):
        raise KeyError("iteration failed")


ERRORS = [
    ("bytes-value", b"x", TypeError, r"^Unsupported type: <class 'bytes'>$"),
    ("set-deep-inside", {"a": [[{"b": {1}}]]}, TypeError, r"^Unsupported type: <class 'set'>$"),
    ("complex", 1j, TypeError, "complex"),
    ("int-too-big", 2**63, RuntimeError, "^nix writer: an integer outside the 64-bit range"),
    ("int-too-small", -(2**63) - 1, RuntimeError, "^nix writer: an integer outside the 64-bit range"),
    ("lone-surrogate", "\ud800", RuntimeError, r"^nix writer: a string has no UTF-8: .*'\\ud800' in position 0"),
    ("int-key", {1: 2}, RuntimeError, "^nix writer: a key must be a str or bytes, not int$"),
    ("nul-in-string", "a\0b", ValueError, "NUL"),
    ("nul-in-key", {"a\0": 1}, ValueError, "NUL"),
    # Nix refuses every text of a subnormal as out of range but its exact
    # digits, hundreds of them.
    ("subnormal-float", [5e-324], ValueError, "subnormal float 5e-324"),
    # Nix reads nan and inf as names; it has no negative literals, and 2**63
    # is out of range, so nothing it reads gives the smallest integer.
    ("nan", {"a": math.nan}, ValueError, "^nix writer: the float nan has no Nix literal$"),
    ("inf", [math.inf], ValueError, "^nix writer: the float inf has no Nix literal$"),
    ("negative-inf", -math.inf, ValueError, "^nix writer: the float -inf has no Nix literal$"),
    ("smallest-int", [-(2**63)], ValueError, "^nix writer: the integer -9223372036854775808 has no Nix literal$"),
    ("list-contains-itself", _cycle_list(), ValueError, "^Circular reference detected$"),
    ("dict-contains-itself", _cycle_dict(), ValueError, "^Circular reference detected$"),
    ("too-deep", _deep(1001), RecursionError, "1000"),
    ("iteration-raises", [Failing([1])], KeyError, "iteration failed"),
]


@pytest.mark.parametrize("value, error, match", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_conversion_errors(value, error, match):
    with pytest.raises(error, match=match):
        nb.dumps(value)


def test_nesting_limit_itself_is_allowed():
    assert nb.dumps(_deep(1000)).count("[") == 1000


def test_bytes_key_that_is_not_utf8():
    with pytest.raises(UnicodeDecodeError):
        nb.dumps({b"\xff": 1})


ARGUMENTS = [
    ("negative-indent", {"indent": -1}, TypeError),
    ("negative-max-inline", {"max_inline": -1}, TypeError),
    ("str-indent", {"indent": "2"}, TypeError),
]


@pytest.mark.parametrize("options, error", [c[1:] for c in ARGUMENTS], ids=[c[0] for c in ARGUMENTS])
def test_argument_conversion(options, error):
    with pytest.raises(error):
        nb.dumps({"a": 1}, **options)


def test_arguments_by_keyword_and_signature():
    assert nb.dumps(obj=[1], indent=2, sort_keys=False, inline_lists=True, inline_arrays=True, max_inline=8) == "[ 1 ]"
    assert nb.dumps.__doc__.endswith(
        "Write a value (dict, list, tuple, str, int, float, bool, None, and NixExpr anywhere inside it) as Nix text.\n"
    )
    assert nb.dump.__doc__.endswith("Write a value as dumps does into the file at a path.\n")
    assert nb.__doc__ == "Fast Nix data reader and writer implemented in C++"


def test_dump_writes_exactly_the_text_and_truncates(tmp_path):
    target = tmp_path / "out.nix"
    target.write_text("x" * 1000)
    assert nb.dump({"a": 1}, str(target)) is None
    assert target.read_bytes() == b"{\n  a = 1;\n}"
    nb.dump([1], filepath=os.fsencode(target), indent=4)
    assert target.read_bytes() == b"[ 1 ]"


def test_dump_conversion_error_leaves_files_alone(tmp_path):
    existing, missing = tmp_path / "existing.nix", tmp_path / "missing.nix"
    existing.write_text("keep")
    for target in (existing, missing):
        with pytest.raises(TypeError):
            nb.dump({"a": {1, 2}}, str(target))
    assert existing.read_text() == "keep"
    assert not missing.exists()


def test_dump_into_missing_directory(tmp_path):
    path = str(tmp_path / "no" / "such.nix")
    with pytest.raises(ValueError, match="^Cannot open file for writing: " + path + "$"):
        nb.dump({}, path)


def test_dump_writes_non_utf8_key_bytes(tmp_path):
    target = tmp_path / "raw.nix"
    nb.dump({b"\xff": 1}, str(target))
    assert target.read_bytes() == b'{\n  "\xff" = 1;\n}'


def test_dump_takes_path_objects_and_refuses_other_objects(tmp_path):
    nb.dump({}, tmp_path / "x.nix")
    assert (tmp_path / "x.nix").read_text() == "{ }"
    with pytest.raises(TypeError):
        nb.dump({}, object())
