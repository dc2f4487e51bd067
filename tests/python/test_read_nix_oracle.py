"""Real Nix agrees with the reader: data documents read as
`nix-instantiate --eval --strict --json` evaluates them, through either read
path (each is plain data, which the direct path reads)."""

import math
import sys
from decimal import Decimal

import pytest
from checkout import nix_eval_many, nix_parse
from conftest import READ_PATHS, loads_through, same_data
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from codec_vop.nix._cpp import nix_bindings as nb

pytestmark = pytest.mark.nix

DOCUMENTS = [
    ("scalars", "[ 1 0 007 1.5 .5 5. 1.e2 0.1E+2 1.5e-3 true false null ]"),
    ("largest-int", "9223372036854775807"),
    ("negatives", "[ (-1) (- 2) (-1.5) (-9223372036854775807) (-1.0e-300) ]"),
    ("negative-top-level", "-42"),
    ("negative-binding", "{ a = -1; b = - 2.5; }"),
    ("parentheses", "((([ ((1)) ({ a = (2); }) ])))"),
    ("float-extremes", "[ 1.7976931348623157e308 2.2250738585072014e-308 0.1 0.30000000000000004 ]"),
    ("string-escapes", r'[ "\n\r\t" "\q\\\"\$" "a\${b}" "$$" "$" "a$b" "{}" ]'),
    ("string-raw-controls", '[ "a\tb\x01c\x7f" "é→🙂" ]'),
    ("string-line-ends", '[ "a\r\nb" "a\rb" "a\r\r\nb" "a\\\r\nb" "\n\r" ]'),
    ("empty-strings", "[ \"\" '''' ]"),
    ("quoted-names", r'{ "2nd" = 1; "a b".c = 2; "x\ny" = 3; "" = 4; "\${q}" = 5; a."b.c" = 6; }'),
    ("dotted-paths", "{ a.b.c = 1; a.b.d = 2; a.e = [ ]; f = { }; }"),
    ("set-extended-by-path", "{ a = { x = 1; }; a.y = 2; }"),
    ("sets-merge-at-every-level", "{ a.b.c = 1; a = { b.d = 2; }; }"),
    ("repeated-sets-merge", "{ a = { b = { c = 1; }; }; a = { b = { d = 2; }; }; }"),
    ("deep-paths-and-sets-merge", "{ a.b.c.d = 1; a = { b = { c = { e = 2; }; f = 3; }; }; a.b.g = 4; }"),
    ("comments", "# head\n{ /* a */ a /* b */ = /* c */ [ 1 # d\n 2 ] /* e */; # f\n}\n# tail"),
    ("comment-right-after-a-token", "[ 1/* a */ true/**/ { b = null/* c */; } ]"),
    ("crlf-document", '{\r\n  a = [\r\n    1\r\n  ];\r\n  b = "x";\r\n}\r\n'),
    ("indented-basic", "''\n  a\n    b\n\n  c\n''"),
    ("indented-first-line-kept", "''a\n  b''"),
    ("indented-first-line-spaces-dropped", "''   \n   a\n   b\n   ''"),
    ("indented-tabs-are-content", "''\n\t a\n  b\n''"),
    ("indented-escapes", "''\n  ''$x '''y ''\\n ''\\t ''\\r ''\\q ''\\\\\n''"),
    ("indented-escape-at-line-start", "''\n    a\n  ''\\n  b\n''"),
    ("indented-escaped-line-feed-starts-a-line", "''\n  a''\\n    b\n''"),
    ("indented-dollars-and-quotes", "''\n  $ $$ a'b $'\n''"),
    ("indented-last-line-spaces", "''\n  a\n    ''"),
    ("indented-last-line-after-escape", "''\n  a''\\n    ''"),
    ("indented-only-spaces", "''   ''"),
    ("indented-crlf", "''\r\n  a\r\n  b\r\n''"),
    ("indented-cr-in-first-line", "''  \r\n  a\r\n''"),
    ("indented-blank-lines", "''\n\n    a\n\n  \n    b\n''"),
    ("unicode-keys", '{ "é" = 1; "→" = { "🙂" = 2; }; }'),
    ("deep", "[" * 100 + "]" * 100),
    (
        "gemset-like",
        '{ a = { groups = [ "default" ]; platforms = [ ]; source = { remotes = [ "https://x" ];'
        ' sha256 = "0ab"; type = "gem"; }; version = "1.2.3"; }; }',
    ),
]


CASES = [pytest.param(name, text, id=name) for name, text in DOCUMENTS]


@pytest.fixture(scope="module")
def evaluated():
    names = [name for name, _ in DOCUMENTS]
    return dict(zip(names, nix_eval_many([text for _, text in DOCUMENTS]), strict=True))


@pytest.mark.parametrize("path", READ_PATHS)
@pytest.mark.parametrize("name, text", CASES)
def test_document_reads_as_nix_evaluates_it(name, text, path, evaluated):
    assert same_data(loads_through(path, text), evaluated[name])


# ---- floats at the edges of the range ------------------------------------------

SMALLEST_NORMAL = sys.float_info.min
REFUSED = "refused"


def binary_fraction(mantissa, shift):
    """The exact text of mantissa * 2**-shift: every digit, then the exponent."""
    return f"{mantissa * 5**shift}.0e-{shift}"


# Nix refuses a literal whose conversion reports a range error: one that
# overflows, or one that is tiny (below the smallest normal once rounded to
# 53 bits with no bound on the exponent) and inexact.
EDGE_FLOATS = [
    ("smallest-normal", "2.2250738585072014e-308", SMALLEST_NORMAL),
    ("under-smallest-normal-not-tiny", "2.2250738585072012596e-308", SMALLEST_NORMAL),
    ("tininess-midpoint-rounds-up", binary_fraction(2**54 - 1, 1076), SMALLEST_NORMAL),
    ("tiny-rounding-to-smallest-normal", "2.2250738585072012e-308", REFUSED),
    ("just-under-tininess-midpoint", "2.2250738585072012595e-308", REFUSED),
    ("halfway-under-smallest-normal", binary_fraction(2**53 - 1, 1075), REFUSED),
    ("smallest-subnormal-shortest", "4.9406564584124654e-324", REFUSED),
    ("smallest-subnormal-exact", binary_fraction(1, 1074), 5e-324),
    ("smallest-subnormal-exact-fixed", format(Decimal(5e-324), "f"), 5e-324),
    ("largest-subnormal-exact", binary_fraction(2**52 - 1, 1074), 2.225073858507201e-308),
    ("negated-subnormal-exact", "-" + binary_fraction(3, 1074), -1.5e-323),
    ("subnormal-exact-and-a-digit-more", binary_fraction(1, 1074).replace(".0e", ".01e"), REFUSED),
    ("half-the-smallest-subnormal-exact", binary_fraction(1, 1075), REFUSED),
    ("rounds-down-to-largest", "1.7976931348623158e308", sys.float_info.max),
    ("rounds-up-to-infinity", "1.7976931348623159e308", REFUSED),
    ("zero-far-under-range", "0.0e-400", 0.0),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in EDGE_FLOATS], ids=[c[0] for c in EDGE_FLOATS])
def test_floats_at_the_edges_of_the_range(text, expected):
    # A subnormal literal was once refused whatever its digits, and a tiny one
    # that rounds to the smallest normal was read.
    if expected is REFUSED:
        with pytest.raises(nb.NixNumberError, match="^nix reader: float literal out of range: .* at line 1, column 1$"):
            nb.loads(text)
    else:
        for path in READ_PATHS:
            assert same_data(loads_through(path, text), expected), path


def test_edge_floats_read_as_nix_reads_them():
    refused = [name for name, text, _ in EDGE_FLOATS if b"invalid float" in nix_parse(text).stderr]
    assert refused == [name for name, _, expected in EDGE_FLOATS if expected is REFUSED]
    read = [(text, expected) for _, text, expected in EDGE_FLOATS if expected is not REFUSED]
    evaluated = nix_eval_many([text for text, _ in read])
    assert all(same_data(value, expected) for value, (_, expected) in zip(evaluated, read, strict=True))


@settings(max_examples=200, deadline=None)
@given(st.floats(min_value=5e-324, max_value=SMALLEST_NORMAL, exclude_max=True, allow_subnormal=True))
def test_a_subnormal_reads_from_its_exact_digits_only(value):
    exact = format(Decimal(value), "f")
    for path in READ_PATHS:
        assert loads_through(path, exact) == value, path
    for inexact in [exact + "1", float_text(value)]:
        with pytest.raises(nb.NixNumberError, match="^nix reader: float literal out of range"):
            nb.loads(inexact)


# ---- generated documents -------------------------------------------------------

GAPS = [" ", "  ", "\n", "\r\n", "\t", " # note\n", " /* c */", " /* é */ ", "\n\n    "]
gap = st.sampled_from(GAPS)


def float_text(value):
    """A Nix float literal for a non-negative finite float: Nix needs a dot."""
    text = repr(value)
    mantissa, e, exponent = text.partition("e")
    if "." not in mantissa:
        mantissa += ".0"
    if mantissa.startswith("0.") and len(mantissa) > 2:
        mantissa = mantissa[1:]  # ".5" is a float literal too
    return mantissa + e + exponent


STRING_PIECES = ["a", "Z9", " ", "é", "🙂", "\t", "\n", "\r\n", "\r", '"', "\\", "$", "{", "}", "''", "'"]


def escape_piece(piece, draw):
    """The piece as Nix text inside double quotes, escaped or raw at random."""
    out = []
    for c in piece:
        if c in '"\\$':
            out.append("\\" + c)  # a raw $ could open an interpolation
        elif c in "\n\t\r" and draw(st.booleans()):
            out.append({"\n": "\\n", "\t": "\\t", "\r": "\\r"}[c])
        elif c.isalpha() and c.isascii() and c not in "nrt" and draw(st.booleans()):
            out.append("\\" + c)
        else:
            out.append(c)
    return "".join(out)


@st.composite
def double_quoted(draw):
    pieces = draw(st.lists(st.sampled_from(STRING_PIECES), max_size=8))
    return '"' + "".join(escape_piece(p, draw) for p in pieces) + '"'


# Pieces never put two quotes side by side or a quote before an escape, so no
# piece sequence closes the string early or forms an escape by accident.
INDENTED_PIECES = [
    " ",
    "  ",
    "    ",
    "\n",
    "\n",
    "\r\n",
    "\t",
    "a",
    "b c",
    "é",
    "x'y",
    "$",
    "$$",
    "}",
    "''$",
    "'''",
    "''\\n",
    "''\\t",
    "''\\r",
    "''\\ ",
    "''\\q",
]


@st.composite
def indented(draw):
    return "''" + "".join(draw(st.lists(st.sampled_from(INDENTED_PIECES), max_size=12))) + "''"


KEYWORDS = {"if", "then", "else", "assert", "with", "let", "in", "rec", "inherit", "or", "true", "false", "null"}
identifier = st.from_regex(r"\A[a-zA-Z_][a-zA-Z0-9_'-]{0,5}\Z").filter(lambda s: s not in KEYWORDS)
# (text, name); a quoted name's name is what it reads as, so that no set
# gets a name twice, which Nix refuses.
key = st.one_of(identifier.map(lambda s: (s, s)), double_quoted().map(lambda s: (s, nb.loads(s))))

scalar = st.one_of(
    st.sampled_from(["true", "false", "null"]),
    st.integers(0, 2**63 - 1).map(str),
    st.integers(0, 2**63 - 1).map(lambda n: f"00{n}"),
    st.floats(min_value=0.0, allow_nan=False, allow_infinity=False, allow_subnormal=False).map(float_text),
    double_quoted(),
    indented(),
)
# Nix negates by subtracting from 0, so the negation of 0.0 is 0.0 there and
# -0.0 here; negative zero is left out.
negative = st.one_of(
    st.integers(1, 2**63 - 1).map(lambda n: f"-{n}"),
    st.floats(min_value=0.0, exclude_min=True, allow_nan=False, allow_infinity=False, allow_subnormal=False).map(
        lambda f: "-" + float_text(f)
    ),
)


@st.composite
def parenthesised(draw, inner):
    text = draw(inner)
    for _ in range(draw(st.integers(0, 2))):
        text = f"({draw(gap)}{text}{draw(gap)})"
    return text


def list_of(inner):
    # A negation is no list element of its own: it needs parentheses.
    element = st.one_of(inner, negative.map(lambda t: f"({t})"))
    items = st.lists(st.tuples(gap, element), max_size=5)
    return items.map(lambda pairs: "[" + "".join(g + e for g, e in pairs) + " ]")


@st.composite
def attrset_of(draw, inner):
    """An attribute set; a nested set may be written as dotted bindings."""
    names = draw(st.lists(key, max_size=5, unique_by=lambda k: k[1]))
    bindings = []
    for written, _ in names:
        if draw(st.booleans()):
            sub_names = draw(st.lists(key, min_size=1, max_size=3, unique_by=lambda k: k[1]))
            for sub, _ in sub_names:
                bindings.append(f"{written}{draw(gap)}.{draw(gap)}{sub} = {draw(st.one_of(inner, negative))};")
        else:
            bindings.append(f"{written}{draw(gap)}={draw(gap)}{draw(st.one_of(inner, negative))}{draw(gap)};")
    return "{" + "".join(draw(gap) + b for b in bindings) + draw(gap) + "}"


document = st.recursive(
    parenthesised(scalar),
    lambda inner: st.one_of(parenthesised(list_of(inner)), parenthesised(attrset_of(inner))),
    max_leaves=20,
)


@settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(st.lists(st.tuples(gap, document, gap).map("".join), min_size=1, max_size=20))
def test_generated_documents_read_as_nix_evaluates_them(texts):
    for text, evaluated in zip(texts, nix_eval_many(texts), strict=True):
        assert same_data(nb.loads(text), evaluated), text
        for path in READ_PATHS:
            assert same_data(loads_through(path, text), evaluated), (path, text)


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(indented(), min_size=1, max_size=40))
def test_indented_strings_read_as_nix_reads_them(texts):
    for text, evaluated in zip(texts, nix_eval_many(texts), strict=True):
        for path in READ_PATHS:
            assert loads_through(path, text) == evaluated, (path, text)


def test_negative_zero_is_the_one_documented_difference():
    # Nix computes -0.0 as 0 - 0.0; the reader keeps the literal's sign.
    assert math.copysign(1.0, nb.loads("-0.0")) == -1.0
    assert nix_eval_many(["-0.0"]) == [0.0]
