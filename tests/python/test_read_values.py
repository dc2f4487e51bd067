"""loads and load: values, leniency, merging, errors and their positions."""

import json
import math

import pytest
from checkout import SHARED_DATA, nix_accepts, nix_eval_many, nix_parse
from conftest import same_data
from hypothesis import given, settings
from hypothesis import strategies as st

from codec_vop.nix._cpp import nix_bindings as nb

VALUES = [
    ("list-at-top", "[ 1 2 ]", [1, 2]),
    ("string-at-top", '"x"', "x"),
    ("number-at-top", "42", 42),
    ("only-comments", "# nothing\n/* here */", None),
    ("empty-text", "", None),
    ("comments-everywhere", "# a\n{ /* b */ a = [ 1 # c\n 2 ]; # d\n b = 3; }", {"a": [1, 2], "b": 3}),
    ("names-read-as-null", "{ a = null; b = foo; }", {"a": None, "b": None}),
    ("empty-containers", "[ [ ] { } ]", [[], {}]),
    ("largest-int", "9223372036854775807", 2**63 - 1),
    ("smallest-int", "-9223372036854775808", -(2**63)),
    ("leading-zeros", "007", 7),
    ("negative-in-list", "[ (-1) (-2.5) ]", [-1, -2.5]),
    ("negation-with-space", "- 3", -3),
    ("negative-zero-keeps-its-sign", "-0.0", -0.0),
    ("nested-parentheses", "((([ ((1)) ])))", [1]),
    ("float-spellings", "[ .5 5. 1.5e-3 1.e2 0.1E+2 ]", [0.5, 5.0, 0.0015, 100.0, 10.0]),
    ("escapes", r'"\n\r\t\q\\\"\$"', '\n\r\tq\\"$'),
    ("interpolation-stays-text", r'"a${b + "\n"}c"', r'a${b + "\n"}c'),
    ("escaped-interpolation", r'"\${x}"', "${x}"),
    ("empty-string", '""', ""),
    ("quoted-keys", r'{ "2nd" = 1; "a b".c = 2; "x\ny" = 3; "" = 4; }', {"2nd": 1, "a b": {"c": 2}, "x\ny": 3, "": 4}),
    ("quoted-key-with-interpolation-ignored", '{ "a${b}" = 1; "${c}".d = 2; e.${f} = 3; g = 4; }', {"g": 4}),
    ("indented-basic", "''\n  a\n    b\n''", "a\n  b\n"),
    ("indented-escapes", "''a''$b'''c''\\nd''\\te''\\x''", "a$b''c\nd\tex"),
    ("indented-interpolation-stays-text", "''\n  ${x}\n  y\n''", "${x}\ny\n"),
    ("indented-empty", "''''", ""),
    ("unicode-passes", '"é→🙂"', "é→🙂"),
    # Nix reads a line end inside a double-quoted string as LF, but keeps CR
    # in indented strings.
    ("crlf-in-string", '"a\r\nb\rc"', "a\nb\nc"),
    ("escaped-cr-stays", '"a\\\r\nb"', "a\r\nb"),
    ("crlf-in-indented-string", "''\r\n  a\r\n''", "\r\n  a\r\n"),
    ("crlf-between-tokens", "{\r\n  a = 1;\r\n}\r\n", {"a": 1}),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in VALUES], ids=[c[0] for c in VALUES])
def test_value(text, expected):
    assert same_data(nb.loads(text), expected)


# Documents that leave the data subset still read: what needs evaluation is None.
LENIENT = [
    ("function", "x: x", None),
    ("function-in-set", "{ f = { a, b ? 1 }: a; g = 2; }", {"f": None, "g": 2}),
    ("let", "let a = 1; in { b = a; }", None),
    ("with-and-import", "{ a = with builtins; x; b = import ./c.nix; }", {"a": None, "b": None}),
    ("inherit-is-skipped", "{ inherit (builtins) map; d = 1; }", {"d": 1}),
    ("operators", "{ a = 1 + 2; b = !true; c = builtins.x or 3; d = -(1); }", dict.fromkeys("abcd")),
    ("paths-and-conditions", "{ a = ./p; b = <nixpkgs>; c = if true then 1 else 2; }", dict.fromkeys("abc")),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in LENIENT], ids=[c[0] for c in LENIENT])
def test_outside_the_data_subset_reads_as_none(text, expected):
    assert nb.loads(text) == expected


@pytest.mark.nix
def test_lenient_documents_are_nix():
    assert [name for name, text, _ in LENIENT if not nix_accepts(text)] == []


# `true`, `false` and `null` are names: a `rec` set (or a `let`) that binds
# one makes it a variable inside, which reads as None like any other. Each
# case with what we read and what Nix evaluates it to.
REC_BINDS_CONSTANTS = [
    ("true", "rec { true = 1; a = true; }", {"true": 1, "a": None}, {"true": 1, "a": 1}),
    (
        "false-in-nested-values",
        "rec { false = 1; a = { b = [ false (false) ]; }; }",
        {"false": 1, "a": {"b": [None, None]}},
        {"false": 1, "a": {"b": [1, 1]}},
    ),
    ("null", "rec { null = 1; a = null; }", {"null": 1, "a": None}, {"null": 1, "a": 1}),
    ("by-quoted-name", r'rec { "tru\e" = 1; a = true; }', {"true": 1, "a": None}, {"true": 1, "a": 1}),
    (
        "by-dotted-path",
        "rec { true.x = 1; a = true; }",
        {"true": {"x": 1}, "a": None},
        {"true": {"x": 1}, "a": {"x": 1}},
    ),
    ("by-inherit", "rec { inherit ({ true = 1; }) true; a = true; }", {"a": None}, {"true": 1, "a": 1}),
    # Nix's parser takes `${` around a plain string as that name.
    ("by-static-interpolation", "rec { ${(''true'')} = 1; a = true; }", {"a": None}, {"true": 1, "a": 1}),
    (
        "in-an-inner-set",
        "{ a = rec { true = 1; b = true; }; c = true; }",
        {"a": {"true": 1, "b": None}, "c": True},
        {"a": {"true": 1, "b": 1}, "c": True},
    ),
    (
        "not-by-a-plain-set",
        "rec { a = { true = 2; b = true; }; }",
        {"a": {"true": 2, "b": True}},
        {"a": {"true": 2, "b": True}},
    ),
    (
        "not-by-a-nested-name",
        "rec { a.true = 1; b = true; }",
        {"a": {"true": 1}, "b": True},
        {"a": {"true": 1}, "b": True},
    ),
    ("not-by-an-interpolated-string", 'rec { "${"true"}" = 1; a = true; }', {"a": True}, {"true": 1, "a": True}),
    ("let", "let true = 1; in [ true ]", None, [1]),
]


@pytest.mark.parametrize("text, ours", [c[1:3] for c in REC_BINDS_CONSTANTS], ids=[c[0] for c in REC_BINDS_CONSTANTS])
def test_constants_a_rec_set_binds_are_variables(text, ours):
    # `a` in `rec { true = 1; a = true; }` once read as True.
    assert same_data(nb.loads(text), ours)
    with pytest.raises(nb.NixNotDataError):
        nb.loads(text, strict=True)


@pytest.mark.nix
def test_nix_evaluates_the_constants_a_rec_set_binds():
    assert same_data(nix_eval_many([c[1] for c in REC_BINDS_CONSTANTS]), [c[3] for c in REC_BINDS_CONSTANTS])


MERGES = [
    ("overwrite-keeps-position", "{ a = 1; b = 0; a = 2; }", {"a": 2, "b": 0}),
    ("dotted-paths", "{ a.b = 1; a.c = 2; }", {"a": {"b": 1, "c": 2}}),
    ("set-then-path", "{ a = { x = 1; }; a.y = 2; }", {"a": {"x": 1, "y": 2}}),
    ("path-then-set", "{ a.y = 2; a = { x = 1; }; }", {"a": {"y": 2, "x": 1}}),
    (
        "sets-merge-at-every-level",
        "{ a = { x = { p = 1; }; }; a = { x = { q = 2; p = 3; }; }; }",
        {"a": {"x": {"p": 3, "q": 2}}},
    ),
    ("path-into-a-set-of-sets", "{ a.b.c = 1; a = { b.d = 2; e = 3; }; }", {"a": {"b": {"c": 1, "d": 2}, "e": 3}}),
    ("set-replaces-scalar-inside-merge", "{ a = { x = 1; }; a = { x = { y = 2; }; }; }", {"a": {"x": {"y": 2}}}),
    ("null-becomes-set", "{ a = null; a.b = 2; }", {"a": {"b": 2}}),
    ("scalar-replaces-set", "{ a.b = 1; a = 5; }", {"a": 5}),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in MERGES], ids=[c[0] for c in MERGES])
def test_repeated_names(text, expected):
    assert nb.loads(text) == expected


ERRORS = [
    (
        "path-through-int",
        "{ a = 1; a.b = 2; }",
        RuntimeError,
        "^nix reader: cannot merge scalar into attrset at key 'a' at line 1, column 10$",
    ),
    ("path-through-list", "{ a = [ 1 ];\n  a.b = 2; }", RuntimeError, "at key 'a' at line 2, column 3$"),
    ("int-too-large", "9223372036854775808", OverflowError, "^nix reader: .*9223372036854775808 at line 1, column 1$"),
    (
        "negative-int-too-large",
        "[ (-9223372036854775809) ]",
        OverflowError,
        "^nix reader: .*-9223372036854775809 at line 1, column 5$",
    ),
    (
        "int-below-range-top-level",
        "-9223372036854775809",
        OverflowError,
        "^nix reader: .*-9223372036854775809 at line 1, column 2$",
    ),
    ("float-too-large", "1.0e400", OverflowError, "^nix reader: float literal out of range: 1.0e400 at line 1, col"),
    ("float-too-small", "[ 1.0e-400 ]", OverflowError, "^nix reader: .*: 1.0e-400 at line 1, column 3$"),
    ("float-underflow", '{ "é" = 4.9e-324; }', OverflowError, "^nix reader: .*: 4.9e-324 at line 1, column 9$"),
]


@pytest.mark.parametrize("text, error, match", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_errors(text, error, match):
    with pytest.raises(error, match=match):
        nb.loads(text)


def test_a_binding_that_needs_evaluation_is_not_read():
    # Its value would fail to read; it must not be looked at.
    assert nb.loads('{ "${x}" = 1.0e400; ${y}.z = 1.0e400; }') == {}


SYNTAX_ERRORS = [
    ("unclosed-set", "{ a = 1", 1, 8, 7, "unexpected end of file"),
    # `1 b` reads as an application, so the `=` after it is the error.
    ("missing-semicolon", "{\n  a = 1\n  b = 2;\n}", 3, 5, 14, "unexpected '='"),
    ("column-counts-characters", '{ a = "é"; b = ) ; }', 1, 16, 16, "unexpected ')'"),
    ("second-line", '[ "→" ]\n[ ) ]', 2, 3, 12, "unexpected ')'"),
    # Nix refuses a byte-order mark, which the parsing runtime would skip.
    ("byte-order-mark", "\ufeff{ a = 1; }", 1, 1, 0, "unexpected invalid token"),
]


@pytest.mark.parametrize(
    "text, lineno, colno, pos, found", [c[1:] for c in SYNTAX_ERRORS], ids=[c[0] for c in SYNTAX_ERRORS]
)
def test_syntax_error_says_where(text, lineno, colno, pos, found):
    with pytest.raises(nb.NixSyntaxError) as caught:
        nb.loads(text)
    error = caught.value
    assert isinstance(error, RuntimeError) and isinstance(error, ValueError)
    assert error.msg.startswith(
        f"nix reader: syntax error in input (unsupported construct or malformed source): {found}"
    )
    assert str(error) == f"{error.msg} at line {lineno}, column {colno}"
    assert (error.lineno, error.colno, error.pos) == (lineno, colno, pos)


# Nix ends its text at a NUL between tokens and takes one inside a comment as
# part of it: each of these is `{ a = 1; }` there. We refuse any NUL rather
# than drop unread what follows it.
NUL_BYTES_NIX_READS = [
    ("after-the-document", b"{ a = 1; }\x00{ b = 2; }"),
    ("in-a-line-comment", b"{ a = 1; # x\x00y\n}"),
    ("in-a-block-comment", b"{ a = 1; /* x\x00y */ }"),
]


@pytest.mark.parametrize("text", [c[1] for c in NUL_BYTES_NIX_READS], ids=[c[0] for c in NUL_BYTES_NIX_READS])
def test_a_nul_byte_is_refused(text):
    with pytest.raises(nb.NixSyntaxError):
        nb.loads(text)


@pytest.mark.nix
def test_nix_reads_the_texts_with_a_nul_byte():
    parsed = [nix_parse(text).stdout.decode().strip() for _, text in NUL_BYTES_NIX_READS]
    assert parsed == ["{ a = 1; }"] * len(parsed)


def test_reader_recovers_after_a_failure():
    first = nb.loads("{ a = [ 1 2 ]; }")
    with pytest.raises(nb.NixSyntaxError):
        nb.loads("{ a = ")
    assert nb.loads("{ b = 2; }") == {"b": 2}
    assert first == {"a": [1, 2]}


def test_nesting_limit():
    assert nb.loads("[" * 1000 + "]" * 1000) is not None
    with pytest.raises(RecursionError):
        nb.loads("[" * 1001 + "]" * 1001)
    with pytest.raises(RecursionError):
        nb.loads("{ a = " * 1001 + "1" + "; }" * 1001)
    # Parentheses nest no value.
    assert nb.loads("(" * 5000 + "1" + ")" * 5000) == 1


def test_bytes_source_and_invalid_utf8():
    assert nb.loads(b'{ a = "x"; }') == {"a": "x"}
    assert nb.loads(bytearray(b"[ 1 ]")) == [1]
    with pytest.raises(UnicodeDecodeError):
        nb.loads(b'"\xff"')


NOT_UTF8 = [
    ("in-a-string", b'{ a = "x\xff"; }', "at line 1, column 9$"),
    # Comments may hold any bytes; the string after one is at fault.
    ("after-a-comment", b'{ # \xfe\n  a = "\xc3"; }', "at line 2, column 8$"),
    ("in-a-quoted-name", b'{ b."k\xc3" = 1; }', "at line 1, column 7$"),
    ("in-an-indented-string", b"[ ''\n  \xed\xa0\x80'' ]", "at line 2, column 3$"),
]


@pytest.mark.parametrize("text, where", [c[1:] for c in NOT_UTF8], ids=[c[0] for c in NOT_UTF8])
def test_string_not_utf8_says_where(tmp_path, text, where):
    with pytest.raises(UnicodeDecodeError, match="^'utf-8' codec can't decode byte .* " + where):
        nb.loads(text)
    path = tmp_path / "bad.nix"
    path.write_bytes(text)
    with pytest.raises(UnicodeDecodeError, match=where):
        nb.load(str(path))


class Text(str):
    pass


# Every form the text may take, each width of str included: a str that is not
# plain ASCII is encoded on a path of its own.
SOURCE_FORMS = [
    ("ascii-str", '{ a = "x"; }', {"a": "x"}),
    ("latin-1-str", '{ a = "é"; }', {"a": "é"}),
    ("two-byte-str", '{ a = "λ中"; }', {"a": "λ中"}),
    ("four-byte-str", '{ "🙂" = "é🙂"; }', {"🙂": "é🙂"}),
    ("str-subclass", Text('[ "ü" 1 ]'), ["ü", 1]),
    ("ascii-str-subclass", Text("[ 1 ]"), [1]),
    ("bytes", '{ a = "é"; }'.encode(), {"a": "é"}),
    ("bytearray", bytearray(b"[ 1 ]"), [1]),
]


@pytest.mark.parametrize("source, expected", [c[1:] for c in SOURCE_FORMS], ids=[c[0] for c in SOURCE_FORMS])
def test_source_forms(source, expected):
    assert nb.loads(source) == expected
    assert nb.loads(source, strict=True) == expected


# A str is encoded into a copy sized by a first guess, and once the guess
# falls short, by the exact size of the rest: wide text long or late enough
# to outgrow it, a block of characters cut by the end, and a lone surrogate
# on either side of the point where the guess runs out.
LONG_TEXTS = [
    ("four-byte-throughout", "🙂" * 5000),
    ("wide-after-ascii", "a" * 40_000 + "中🙂" * 3000),
    ("wide-in-every-block", ("x" * 15 + "é") * 2000 + "λ" * 7),
    ("latin-1-throughout", "é" * 9999),
]


@pytest.mark.parametrize("text", [c[1] for c in LONG_TEXTS], ids=[c[0] for c in LONG_TEXTS])
def test_long_wide_sources(text):
    source = f'[ "{text}" {{ "{text[-20:]}" = 1; }} ]'
    expected = [text, {text[-20:]: 1}]
    assert nb.loads(source) == expected
    assert nb.loads(source.encode()) == expected


@pytest.mark.parametrize("at", [10, 4000, 9990], ids=["early", "past-the-guess", "near-the-end"])
def test_a_lone_surrogate_anywhere_in_a_long_source_is_refused(at):
    text = "🙂" * 10_000
    with pytest.raises(TypeError, match="incompatible function arguments"):
        nb.loads(f'"{text[:at]}\udc80{text[at:]}"')


@pytest.mark.parametrize("source", ['"\ud800"', 1, None], ids=["lone-surrogate", "int", "none"])
def test_source_without_text_is_refused(source):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        nb.loads(source)


def test_load_reads_a_file(tmp_path):
    path = tmp_path / "doc.nix"
    path.write_bytes(b'# data\r\n{ a = [ 1 "\xc3\xa9" ]; }\r\n')
    assert nb.load(str(path)) == {"a": [1, "é"]}
    assert nb.load(str(path).encode()) == {"a": [1, "é"]}


def test_load_refuses_what_it_cannot_read(tmp_path):
    with pytest.raises(ValueError, match="^Cannot open file for reading: .*missing.nix$"):
        nb.load(str(tmp_path / "missing.nix"))
    with pytest.raises(ValueError, match="^Cannot open file for reading: "):
        nb.load(str(tmp_path))
    with pytest.raises(TypeError):
        nb.load(object())


@pytest.mark.parametrize("name", sorted(p.stem for p in SHARED_DATA.glob("*.nix")))
def test_real_data_files_read_as_nix_evaluates_them(name):
    # Each file sits beside the JSON real Nix evaluates it to.
    expected = json.loads((SHARED_DATA / f"{name}.json").read_text())
    assert same_data(nb.load(str(SHARED_DATA / f"{name}.nix")), expected)


def test_registration_order_and_docstrings():
    names = [name for name in vars(nb) if name in {"loads", "load", "dumps", "dump"}]
    assert names == ["loads", "load", "dumps", "dump"]
    assert nb.loads.__doc__.endswith(
        "Read Nix text and return the value it holds: a dict, list, str, int, float, bool or None.\n"
    )
    assert nb.load.__doc__.endswith("Read the Nix file at a path and return its value, as loads does.\n")
    assert nb.loads(source="1") == 1


def test_floats_read_exactly():
    for value in [0.1, 1 / 3, 5e-324 * 2**60, 1.7976931348623157e308, math.pi]:
        assert nb.loads(repr(value)) == value


TOKENS = [
    "{",
    "}",
    "[",
    "]",
    "(",
    ")",
    "=",
    ";",
    ".",
    "-",
    "a",
    "1",
    "2.5",
    '"',
    "''",
    "${",
    "\\",
    "$",
    "'",
    " ",
    "\n",
    "\r",
    "#",
    "/*",
    "*/",
    "true",
    "null",
    "rec",
    "let",
    "in",
    ":",
    "é",
    "\x00",
]


@settings(max_examples=500, deadline=None)
@given(st.lists(st.sampled_from(TOKENS), max_size=30).map("".join))
def test_any_text_reads_or_fails_cleanly(text):
    # Never a crash: a value, or one of the reader's own errors.
    try:
        nb.loads(text)
    except RuntimeError, ValueError, OverflowError, IndexError, UnicodeDecodeError:
        pass
