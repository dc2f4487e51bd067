"""The direct read path against the tree-sitter path: whatever the direct path
reads, the tree-sitter path reads the same, key order and float bits included;
whatever it is not certain of, it leaves to the tree-sitter path."""

import json

import pytest
from checkout import SHARED_DATA
from conftest import key_orders, loads_through, reading_through, same_data
from hypothesis import given, settings
from hypothesis import strategies as st

from codec_vop.nix._cpp import nix_bindings as nb


def assert_same_reading(source):
    """Reads `source` through both paths; the direct path may give up."""
    try:
        direct = loads_through("direct", source)
    except nb._DirectPathGaveUp:
        return False
    tree = loads_through("tree", source)
    assert same_data(direct, tree), source
    assert key_orders(direct) == key_orders(tree), source
    return True


DIRECT = [
    ("names-that-read-as-values", "[ true false null ]"),
    ("keyword-values-as-names", "{ true = 1; false.x = 2; null = 3; or = 4; a.or = 5; }"),
    ("identifier-characters", "{ _a-b'c = 1; A9 = 2; }"),
    ("number-spellings", "[ 0 007 1.5 .5 5. 1.e2 0.1E+2 1.5e-3 10.5 ]"),
    ("negatives-where-nix-takes-them", "{ a = -1; b = - 2.5; c = -/* x */1; d = [ (-0.0) ]; } "),
    ("extreme-integers", "[ 9223372036854775807 (-9223372036854775808) ]"),
    ("dollars", r'[ "$" "$$" "a$" "$${x}" "$\n" "\${x}" "$\"" ]'),
    ("escapes-and-line-ends", '[ "\\n\\r\\t\\q\\\\\\"" "a\r\nb\rc" "a\\\r\nb" "\\é" ]'),
    ("non-ascii", '{ "é" = "→🙂"; } # comment é\n/* ü */'),
    ("merges", "{ a.b.c = 1; a = { b.d = 2; }; a.e = 3; x = 1; x = 2; }"),
    ("parentheses", "( ( [ ((1)) ({ a = (- 2); }) ] ) )"),
    ("comments-glued-to-tokens", "[ 1/* a */ true/**/ { b = null/* c */; }# d\n]"),
    ("indented-strings", r"[ ''\n  a\n    b\n'' '' ''$x '''y ''\n $${x}'' " + "''\r\n  é\r\n'' '''' ]"),
    ("line-ends", "{\r\n  a = 1;\r  b = [\n1\n];\r\n}\r\n"),
    # Long runs of name characters, which the grammar marks with hidden tokens.
    (
        "long-names-and-numbers",
        f"{{ {'a' * 40}.{'b-' * 20} = [ 1.{'0' * 40} {'9' * 18} ]; {'c_' * 20}.d = 1.5e-{'0' * 40}1; }}",
    ),
]


@pytest.mark.parametrize("source", [text for _, text in DIRECT], ids=[name for name, _ in DIRECT])
def test_direct_path_reads_plain_data_as_the_tree_path(source):
    assert assert_same_reading(source)


def test_direct_path_reads_up_to_the_nesting_limit():
    # One level more gives up (see GIVES_UP) and the tree-sitter path raises.
    assert loads_through("direct", "[" * 1000 + "]" * 1000) is not None
    assert loads_through("direct", "{ a = " * 998 + "{ b.c = 1; }" + "; }" * 998) is not None


@pytest.mark.parametrize("name", sorted(p.stem for p in SHARED_DATA.glob("*.nix")))
def test_direct_path_reads_the_real_data_files(name):
    expected = json.loads((SHARED_DATA / f"{name}.json").read_text())
    assert same_data(loads_through("direct", (SHARED_DATA / f"{name}.nix").read_bytes()), expected)


# Each gives up on the direct path, and `loads` then reads or fails exactly as
# the tree-sitter path does.
GIVES_UP = [
    ("empty", ""),
    ("comments-only", "# x\n"),
    ("other-name", "[ a ]"),
    ("keyword", "{ if = 1; }"),
    ("rec", "rec { a = 1; }"),
    ("rec-binding-true", "rec { true = 1; a = [ true ]; }"),
    ("let", "let a = 1; in a"),
    ("inherit", "{ inherit a; }"),
    ("interpolation", '"a${b}"'),
    ("dollars-then-interpolation", '"$$${b}"'),
    ("interpolated-name", '{ "${a}" = 1; }'),
    ("indented-interpolation", "''a${b}''"),
    ("indented-dollars-then-interpolation", "''$$${b}''"),
    ("unclosed-indented", "''a'"),
    ("nul-in-indented", "''\x00''"),
    ("integer-then-name", "1e5"),
    ("two-floats", "1.5.5"),
    ("digit-then-letters", "1a"),
    ("zero-then-dot", "0."),
    ("leading-zero-float", "[ 01.5 ]"),
    ("partial-exponent", "1.5e+"),
    ("negated-name", "-x"),
    ("negated-parentheses", "-(1)"),
    ("double-negation", "- -1"),
    ("negative-list-element", "[ -1 ]"),
    ("subtraction", "{ a = 1 -1; }"),
    ("division-or-path", "1/2"),
    ("path", "a/b"),
    ("relative-path", "./x"),
    ("home-path", "~/x"),
    ("search-path", "<x>"),
    ("uri", "http://x"),
    ("uri-after-name", "{ a:b = 1; }"),
    ("selection", "{ a = 1; }.a"),
    ("application", "[ true.x ]"),
    ("function", "{ a }: a"),
    ("equality", "{ a == 1; }"),
    ("integer-out-of-range", "9223372036854775808"),
    ("float-out-of-range", "1.0e400"),
    ("subnormal", "1.0e-310"),
    ("too-deep", "[" * 1001 + "]" * 1001),
    ("too-deep-by-path", "{ a = " * 999 + "{ b.c = 1; }" + "; }" * 999),
    ("path-through-scalar", "{ a = 1; a.b = 2; }"),
    ("byte-order-mark-inside", "[ 1 \ufeff]"),
    ("nul-in-string", '"a\x00"'),
    ("nul-in-comment", "1 # \x00"),
    ("nul-after-non-ascii-in-comment", "1 /* é \x00 */"),
    ("form-feed", "[ 1\f]"),
    ("missing-semicolon", "{ a = 1 }"),
    ("unclosed", "[ 1"),
    ("unclosed-comment", "1 /* x"),
    ("trailing-text", "1 2"),
]


def reading(path, source):
    """What `path` makes of `source`: a value, or the error's type and text."""
    try:
        return ("value", loads_through(path, source))
    except Exception as error:  # noqa: BLE001 - the error is the reading
        return ("error", type(error), str(error))


@pytest.mark.parametrize("source", [text for _, text in GIVES_UP], ids=[name for name, _ in GIVES_UP])
def test_direct_path_gives_up_and_the_tree_path_decides(source):
    with reading_through("direct"), pytest.raises(nb._DirectPathGaveUp):
        nb.loads(source)
    assert repr(reading("auto", source)) == repr(reading("tree", source))


@pytest.mark.parametrize("source", [b'"\xff"', b"# \xc3\n1", b'"\xed\xa0\x80"', b'"\xc0\x80"'])
def test_direct_path_leaves_invalid_utf8_to_the_tree_path(source):
    with reading_through("direct"), pytest.raises(nb._DirectPathGaveUp):
        nb.loads(source)


def test_switch_takes_only_the_known_paths():
    with pytest.raises(ValueError, match="must be 'auto', 'direct' or 'tree'"):
        nb._set_read_path("fast")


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
    "or",
    "true",
    "null",
    "1",
    "0",
    "07",
    "2.5",
    ".5",
    "1.",
    "e3",
    '"',
    "\\",
    "$",
    "${",
    "'",
    "''",
    " ",
    "\n",
    "\r",
    "#",
    "/*",
    "*/",
    "/",
    ":",
    "é",
    "\x00",
]


@settings(max_examples=1500, deadline=None)
@given(st.lists(st.sampled_from(TOKENS), max_size=30).map("".join))
def test_any_text_the_direct_path_reads_reads_the_same_through_the_tree(text):
    assert_same_reading(text)
