"""What editing refuses, and how it says so: the error type, the message,
and the place of what stands in the way. A refused edit changes nothing."""

import math
import pickle

import pytest

import codec_vop.nix as nix

E = nix.NixExpr

# (id, text, method, arguments, error, message pattern, (line, column) or None)
REFUSALS = [
    ("set-inherited", "{ inherit x; }", "set", ("x", 1), nix.NixEditError, "x: the inherited name 'x'", (1, 11)),
    (
        "set-through-inherited-from",
        "{\n  inherit (pkgs) hello;\n}",
        "set",
        ("hello.version", 1),
        nix.NixEditError,
        "inherited name 'hello'",
        (2, 18),
    ),
    ("delete-inherited", "{ inherit x; }", "delete", ("x",), nix.NixEditError, "inherited", (1, 11)),
    (
        "get-through-update",
        "{ a = { b = 1; } // c; }",
        "get",
        ("a.b",),
        nix.NixEditError,
        r"a\.b: the name 'c' on the right of '//', which cannot be followed",
        (1, 21),
    ),
    (
        "set-through-if",
        "{ a = if c then { } else { }; }",
        "set",
        ("a.b", 1),
        nix.NixEditError,
        "'if expression'",
        (1, 7),
    ),
    ("set-through-variable", "{ a = b; }", "set", ("a.c", 1), nix.NixEditError, "the name 'b'", (1, 7)),
    (
        "set-beside-a-computed-name",
        "{ ${n} = 1; }",
        "set",
        ("a", 1),
        nix.NixEditError,
        "an attribute name that needs evaluation",
        (1, 3),
    ),
    (
        "replace-interpolation",
        '{ rev = "v${version}"; }',
        "set",
        ("rev", "v2"),
        nix.NixEditError,
        "rev: the value is not data .*an interpolation.*force replaces it",
        (1, 11),
    ),
    ("replace-call", "{ src = fetch { }; }", "set", ("src", 1), nix.NixEditError, "'application'", (1, 9)),
    (
        # A dict there changes the members by difference instead.
        "set-a-prefix-of-several-bindings",
        "{ a = { b = 1; };\n  a.c = 2; }",
        "set",
        ("a", [1]),
        nix.NixEditError,
        r"a: defined by several bindings \(also at 2:3\)",
        (1, 3),
    ),
    ("set-into-a-scalar", "{ a = 1; }", "set", ("a.b", 1), nix.NixEditError, "the scalar 1", (1, 7)),
    ("set-into-a-list", "{ a = [ ]; }", "set", ("a.b", 1), nix.NixEditError, "a list", (1, 7)),
    ("index-into-a-set", "{ a = { }; }", "set", ("a[0]", 1), nix.NixEditError, "an attribute set", (1, 7)),
    ("create-by-index", "{ }", "set", ("a[0]", 1), nix.NixEditError, "append adds one", None),
    ("append-to-a-set", "{ a = { }; }", "append", ("a", 1), nix.NixEditError, "append needs a list", (1, 7)),
    ("delete-the-root", "{ }", "delete", ((),), nix.NixEditError, "cannot be deleted", None),
    ("set-nan", "{ }", "set", ("a", math.nan), ValueError, "nan has no Nix literal", None),
    ("set-non-str-key", "{ }", "set", ("a", {1: 2}), RuntimeError, "a key must be a str or bytes, not int", None),
    ("set-bad-expression", "{ }", "set", ("a", E("x: x")), None, None, None),
    ("get-missing", "{ a = { }; }", "get", ("a.b",), KeyError, r"a\.b", None),
    ("delete-missing", "{ }", "delete", ('"x.y"',), KeyError, r'"x\.y"', None),
    # Locating a missing path once read past the end of an empty list of places.
    ("locate-missing", "{ a = 1; }", "locate", ("b",), KeyError, "^nix edit: b: not found$", None),
    ("locate-index-out-of-range", "[ ]", "locate", ("[0]",), IndexError, r"\[0\]: list index out of range", None),
    ("get-index-out-of-range", "{ a = [ 1 ]; }", "get", ("a[1]",), IndexError, r"a\[1\]", None),
    ("set-index-out-of-range", "[ ]", "set", ("[-1]", 1), IndexError, r"\[-1\]", None),
    ("get-inherited", "{ inherit x; }", "get", ("x",), nix.NixNotDataError, "the inherited name 'x'", (1, 11)),
    ("get-a-call", "{ a = f { }; }", "get", ("a",), nix.NixNotDataError, "'application'", (1, 7)),
]


@pytest.mark.parametrize(
    "text, method, arguments, error, message, place", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS]
)
def test_refusals(text, method, arguments, error, message, place):
    document = nix.parse(text)
    if error is None:  # accepted: the case shows where the refusal stops
        getattr(document, method)(*arguments)
        return
    with pytest.raises(error, match=message) as caught:
        getattr(document, method)(*arguments)
    assert document.text == text
    if isinstance(caught.value, nix.NixEditError):
        assert caught.value.path == nix._paths.to_segments(arguments[0])
        assert (caught.value.lineno, caught.value.colno) == (place or (None, None))
        if place:
            assert str(caught.value).endswith(f" at line {place[0]}, column {place[1]}")
    elif isinstance(caught.value, nix.NixNotDataError):
        assert (caught.value.lineno, caught.value.colno) == place


def test_forced_replacement_cuts_the_link():
    document = nix.parse('{ rev = "v${version}"; }')
    document.set("rev", "v2", force=True)
    assert document.text == '{ rev = "v2"; }'


def test_an_expression_ending_in_a_comment_keeps_what_follows():
    document = nix.parse("{\n  a = 1;\n}\n")
    document.set("b", E("2 # why"))
    # The comment once came before the `;`, which then stood on a line of its own.
    assert document.text == "{\n  a = 1;\n  b = 2; # why\n}\n"
    assert nix.loads(document.text) == {"a": 1, "b": 2}


@pytest.mark.parametrize(
    "text, error",
    [("", ValueError), ("# only a comment", ValueError), ("{", nix.NixSyntaxError), ("1 1 ]", nix.NixSyntaxError)],
    ids=["empty", "comment", "unclosed", "junk"],
)
def test_expressions_are_checked_alone(text, error):
    with pytest.raises(error):
        E(text)


def test_edit_errors_survive_pickling():
    with pytest.raises(nix.NixEditError) as caught:
        nix.parse("{ a = 1; }").set("a.b", 1)
    copy = pickle.loads(pickle.dumps(caught.value))
    assert type(copy) is nix.NixEditError
    assert (copy.args, copy.path, copy.lineno, copy.colno) == (caught.value.args, ("a", "b"), 1, 7)


PATHS = [
    ("", ()),
    ("services.nginx.enable", ("services", "nginx", "enable")),
    ('"dotted.name".x', ("dotted.name", "x")),
    (r'"q\"\n\\".or', ('q"\n\\', "or")),
    ("imports[0]", ("imports", 0)),
    ("a[ -1 ][2].b'-c", ("a", -1, 2, "b'-c")),
    ("[3]", (3,)),
]


@pytest.mark.parametrize("text, segments", PATHS, ids=[p[0] or "root" for p in PATHS])
def test_path_syntax(text, segments):
    assert nix._paths.to_segments(text) == segments


MALFORMED_PATHS = [
    ("a..b", 3, "expected a name"),
    (".a", 1, "expected a name"),
    ("a.", 3, "expected a name"),
    ("a[x]", 2, r"expected an index like \[0\]"),
    ('"open', 1, "unterminated string"),
    ('"${x}"', 2, "a name with an interpolation"),
    ("a b", 2, "expected '.' or '\\['"),
    ("1a", 1, "expected a name"),
]


# The column was once a 0-based offset, with nothing to show where it is.
@pytest.mark.parametrize("text, column, what", MALFORMED_PATHS, ids=[c[0] for c in MALFORMED_PATHS])
def test_malformed_paths_are_refused_with_a_caret(text, column, what):
    with pytest.raises(nix.NixEditError, match=f"^nix edit: invalid path: {what} at column {column}\n") as caught:
        nix.parse("{ }").get(text)
    assert str(caught.value).splitlines()[1:] == [f"  {text}", "  " + " " * (column - 1) + "^"]
    assert caught.value.path == text
    assert (caught.value.lineno, caught.value.colno, caught.value.pos) == (None, None, None)


@pytest.mark.parametrize("segment", [True, 1.5, None, b"a"])
def test_path_segments_are_names_or_indexes(segment):
    with pytest.raises(TypeError, match="path segment"):
        nix.parse("{ }").get(("a", segment))
