"""The Nix grammar accepts what Nix 2.34 accepts and refuses what it refuses.

Each text in the tables goes to real Nix (`nix-instantiate --parse`) and to our
grammar, driven through the tree-sitter runtime; the two must agree. A text
counts as accepted by Nix when it parses, or when Nix fails it only on one of
the checks its parser makes beyond syntax (undefined names, repeated
attributes, numbers out of range), which are the reader's business.
"""

from concurrent.futures import ThreadPoolExecutor

import pytest
import tree_sitter
from checkout import CHECKOUT, SHARED_DATA, nix_accepts, nix_language
from hypothesis import given, settings
from hypothesis import strategies as st

from codec_vop.nix._cpp import nix_bindings

# Texts whose verdict real Nix decides, by topic.
DATA = [
    '{ a = 1; b = 2.5; c = "x"; d = true; e = null; }',
    "{ a = { b = [ 1 [ 2 ] { c = 3; } ]; }; }",
    '{ a.b.c = 1; "d e".f = 2; a."g" = 3; }',
    "{ true = false; false.true = 1; }",
    "{ null = 1; }",
    "{ or = 1; }",
    "{ a.or = 1; }",
    '{ "" = 1; a."" = 2; }',
    '{ "a${b}" = 1; }',
    "{ ${a} = 1; }",
    '{ a."b".${c} = 1; }',
    "{ inherit a b; inherit (c) d; }",
    "{ inherit or; }",
    '{ inherit (a) "b"; }',
    "{ inherit; }",
    "{ inherit (a); }",
    "rec { a = 1; b = a; }",
    "rec{}",
    "rec",
    '[ 1 "a" ./a { } [ ] (1) ]',
    "[ true false null ]",
    "[ a.b c.d or e ]",
    "[ (-1) ]",
    "[ -1 ]",
    "[ 1 -1 ]",
    "-1",
    "- 1",
    "-1.5",
    "- -1",
    "{ a = -1; b = -.5; c = -x; }",
    "{ a = 1 }",
    "{ a = 1;; }",
    "{ ; }",
    "{ a = 1, b = 2 }",
    "[ 1, 2 ]",
    "[ , ]",
    "{ if = 1; }",
    "{ a = or; }",
    "{ a = 1; } { b = 2; }",
    "1 2 3",
    "(1",
    "1)",
    "[1",
    "{a=1;",
    "a = 1",
    "{ a = 1; a = 2; }",
    "9223372036854775808",
]

NUMBERS = [
    "1.",
    ".5",
    "0.",
    ".0",
    "0.5e-3",
    "1.0e+5",
    "1.0E5",
    "1.e5",
    "00.5",
    "01.5",
    "1e5",
    "1.5e",
    "1.e",
    "1.5.3",
    "007",
    "0x10",
    "1_000",
]

STRINGS = [
    '"$"',
    '"\\$"',
    '"$${x}"',
    '"$$${x}"',
    '"\\${x}"',
    '"$\\"',
    '"${a}"',
    '"${a}${b}"',
    '"a${b}c$"',
    '"${"${a}"}"',
    '"${ { a = "}"; }.a }"',
    '"${"',
    '"\\n\\t\\r\\\\\\""',
    '"multi\nline"',
    '"abc',
    "''${a}''",
    "''''",
    "'''",
    "''a'''b''",
    "''a''$b''",
    "''a''${b}''",
    "''''${x}''",
    "'''${x}''",
    "''$${x}''",
    "''a''\\nb''",
    "''$''",
    "''a$''",
    "''a$'''",
    "''a'''",
    "''a'b''",
    "''a'$b''",
    "''a' ''",
    "''${ \"''\" }''",
    "{ a = ''}''; }",
    "''\n  indented\n    text\n''",
    "''abc",
    "''$$${x}''",
    "''$'${x}''",
    "''\\",
    "''a''\\",
    '"\\',
    # Comment openers inside strings are text.
    '"#${a}"',
    '"${a}#"',
    '"/*${a}"',
    "''#''",
    "'' #''",
    "''${a}#''",
    "''/*''",
]

# Nix takes any byte but NUL in strings and comments, UTF-8 or not.
BYTES = [
    b'"\xff"',
    b'"\xc3"',
    b"''\xff''",
    b'"${a}\xff"',
    b"# \xff\n1",
    b"/* \xe9 */ 1",
    b"\xff",
    b"a\xff",
]

PATHS = [
    "./a",
    "../a",
    "/abs/path",
    "~/a",
    "~/.config",
    "a/b",
    "2/3",
    "a.b/c",
    ".a/b",
    "a.b./c",
    "a+/b",
    "./a/../b",
    "./.",
    "./a/",
    "~/",
    "~",
    "~a",
    "./",
    ".",
    "..",
    "/",
    "//a",
    "a/ b",
    "a /b",
    "a / b",
    "./a${b}",
    "./${b}",
    "a/${b}",
    "~/${a}",
    "~/a${b}",
    "~/${b}c",
    "./a${b}c/d",
    "./a/${b}/c",
    "./a/${b}/",
    "./a/${b}/ c",
    "./a/${b}/${c}",
    "./a/${b}${c}",
    "./a${b} c",
    "./a ${b}",
    "<nixpkgs>",
    "<nixpkgs/lib>",
    "<a.b/c-d+e_f>",
    "./${a}/*c*/",
    "./${a}#c",
    "./${a}+b",
    "./${a}b /*c*/d",
    "./${a}$b",
    # A plain path may end in `/` only right before `${` or `/${`.
    "{ c = ./a//${b}; d = 1; }",
    "./a//${b}/c",
    "./a//${b}${c}",
    "~/a//${b}",
    "/a//${b}",
    "a/b//${c}",
    "./a//b",
    "/a//b",
    "~/a//b",
    "a/b//c",
    "2/3//4",
    "./a.nix//{}",
    "./a// b",
    "./a//",
    "./a///${b}",
    ".//${b}",
    "a//${b}",
    "~//${b}",
    "./a/ b",
    "./a/ -1",
    "./a/(b)",
    "./a/*c*/",
    "./a/#c",
    "./a/$b",
    "{ a = ./b/ ; }",
    "./a/+1",
    "(./a)//{}",
    "./a //{}",
    "<a>//x",
    "1//2",
    "./${a}//b",
    "./${a}///b",
    "./${a}//{}",
    "./${a}//${b}",
    "<a/b/>",
    "< nixpkgs>",
    "<>",
    "http://example.org/a?b=c&d#e",
    "x:x",
    "a:b:c",
    "https://x",
    # A path or URI is read wherever it starts, as Nix's lexer reads it, even
    # where the grammar allows none.
    "let a = 1; in./b",
    "let a = 1; in ./b",
    "if a then./b else ./c",
    "x_y.b+a:c",
    "{ inherit a./b; }",
    "{ a./b = 1; }",
    "a.b or./c",
]

OPERATORS = [
    "1 * -2",
    "1 + !a",
    "1 + !a * 2",
    "!a + b",
    "!!a",
    "!a ? b",
    "-a ? b",
    "a ? b ? c",
    "a ? b.c",
    'a ? "b"',
    "a ? ${b}",
    "a ? or",
    "a ?",
    "a == b == c",
    "a != b",
    "a < b < c",
    "a <= b",
    "a > b >= c",
    "a == b < c",
    "a -> b -> c",
    "a || b && c",
    "a // b // c",
    "a//b",
    "[ 1 ] ++ [ 2 ]",
    "a-b-c",
    "a - b - c",
    "a -b",
    "a -1",
    "a+b",
    "a*b",
    "1 + if true then 1 else 2",
    "a |> b |> c",
    "a <| b <| c",
    "a |> b <| c",
    "a <| b |> c",
    "a |> b == c",
    "a -> b |> c",
]

SELECTION = [
    "a.b.c.d",
    "a.${b}.c",
    'a."b"',
    'a."${b}"',
    "a.or",
    "a.or.b",
    "a.b or c",
    "a.b.c or d.e or f",
    "a.b or c or d",
    "a.b or",
    "a.b or or",
    "f or",
    "a or b",
    "(a or)",
    "[ a or ]",
    "{ x = a or; }",
    "or",
    "or.a",
    "a.",
    "a.b.",
    ".a",
    "a..b",
    "f x.y z",
    "{ a = 1; }.a",
    '"a".b',
    "f \"a\" ''b'' ./c <d> e:f",
    "${a}",
    "$a",
    "a$b",
    "a'",
    "'a",
    "a-",
    "_a",
]

FUNCTIONS = [
    "x: x",
    "a: b: c",
    "x:",
    ":x",
    "a: b:",
    "{ }: 1",
    "{ } : 1",
    "{ }@b: 1",
    "{ a }: a",
    "{ a, }: a",
    "{ a, b, }: a",
    "{ , }: 1",
    "{ ... }: 1",
    "{ ... , }: 1",
    "{ ..., a }: 1",
    "{ a ? 1, ... }@b: 1",
    "{ a ? { }, ... }@b: 1",
    "{ a ? x: x }: a",
    "{ a ? b, b ? a }: 1",
    "{ a, a }: 1",
    "b@{ ... }: 1",
    "{ or }: 1",
    "{ a ? or }: 1",
    "a@b: 1",
    "{}@a@b: 1",
    "true: 1",
    "{ a }",
    "{ a, b }",
    "{ ... }",
    "f x: x",
    "f (x: x)",
    "let a = 1; in a",
    "let in 1",
    "let ; in 1",
    "let a = 1 in a",
    "let a = 1; in",
    "let inherit (a) b c; in b",
    "let or = 1; in or",
    "let true = 1; in true",
    'let "a" = 1; in a',
    "let a.${b} = 1; in a",
    "let { a = 1; body = a; }",
    "let{}",
    "with a; b",
    "with a b",
    "assert a; b",
    "assert a b",
    "if a then b else c",
    "if a then b",
    "if a then b else",
    "if a then b else if c then d else e",
    "inherit a;",
]

WHITESPACE_AND_COMMENTS = [
    "/**/1",
    "/***/ 1",
    "/* ** */ 1",
    "/*/ 1",
    "/* a",
    "/* a */ 1 /* b */",
    "#x\n1",
    "1 #x",
    "#x\r1",
    "#x\ry",
    "1\r\n",
    "{ a = 1;\r\nb = 2; }",
    "{\r  a = 1;\r}",
    "\f1",
    "1\v",
    "1\u00a0",
    "1\ufeff",
    "\t{ a = 1; }\n",
    "/*/*/ 1",
    "/* * / */ 1",
    "/**/ 1 /*",
    "1 /* a /* b",
    "{ a /* = 1; }",
    "let a /* = 1; in a",
    "{ a, /* }: a",
    "{ inherit a /* ; }",
]

# Where we differ from Nix on purpose.
OUR_OWN = [
    pytest.param("", True, id="empty-document"),
    pytest.param(" \n\t", True, id="whitespace-only"),
    pytest.param("# only a comment\n/* and another */", True, id="comments-only"),
    pytest.param('"a\0b"', False, id="nul-in-string"),
    pytest.param("{ a = 1; }\0", False, id="nul-after-document"),
    pytest.param("# a\0b\n1", False, id="nul-in-comment"),
    # The tree-sitter runtime skips a byte-order mark at the very start before
    # any grammar sees it; anywhere else it is refused as Nix refuses it.
    pytest.param("\ufeff1", True, id="leading-byte-order-mark"),
    # The run before a path's first `/` is looked through for at most 255
    # bytes; past that the text is read without the path.
    pytest.param("." * 256 + "/a", False, id="path-first-segment-over-255"),
]

# Long runs of name characters with no path in them are marked once and not
# looked through again at each token inside them, until a token leaves the
# run: these are the ways one can, each followed at once by a path.
RUN = "1+" * 20
RUNS_WITHOUT_PATHS = [
    f"f {RUN}a'./b",
    f"f {RUN}a'b'+./c",
    f"f {RUN}1->./b",
    f"f {RUN * 8}a'./b",
    f"f {'a' * 300}'./b",
    f"f {RUN}b /* c */./d",
    f"f {RUN}b#c\n./d",
    f'"${{{RUN}1}}./b"',
    f"f {RUN}a''x''",
    f"[ {RUN}1./b ]",
    f"[ {RUN}1 ./b ]",
]

ALL_TEXTS = (
    DATA
    + NUMBERS
    + STRINGS
    + BYTES
    + PATHS
    + RUNS_WITHOUT_PATHS
    + OPERATORS
    + SELECTION
    + FUNCTIONS
    + WHITESPACE_AND_COMMENTS
)


def parse(text: str | bytes) -> tree_sitter.Tree:
    source = text.encode() if isinstance(text, str) else text
    return tree_sitter.Parser(nix_language()).parse(source)


def we_accept(text: str | bytes) -> bool:
    return not parse(text).root_node.has_error


@pytest.fixture(scope="session")
def nix_verdicts():
    """Nix's verdict on every text of the tables, asked in parallel (one process each)."""
    with ThreadPoolExecutor(max_workers=8) as pool:
        return dict(zip(ALL_TEXTS, pool.map(nix_accepts, ALL_TEXTS), strict=True))


@pytest.mark.nix
@pytest.mark.parametrize("text", ALL_TEXTS)
def test_agrees_with_nix(text, nix_verdicts):
    assert we_accept(text) == nix_verdicts[text]


@pytest.mark.parametrize("text, accepted", OUR_OWN)
def test_deliberate_differences(text, accepted):
    assert we_accept(text) == accepted


@pytest.mark.parametrize("path", sorted(SHARED_DATA.glob("*.nix")), ids=lambda path: path.name)
def test_real_data_parses(path):
    assert we_accept(path.read_bytes())


@pytest.mark.nix
def test_test_files_that_nix_parses_parse():
    sources = {path: path.read_bytes() for path in sorted((CHECKOUT / "tests").rglob("*.nix"))}
    with ThreadPoolExecutor(max_workers=8) as pool:
        accepted = [path for path, ok in zip(sources, pool.map(nix_accepts, sources.values()), strict=True) if ok]
    assert [str(path) for path in accepted if not we_accept(sources[path])] == []


def test_contract_kinds_and_fields_resolve_by_name():
    language = nix_language()
    for kind in nix_bindings._GRAMMAR_KINDS:
        assert language.id_for_node_kind(kind, True), kind
    for field in nix_bindings._GRAMMAR_FIELDS:
        assert language.field_id_for_name(field), field


def kinds(node):
    return [child.type for child in node.named_children]


def test_data_shapes_the_reader_walks():
    root = parse('{ a."b".${c} = -1; true = [ true "x" 1.5 ]; }').root_node
    (attrset,) = root.named_children
    first, second = attrset.named_children
    assert (attrset.type, first.type) == ("attrset", "binding")
    assert kinds(first.child_by_field_name("path")) == ["identifier", "string", "interpolation"]
    negation = first.child_by_field_name("value")
    assert negation.type == "negation" and kinds(negation) == ["integer"] and negation.named_children[0].text == b"1"
    assert kinds(second.child_by_field_name("path")) == ["identifier"]
    elements = second.child_by_field_name("value")
    assert kinds(elements) == ["boolean", "string", "float"]
    # A plain string is one token: the reader takes its text whole.
    assert elements.named_children[1].child_count == 0


def test_run_before_a_path_or_uri_is_read_up_to_255_bytes():
    """255 bytes is the longest file name, so the longest first segment of a
    path. Longer runs are read as they would be without the path or URI after
    them, where Nix reads one path or URI; no token inside them starts one."""
    at_bound, over = "a" * 255, "a" * 256
    assert kinds(parse(f"[ {at_bound}/b {at_bound}:b ]").root_node.named_children[0]) == ["path", "uri"]
    assert kinds(parse(f"[ {over}/b ]").root_node.named_children[0]) == ["identifier", "path"]
    assert kinds(parse(f"{over}:b").root_node) == ["function"]
    sums_at_bound, sums_over = "1+" * 127 + "1", "1+" * 128 + "1"
    assert paths_in(parse(f"{sums_at_bound}/b").root_node) == [f"{sums_at_bound}/b".encode()]
    assert paths_in(parse(f"{sums_over}/b").root_node) == [b"/b"]


def paths_in(node) -> list[bytes]:
    if node.type == "path":
        return [node.text]
    return [text for child in node.named_children for text in paths_in(child)]


# Sums glued into long runs of name characters (under the 255 bytes past which
# we differ), each ended or left by a token and followed at once by what may
# be a path or a URI.
operands = st.sampled_from(["1", "a", "e1", "x_y", "2.5", "a.b"])
terms = st.lists(st.tuples(operands, st.sampled_from(["+", "-", "++"])).map("".join), min_size=10, max_size=30)
long_sum = st.tuples(terms, operands).map(lambda parts: "".join(parts[0]) + parts[1])
run_then_path = st.tuples(
    long_sum, st.sampled_from(["'", "->", " ", "/", ":"]), st.sampled_from(["./b", "a:b", "b/c", "1"])
).map("".join)


@pytest.mark.nix
@settings(max_examples=100, deadline=None)
@given(st.lists(run_then_path, min_size=1, max_size=3).map(" ".join))
def test_long_runs_agree_with_nix(text):
    text = f"f {text}"
    assert we_accept(text) == nix_accepts(text)


def test_rec_set_is_an_attrset_led_by_the_keyword():
    (attrset,) = parse("rec { a = 1; }").root_node.named_children
    assert attrset.type == "attrset" and attrset.children[0].type == "rec"


# The writer refuses what Nix cannot spell: NUL in strings, floats that are
# not finite or are subnormal, the smallest integer.
nix_text = st.text(st.characters(codec="utf-8", exclude_characters="\0"))
writable = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(-(2**63) + 1, 2**63 - 1)
    | st.floats(allow_nan=False, allow_infinity=False, allow_subnormal=False)
    | nix_text,
    lambda children: st.lists(children, max_size=4) | st.dictionaries(nix_text, children, max_size=4),
    max_leaves=20,
)


@given(writable)
def test_whatever_the_writer_writes_parses(value):
    assert we_accept(nix_bindings.dumps(value))
