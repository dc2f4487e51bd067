"""Syntax errors say what is wrong and where, as Nix does.

Every malformed text of the tables goes to real Nix (`nix-instantiate
--parse`) and to the reader; the error must stand at Nix's line and column and
name the token Nix names. Nix counts columns in bytes, the reader's `colno` in
characters, so the comparison goes through `pos`.
"""

import re
from concurrent.futures import ThreadPoolExecutor

import pytest
from checkout import SHARED_DATA, nix_parse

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
    # operators that the grammar's lexer would read in part where they cannot stand
    "{ a = 1; } ...",
    "a == b == c",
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

NIX_ERROR = re.compile(r"syntax error, unexpected (.*?)(?:, expecting .*)?\n\s*at «stdin»:(\d+):(\d+):")


def nix_error(text):
    """Nix's line, byte column and unexpected token for `text`, which it refuses."""
    done = nix_parse(text)
    found = NIX_ERROR.search(done.stderr.decode(errors="replace"))
    assert found, done.stderr.decode(errors="replace")
    return int(found[2]), int(found[3]), found[1]


def our_error(text):
    """The reader's line, byte column and unexpected token for `text`."""
    with pytest.raises(nb.NixSyntaxError) as caught:
        nb.loads(text)
    error = caught.value
    source = text.encode()
    line_start = source.rfind(b"\n", 0, error.pos) + 1
    unexpected = re.match(r".*?: unexpected (.*?)(?:, expecting .*)?$", error.msg)[1]
    return error.lineno, error.pos - line_start + 1, unexpected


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
