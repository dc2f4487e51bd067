"""Syntax errors say what is wrong and where, as Nix does.

Every malformed text of the tables goes to real Nix (`nix-instantiate
--parse`) and to the reader; the error must stand at Nix's line and column and
name the token Nix names. Nix counts columns in bytes, the reader's `colno` in
characters, so the comparison goes through `pos`.
"""

import re
from concurrent.futures import ThreadPoolExecutor

import pytest
import tree_sitter
from broken_copies import broken_copies, earliest_fair_error, generated_documents
from checkout import NON_SYNTAX_ERRORS, SHARED_DATA, nix_language, nix_parse

from codec_vop.nix._cpp import nix_bindings as nb

# Nix's own kinds of errors.
MALFORMED = [
    # a token that cannot continue the text
    "{ a = 1 }",
    '{ "a": 1 }',
    "{ a = 1, b = 2 }",
    "{ a = 1; b = 2 }",
    "{ a = 1; }}",
    "{ a = 1; } ]",
    "{ a = 1; } )",
    "{ a = 1; } in",
    "{ a = ; }",
    "{ = 1; }",
    "{ a.b = 1; a 1 }",
    "{ a = [ 1 2 3; }",
    "[ 1 2 ; ]",
    "[ , ]",
    "[ 1, 2 ]",
    "(1",
    "( )",
    "1 2 ==",
    "{ a = 1; b = [ 1 2 }",
    "[ { a = 1; ]",
    '{ a = "x" b = 1; }',
    "{ a = 1; } @",
    "${",
    "}",
    "{ a b = 1; }",
    "{ a = x: ; }",
    "{ inherit ( ; }",
    "let a = 1; in",
    "if a then b",
    "{ a = 1; ; }",
    # operators, keywords and floats named whole, where the grammar's lexer
    # would read a part of them
    "{ a = 1; } ...",
    "a == b == c",
    "-> x",
    "{ a = 1; } !=",
    "{ a == 1; }",
    "{ a = ${b}; }",
    "{ inherit rec; }",
    "{ a.rec = 1; }",
    "{ versio.6.1 = 1; }",
    '$"{a}$"',
    "{<a/b> = 1; }",
    # after an interpolated string, an application or a selection
    '[ "${b}" ] ]',
    '{ a = "${b}"; } ;',
    '{ a = "${b}"; c = "d; }',
    "f x;y",
    "a.b)c",
    "{ a = f b then c; }",
    "f { }\n}\n",
    # a keyword where an expression must go on
    "if 1 else",
    "{ a = 1; b = {}; in v; }",
    # paths: the end of the text right after one, a trailing slash, a path
    # that an edit made of the name before it
    "[ ./a",
    "[ a/b",
    "[ ./a${b}c",
    "[ ./a${b}",
    "[ <a>",
    "[ ./a/ ]",
    "[ ./a/",
    "[ ./a/\n",
    "{ a = ../../common/; }",
    "[ ./a/${b}/}c ]",
    "{\n  x.vers/src/main.c;\n}",
    # the end of the text inside each construct
    '{ a = "abc; }',
    "{ a = ''abc; }",
    '[ "a" "b ]',
    "[ 1 2",
    "{ a = 1;",
    "{ a = { b = 1; };",
    "{ a =",
    "{ a",
    "{ a.",
    "( 1 + ",
    "{ a = 1; /* }",
    "/* x",
    "''${",
    '"${ x',
    "x: ",
    "let in",
    "{\n  a = 1;\n",
    # lines that a lone carriage return ends
    "{\r;  a = 1;\r}",
    "{\r\n  a = 1\r\n}",
    # keywords as names
    "{ if = 1; }",
    "{ a.then = 1; }",
    "{ inherit = 1; }",
    "{ rec = 1; }",
    "{ a = let; }",
    # a minus in a list, a JSON object
    "[ -1 ]",
    "[ 1 -2 ]",
    '{ "a": 1, "b": [true, false] }',
    '{"a": {"b": null}}',
    # invalid characters
    "{ a = 1; } §",
    "{ a = 1; } \x0c",
    "{ a = 1; } $",
    "~",
    "{ a = 1 % 2; }",
    "{ a = `x`; }",
]


def typos_in(path):
    """Realistic one-character typos in a real data file, each at the middle
    occurrence of what it changes, and the file cut at two thirds."""
    text = path.read_text()

    def at_middle(old, new):
        places = [m.start() for m in re.finditer(re.escape(old), text)]
        at = places[len(places) // 2]
        return text[:at] + new + text[at + len(old) :]

    return [
        ("deleted-semicolon", at_middle(";", "")),
        ("deleted-bracket", at_middle("]", "")),
        ("deleted-brace", at_middle("}", "")),
        ("deleted-quote", at_middle('"', "")),
        ("comma-for-semicolon", at_middle(";", ",")),
        ("colon-for-equals", at_middle(" = ", ": ")),
        ("cut-short", text[: len(text) * 2 // 3]),
    ]


DATA_FILES = sorted(SHARED_DATA.glob("*.nix"))
TYPOS = [(f"{path.stem}-{kind}", text) for path in DATA_FILES for kind, text in typos_in(path)]

# Where the reader still parts from Nix, and why; asserted as what it does.
DIFFERENCES = [
    # Nix's lexer reads a backslash at the end of the text as a string left
    # open; our scanner refuses the backslash itself.
    ('"\\', 1, 2, "invalid token"),
]

# A syntax error names the unexpected token; a fault of the lexer's (a path's
# trailing slash) stands in its place.
NIX_ERROR = re.compile(r"error: (?:syntax error, unexpected )?(.*?)(, expecting .*?)?\n\s*at «stdin»:(\d+):(\d+):")
OUR_DESCRIPTION = re.compile(r".*?\): (?:unexpected )?(.*?)(, expecting .*)?$")


def nix_error(text, expected=False):
    """Nix's line, byte column and unexpected token for `text`, which it
    refuses; and what it expected there (", expecting …") when asked."""
    done = nix_parse(text)
    found = NIX_ERROR.search(done.stderr.decode(errors="replace"))
    assert found, done.stderr.decode(errors="replace")
    return int(found[3]), int(found[4]), found[1], *([found[2]] if expected else [])


def our_error(text, expected=False):
    """The reader's error for `text` as `nix_error` gives Nix's."""
    with pytest.raises(nb.NixSyntaxError) as caught:
        nb.loads(text)
    error = caught.value
    source = text.encode()
    line_start = max(source.rfind(b"\n", 0, error.pos), source.rfind(b"\r", 0, error.pos)) + 1
    described = OUR_DESCRIPTION.match(error.msg)
    return error.lineno, error.pos - line_start + 1, described[1], *([described[2]] if expected else [])


@pytest.fixture(scope="session")
def nix_errors():
    texts = MALFORMED + [text for _, text in TYPOS]
    with ThreadPoolExecutor(max_workers=4) as pool:
        return dict(zip(texts, pool.map(nix_error, texts), strict=True))


@pytest.mark.nix
@pytest.mark.parametrize("text", MALFORMED)
def test_nix_errors_as_nix_reports_them(text, nix_errors):
    assert our_error(text) == nix_errors[text]


@pytest.mark.nix
@pytest.mark.parametrize("text", [text for _, text in TYPOS], ids=[name for name, _ in TYPOS])
def test_typos_in_real_files_as_nix_reports_them(text, nix_errors):
    assert our_error(text) == nix_errors[text]


# What Nix says it expected, where the shapes of the two grammars differ.
EXPECTED_AS_NIX = [
    "{ a = 1 b = 2; }",  # a value ended: the binding's `;`
    "{ a = 1; ( }",  # among bindings: only the keywords
    "{ ;",
    "let a = 1; ;",
    "{ a ]",  # a set rather than formals; a path goes on with `.`
    "{ a.b ]",
    "{ a, ;",
    '{ a = "abc',  # in a string: only its end
    '"abc${x}def',
    "''abc${x}abc",
    "if 1 else",
    "{ a = f b then c; }",
    '[ "${b}" ] ]',
    "{ a.rec = 1; }",
    "-> x",
]


@pytest.mark.nix
@pytest.mark.parametrize("text", EXPECTED_AS_NIX)
def test_expected_tokens_as_nix_lists_them(text):
    assert our_error(text, expected=True) == nix_error(text, expected=True)


@pytest.mark.parametrize("text, lineno, column, unexpected", DIFFERENCES)
def test_known_differences(text, lineno, column, unexpected):
    assert our_error(text) == (lineno, column, unexpected)


EXPECTATIONS = [
    ("{ a = 1 }", "unexpected '}', expecting ';'"),
    ("{ a = ''abc", "unexpected end of file, expecting indented string or '${' or end of an indented string"),
    ("[ -1 ]", "unexpected '-'"),
]


@pytest.mark.parametrize("text, description", EXPECTATIONS)
def test_message_names_what_was_found_and_expected(text, description):
    with pytest.raises(nb.NixSyntaxError) as caught:
        nb.loads(text)
    prefix = "nix reader: syntax error in input (unsupported construct or malformed source): "
    assert caught.value.msg == prefix + description
    assert str(caught.value) == f"{prefix}{description} at line {caught.value.lineno}, column {caught.value.colno}"


# Valid documents broken by one edit each: real data and generated code.
BROKEN = [(path.name, path.read_text(), 120) for path in DATA_FILES] + [
    (f"generated-{i}", text, 12) for i, text in enumerate(generated_documents(40, seed=7))
]


@pytest.fixture(scope="module")
def ts_parser():
    return tree_sitter.Parser(nix_language())


@pytest.mark.parametrize("origin, text, count", BROKEN, ids=[origin for origin, _, _ in BROKEN])
def test_an_error_never_stands_before_the_edit(origin, text, count, ts_parser):
    original = ts_parser.parse(text.encode())
    assert not original.root_node.has_error
    for copy in broken_copies(text, count, seed=len(text)):
        try:
            nb.loads(copy.text)
        except nb.NixSyntaxError as error:
            fair = earliest_fair_error(original, ts_parser.parse(copy.text.encode()), copy.at)
            assert error.pos >= fair, f"{copy.kind} at byte {copy.at}: {error}\n{copy.text}"


@pytest.mark.nix
@pytest.mark.parametrize("origin, text, count", BROKEN[-8:], ids=[origin for origin, _, _ in BROKEN[-8:]])
def test_broken_code_as_nix_reports_it(origin, text, count):
    copies = [copy.text for copy in broken_copies(text, count, seed=len(text))]
    with ThreadPoolExecutor(max_workers=4) as pool:
        refused = [(copy, nix) for copy, nix in zip(copies, pool.map(nix_refusal, copies), strict=True) if nix]
    for copy, nix in refused:
        assert our_error(copy) == nix, copy


def nix_refusal(text):
    """Nix's error for `text` as `nix_error` gives it, or None when Nix does
    not refuse it for its syntax."""
    message = nix_parse(text).stderr.decode(errors="replace")
    if not NIX_ERROR.search(message) or any(error in message for error in NON_SYNTAX_ERRORS):
        return None
    return nix_error(text)
