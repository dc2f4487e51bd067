"""Edits that follow names as Nix resolves them: `let`, `rec`, formals with
defaults, `inherit`, `inherit (e)`, selections and `//`. Each fixture's text
after its edits is what we expect byte for byte, and real Nix, calling the
file with stub arguments, evaluates it to the values the edits asked for."""

import pytest
from checkout import nix_eval_many

import codec_vop.nix as nix

E = nix.NixExpr

# What the fixtures' functions are called with: enough of a package set for
# their values to evaluate. `mkDerivation` takes a set or a function of the
# result (`finalAttrs: { … }`).
STUBS = """{
  stdenv.mkDerivation = f: if builtins.isFunction f then (let r = f r; in r) else f;
  fetchurl = a: a;
  buildLinux = a: a;
  system = "x86_64-linux";
  w = 1;
  pkgs = { git = "git"; hello = "hello"; };
}"""


def evaluated(text, selection):
    """The Nix program that calls `text` with the stubs it asks for (a
    formal that has no stub takes its default) and selects `selection`."""
    return (
        f"let stubs = {STUBS}; f = (\n{text}\n); "
        "r = if !builtins.isFunction f then f "
        "else if builtins.functionArgs f == { } then f stubs "
        "else f (builtins.intersectAttrs (builtins.functionArgs f) stubs); "
        f"in r.{selection}"
    )


PACKAGE = """{ stdenv, fetchurl }:
let
  version = "1.0";
in
stdenv.mkDerivation {
  pname = "hello";
  inherit version;
  src = fetchurl {
    url = "https://example.org/hello-${version}.tar.gz";
    hash = "sha256-old";
  };
}
"""

TABLE = """{ stdenv, fetchurl, system }:
let
  srcs = {
    x86_64-linux = {
      url = "https://example.org/x86_64.tar.gz";
      hash = "sha256-x86";
    };
    aarch64-linux = {
      url = "https://example.org/aarch64.tar.gz";
      hash = "sha256-arm";
    };
  };
in
stdenv.mkDerivation {
  pname = "tool";
  SRC
}
"""

# (id, text before, edits as (method, arguments), text after, Nix checks as
# (selection from the called file's value, expected value))
FIXTURES = [
    (
        "let-and-inherit-version",
        PACKAGE,
        [("set", ("version", "1.1")), ("set", ("src.hash", "sha256-new"))],
        PACKAGE.replace('"1.0"', '"1.1"').replace("sha256-old", "sha256-new"),
        [("version", "1.1"), ("src.url", "https://example.org/hello-1.1.tar.gz"), ("src.hash", "sha256-new")],
    ),
    (
        "per-platform-table-by-its-own-name",
        TABLE.replace("SRC", "src = fetchurl srcs.${system};"),
        [("set", ("srcs.x86_64-linux.hash", "sha256-new"))],
        TABLE.replace("SRC", "src = fetchurl srcs.${system};").replace("sha256-x86", "sha256-new"),
        [("src.hash", "sha256-new")],
    ),
    (
        "per-platform-table-through-a-selection",
        TABLE.replace("SRC", "src = srcs.x86_64-linux;"),
        [("set", ("src.hash", "sha256-new")), ("set", ("src.url", "https://example.org/new.tar.gz"))],
        TABLE.replace("SRC", "src = srcs.x86_64-linux;")
        .replace("sha256-x86", "sha256-new")
        .replace("https://example.org/x86_64.tar.gz", "https://example.org/new.tar.gz"),
        [("src.hash", "sha256-new"), ("src.url", "https://example.org/new.tar.gz")],
    ),
    (
        "per-platform-table-through-a-call",
        TABLE.replace("SRC", "src = fetchurl srcs.x86_64-linux;"),
        [("set", ("src.hash", "sha256-new"))],
        TABLE.replace("SRC", "src = fetchurl srcs.x86_64-linux;").replace("sha256-x86", "sha256-new"),
        [("src.hash", "sha256-new")],
    ),
    (
        "inherit-from-a-let-bound-set",
        'let\n  versionData = { version = "1.0"; rev = "abc"; };\nin\n{\n  inherit (versionData) version;\n}\n',
        [("set", ("version", "2.0"))],
        'let\n  versionData = { version = "2.0"; rev = "abc"; };\nin\n{\n  inherit (versionData) version;\n}\n',
        [("version", "2.0")],
    ),
    (
        "a-function-of-the-result",
        '{ stdenv, fetchurl }:\nstdenv.mkDerivation (finalAttrs: {\n  version = "1";\n'
        '  src = fetchurl { url = "https://example.org/v${finalAttrs.version}"; };\n})\n',
        [("set", ("version", "2"))],
        '{ stdenv, fetchurl }:\nstdenv.mkDerivation (finalAttrs: {\n  version = "2";\n'
        '  src = fetchurl { url = "https://example.org/v${finalAttrs.version}"; };\n})\n',
        [("src.url", "https://example.org/v2")],
    ),
    (
        "a-formal-default-by-its-own-name",
        '{ v ? "1.0" }:\n{\n  x = v;\n}\n',
        [("set", ("v", "1.1"))],
        '{ v ? "1.1" }:\n{\n  x = v;\n}\n',
        [("x", "1.1")],
    ),
    (
        "a-formal-default-through-a-variable",
        "{ v ? { a = 1; } }:\n{\n  x = v;\n}\n",
        [("set", ("x.a", 2)), ("set", ("x.b", 3))],
        "{ v ? { a = 2; b = 3; } }:\n{\n  x = v;\n}\n",
        [("x", {"a": 2, "b": 3})],
    ),
    (
        "update-with-the-name-on-the-right",
        '{ buildLinux, ... }@args:\nbuildLinux (args // rec {\n  version = "6.1";\n  modDirVersion = version;\n})\n',
        [("set", ("version", "6.2"))],
        '{ buildLinux, ... }@args:\nbuildLinux (args // rec {\n  version = "6.2";\n  modDirVersion = version;\n})\n',
        [("modDirVersion", "6.2")],
    ),
    (
        "update-with-the-name-on-the-left-only",
        "{\n  a = { x = 1; y = 2; } // { y = 3; };\n}\n",
        [("set", ("a.x", 5)), ("set", ("a.y", 4)), ("set", ("a.z", 6))],
        "{\n  a = { x = 5; y = 2; } // { y = 4; z = 6; };\n}\n",
        [("a", {"x": 5, "y": 4, "z": 6})],
    ),
    (
        "an-inner-let-over-an-outer-one",
        'let v = "outer"; in\nlet v = "inner"; in\n{ x = v; y = v; }\n',
        [("set", ("x", "new"))],
        'let v = "outer"; in\nlet v = "new"; in\n{ x = v; y = v; }\n',
        [("x", "new")],
    ),
    (
        "a-let-over-a-formal",
        '{ v ? "formal" }:\nlet v = "let"; in\n{ x = v; }\n',
        [("set", ("v", "new"))],
        '{ v ? "formal" }:\nlet v = "new"; in\n{ x = v; }\n',
        [("x", "new")],
    ),
    (
        "a-lexical-binding-inside-with",
        '{ pkgs }:\nlet hello = "mine"; in\nwith pkgs;\n{ x = hello; }\n',
        [("set", ("x", "new"))],
        '{ pkgs }:\nlet hello = "new"; in\nwith pkgs;\n{ x = hello; }\n',
        [("x", "new")],
    ),
    (
        "update-with-a-let-bound-set-on-the-right",
        "let r = { b = 2; }; in { a = 1; } // r",
        [("set", ("b", 3)), ("set", ("a", 4))],
        "let r = { b = 3; }; in { a = 4; } // r",
        [("a", 4), ("b", 3)],
    ),
    # The rule of the document's own names held while the value was a set:
    # `let v = { a = 1; }; in v` took `set("v", 5)`, then `get("v")` refused.
    (
        "a-let-around-a-value-that-is-no-set",
        "let v = 1; in v",
        [("set", ("v", 2))],
        "let v = 2; in v",
        [],
    ),
    (
        "rec-bindings-see-each-other",
        'rec {\n  version = "1";\n  name = "p-${version}";\n  meta.v = version;\n}\n',
        [("set", ("meta.v", "2"))],
        'rec {\n  version = "2";\n  name = "p-${version}";\n  meta.v = version;\n}\n',
        [("name", "p-2")],
    ),
    (
        "delete-an-inherited-name",
        'let v = "1"; w = "2"; in\n{\n  inherit v w;\n  y = 3;\n}\n',
        [("delete", ("v",))],
        'let v = "1"; w = "2"; in\n{\n  inherit w;\n  y = 3;\n}\n',
        [("w", "2")],
    ),
    (
        "delete-the-last-inherited-name",
        'let v = "1"; in\n{\n  inherit v;\n  y = 3;\n}\n',
        [("delete", ("v",))],
        'let v = "1"; in\n{\n  y = 3;\n}\n',
        [("y", 3)],
    ),
    (
        "delete-an-unused-let-binding",
        "let\n  a = 1;\n  b = 2;\nin\n{ c = a; }\n",
        [("delete", ("b",))],
        "let\n  a = 1;\nin\n{ c = a; }\n",
        [("c", 1)],
    ),
    (
        "delete-an-unused-default",
        '{ v ? "1", w }:\n{ x = w; }\n',
        [("delete", ("v",))],
        "{ w }:\n{ x = w; }\n",
        [("x", 1)],
    ),
    (
        "an-expression-with-a-bound-variable",
        "{ pkgs }:\n{\n  a = [ ];\n}\n",
        [("set", ("b", E("pkgs.git"))), ("append", ("a", E("pkgs.hello")))],
        "{ pkgs }:\n{\n  a = [ pkgs.hello ];\n  b = pkgs.git;\n}\n",
        [("b", "git"), ("a", ["hello"])],
    ),
    (
        "an-expression-under-with",
        "{ pkgs }:\nwith pkgs;\n{ }\n",
        [("set", ("b", E("[ git (builtins.toString 1) ]")))],
        "{ pkgs }:\nwith pkgs;\n{ b = [ git (builtins.toString 1) ]; }\n",
        [("b", ["git", "1"])],
    ),
    (
        "an-expression-with-a-with-of-its-own",
        "{ pkgs }:\n{ }\n",
        [("set", ("b", E("with pkgs; [ hello ]")))],
        "{ pkgs }:\n{ b = with pkgs; [ hello ]; }\n",
        [("b", ["hello"])],
    ),
]


@pytest.mark.nix
def test_edits_through_names_reach_what_nix_reads():
    programs, expected = [], []
    for _, before, edits, after, checks in FIXTURES:
        document = nix.parse(before)
        for method, arguments in edits:
            getattr(document, method)(*arguments)
            if method == "set":
                # Reading back through the same rules gives what was set.
                value = arguments[1]
                if not isinstance(value, nix.NixExpr):
                    assert document.get(arguments[0]) == value
        assert document.text == after
        for selection, value in checks:
            programs.append(evaluated(after, selection))
            expected.append(value)
    assert nix_eval_many(programs) == expected


@pytest.mark.parametrize("before, edits, after", [c[1:4] for c in FIXTURES], ids=[c[0] for c in FIXTURES])
def test_edits_through_names(before, edits, after):
    document = nix.parse(before)
    for method, arguments in edits:
        getattr(document, method)(*arguments)
    assert document.text == after


# (id, text, method, arguments, error, message pattern, (line, column))
REFUSALS = [
    (
        "through-a-formal-without-a-default",
        "{ v }:\n{ x = v; }\n",
        "set",
        ("x.y", 1),
        nix.NixEditError,
        "x.y: the function argument 'v', which has no default",
        (2, 7),
    ),
    (
        "inherit-from-a-formal",
        "{ pkgs }:\n{ inherit (pkgs) foo; }\n",
        "set",
        ("foo", 1),
        nix.NixEditError,
        r"foo: the inherited name 'foo' \(from the name 'pkgs'\), which cannot be followed",
        (2, 18),
    ),
    (
        "a-selection-with-or",
        "{ a = x.y or { }; }",
        "set",
        ("a.b", 1),
        nix.NixEditError,
        "a.b: a selection with 'or', which cannot be followed",
        (1, 7),
    ),
    (
        "if",
        "{ src = if c then { } else { }; }",
        "set",
        ("src.hash", "h"),
        nix.NixEditError,
        "'if expression', which cannot be followed",
        (1, 9),
    ),
    (
        "update-with-a-name-on-the-right",
        "{ a, b }:\n{ x = a // b; }\n",
        "get",
        ("x.y",),
        nix.NixEditError,
        "the name 'b' on the right of '//', which cannot be followed",
        (2, 12),
    ),
    (
        "update-with-a-name-on-the-left",
        "{ a }:\n{ x = a // { y = 1; }; }\n",
        "set",
        ("x.z", 1),
        nix.NixEditError,
        "x.z: the function argument 'a', which has no default",
        (2, 7),
    ),
    (
        "a-selection-that-names-nothing",
        "let s = { }; in { x = s.a; }",
        "set",
        ("x.b", 1),
        nix.NixEditError,
        "x.b: the selection 's.a', which names nothing the document defines",
        (1, 23),
    ),
    (
        "delete-a-used-let-binding",
        "let\n  a = 1;\nin\n{ c = a; }\n",
        "delete",
        ("a",),
        nix.NixEditError,
        "a: 'a' is still used here",
        (4, 7),
    ),
    (
        "delete-a-used-rec-binding",
        "rec {\n  a = 1;\n  b = [ a ];\n}\n",
        "delete",
        ("a",),
        nix.NixEditError,
        "a: 'a' is still used here",
        (3, 9),
    ),
    (
        "delete-a-used-default",
        '{ v ? "1" }:\n{ x = "${v}"; }\n',
        "delete",
        ("v",),
        nix.NixEditError,
        "v: 'v' is still used here",
        (2, 10),
    ),
    (
        "delete-a-name-a-rec-set-inherits-and-uses",
        "let v = 1; in\nrec { inherit v; w = v; }\n",
        "delete",
        ("v",),
        nix.NixEditError,
        "v: 'v' is still used here",
        (2, 22),
    ),
    (
        "an-expression-with-an-unbound-variable",
        "{ }",
        "set",
        ("programs.fish", E("pkgs.git")),
        nix.NixEditError,
        "programs.fish: the expression uses the variable 'pkgs', which nothing binds where it would be written",
        (1, 1),
    ),
    (
        "an-appended-expression-with-an-unbound-variable",
        "let a = 1; in { l = [ ]; }",
        "append",
        ("l", E("[ a b ]")),
        nix.NixEditError,
        "the variable 'b'",
        (1, 21),
    ),
    (
        "an-expression-with-an-unbound-with",
        "{ }",
        "set",
        ("b", E("with pkgs; [ hello ]")),
        nix.NixEditError,
        "the variable 'pkgs'",
        (1, 1),
    ),
    # The body of `x: y` was taken for a second parameter, so `y` passed for bound.
    (
        "a-name-that-is-the-body-of-a-function",
        "{ }",
        "set",
        ("g", E("x: y")),
        nix.NixEditError,
        "the variable 'y'",
        (1, 1),
    ),
    (
        "names-in-a-loop",
        "let a = b; b = a; in { x = a; }",
        "get",
        ("x.y",),
        nix.NixEditError,
        "a chain of more than 1000 names",
        None,
    ),
    # A value written against the name before it lexed as one name with it
    # (`f{}` became `fnull`), and the edit reported success.
    (
        "a-call-whose-argument-is-replaced-by-a-scalar",
        "f{}",
        "set",
        ((), None),
        nix.NixEditError,
        "<root>: what was written would not read back at this path; the edit is refused",
        (1, 2),
    ),
    # Deleting the name from the right of `//` uncovered the left's binding,
    # and the delete reported success.
    (
        "delete-from-the-right-of-an-update",
        "{ a = 1; } // { a = 2; }",
        "delete",
        ("a",),
        nix.NixEditError,
        "a: after the delete the path would lead here instead",
        (1, 7),
    ),
    # `set(("v",), 5)` gave `let v = 5; in v`; then `r = w.r` beside `r = w`
    # was taken for one binding.
    (
        "a-name-bound-twice-one-through-a-scalar",
        "let w = 1; in { r = w; r = w.r; }",
        "set",
        ("r", 2),
        nix.NixEditError,
        "r: the path goes into the scalar 1",
        (1, 9),
    ),
    (
        "a-selection-whose-set-lacks-the-name",
        "let w = { n = 1; }; in { r = w.r; }",
        "get",
        ("r",),
        nix.NixEditError,
        "r: the selection 'w.r', which names nothing the document defines",
        (1, 30),
    ),
    (
        "a-call-whose-set-argument-is-replaced-by-a-scalar",
        "f { a = 1; }",
        "set",
        ((), False),
        nix.NixEditError,
        "what was written would not read back",
        (1, 3),
    ),
    # With the set to add to a `let` (or a `rec` set searched as a scope),
    # no set was found, and adding the binding dereferenced a null node.
    (
        "add-beside-a-dotted-let-binding",
        "let x.a = 1; in { }",
        "set",
        ("x.b", 1),
        nix.NixEditError,
        "x.b: no attribute set of a value is written where the path would go",
        None,
    ),
    # Writing an expression that names the binding replaced made it refer to itself.
    (
        "an-expression-naming-the-binding-it-replaces",
        "let a = 1; b = 2; in { x = a; }",
        "set",
        ("x", E("a")),
        nix.NixEditError,
        "x: the path would no longer name one value",
        (1, 9),
    ),
    ("no-create-of-a-missing-name", "{ a = 1; }", "set", ("b", 2), KeyError, "b", None),
    ("no-create-of-a-missing-index", "{ a = [ 1 ]; }", "set", ("a[3]", 2), IndexError, r"a\[3\]", None),
    ("no-create-of-a-member-through-a-name", "let s = { }; in { x = s; }", "set", ("x.y", 1), KeyError, "x.y", None),
    ("locate-a-missing-name", "{ }", "locate", ("a",), KeyError, "a", None),
    ("locate-a-missing-index", "{ a = [ ]; }", "locate", ("a[0]",), IndexError, r"a\[0\]", None),
    (
        "get-through-a-scalar",
        "{ a = 1; }",
        "get",
        ("a.b",),
        nix.NixEditError,
        "a.b: the path goes into the scalar 1",
        (1, 7),
    ),
    (
        "get-a-list-by-name",
        "{ a = [ ]; }",
        "get",
        ("a.b",),
        nix.NixEditError,
        "a.b: the path goes into a list",
        (1, 7),
    ),
]


@pytest.mark.parametrize(
    "text, method, arguments, error, message, place", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS]
)
def test_refusals_through_names(text, method, arguments, error, message, place):
    document = nix.parse(text)
    keywords = {"create": False} if method == "set" and error in (KeyError, IndexError) else {}
    with pytest.raises(error, match=message) as caught:
        getattr(document, method)(*arguments, **keywords)
    assert document.text == text
    if isinstance(caught.value, nix.NixEditError) and place:
        assert (caught.value.lineno, caught.value.colno) == place


# Segmentation fault: the rule of the document's own names searched the `rec`
# set as a scope, which left no set to add the binding to.
@pytest.mark.parametrize(
    "text, path, after",
    [
        ("rec { r.e = 1; }", "r.w", "rec { r.e = 1; r.w = 1; }"),
        ("rec { w = { }; r.e = 1; }", "r.w.x", "rec { w = { }; r.e = 1; r.w.x = 1; }"),
    ],
    ids=["beside-a-dotted-binding", "deeper"],
)
def test_adding_to_a_rec_set(text, path, after):
    document = nix.parse(text)
    document.set(path, 1)
    assert document.text == after


# Linking a value to a name of the document was refused: reading it back
# follows the name to the value it names, which is not the text written.
def test_a_value_set_to_a_name_of_the_document():
    document = nix.parse('let version = "1"; in { v = "0"; l = [ ]; }')
    document.set("v", E("version"))
    document.append("l", E("version"))
    document.set("w", E("version"))
    assert document.text == 'let version = "1"; in { v = version; l = [ version ]; w = version; }'
    assert (document.get("v"), document.get("l[0]"), document.get("w")) == ("1", "1", "1")
    document = nix.parse("f{}")
    with pytest.raises(nix.NixEditError, match="would not read back"):
        document.set((), E("null"))


def test_create_false_changes_what_is_there():
    document = nix.parse('let v = "1"; in { inherit v; }')
    document.set("v", "2", create=False)
    assert document.text == 'let v = "2"; in { inherit v; }'


# The document's value defines the name too: its attribute is what the path means.
def test_the_values_own_name_wins_over_a_let():
    document = nix.parse('let v = "let"; in { v = "set"; }')
    document.set("v", "new")
    assert document.text == 'let v = "let"; in { v = "new"; }'


# A binding is added to the value only where no binding in scope defines the first name.
def test_a_name_no_binding_defines_is_added_to_the_value():
    document = nix.parse('let v = "1"; in { }')
    document.set("w", 2)
    assert document.text == 'let v = "1"; in { w = 2; }'


LOCATIONS = [
    # Refused as "defined by several bindings" before, though get read the merged set.
    (
        "a-set-spread-over-dotted-bindings",
        '{\n  networking.hostName = "x";\n  networking.firewall.enable = true;\n}\n',
        "networking",
        (2, 3, 2, 28),
    ),
    ("a-let-binding-through-inherit", 'let version = "1.0"; in { inherit version; }', "version", (1, 15, 1, 20)),
    ("a-default", '{ v ? "1" }: { x = v; }', "x", (1, 7, 1, 10)),
]


@pytest.mark.parametrize("text, path, place", [c[1:] for c in LOCATIONS], ids=[c[0] for c in LOCATIONS])
def test_locate_gives_what_an_edit_would_change(text, path, place):
    assert nix.parse(text).locate(path) == place


# Each of these killed the interpreter: a missing path in locate (a null
# dereference), and paths deeper than the stack (the finder recursed once
# per nested value).
@pytest.mark.parametrize(
    "text, path",
    [
        ("{ a = " * 10_000 + "1" + "; }" * 10_000, ("a",) * 10_000),
        ("[ " * 25_000 + "1" + " ]" * 25_000, (0,) * 25_000),
    ],
    ids=["nested-sets", "nested-lists"],
)
def test_paths_of_any_depth(text, path):
    document = nix.parse(text)
    assert document.get(path) == 1
    document.set(path, 2)
    assert document.get(path) == 2
    assert document.locate(path)[0] == 1
    with pytest.raises(nix.NixEditError, match="the scalar 2"):
        document.get((*path, "x"))
    document.delete(path)
    assert document.get(path[:-1]) in ({}, [])


# Sets of many bindings keep an index of their names across edits; a binding
# added or removed must show in it as a fresh index would have it.
def test_a_large_set_finds_what_edits_added_and_removed():
    text = "{\n" + "".join(f"  k{i} = {i};\n" for i in range(200)) + '  "quoted name" = 1;\n}\n'
    document = nix.parse(text)
    assert document.get("k100") == 100
    document.set("added", 1)
    document.set("added2.x", 2)
    document.delete("k7")
    document.delete(("quoted name",))
    assert (document.get("added"), document.get("added2"), document.get("k199")) == (1, {"x": 2}, 199)
    document.set("k7", 7)
    assert document.get("k7") == 7
    with pytest.raises(KeyError):
        document.get(("quoted name",))
    assert nix.loads(document.text) == {
        **{f"k{i}": i for i in range(200) if i != 7},
        "added": 1,
        "added2": {"x": 2},
        "k7": 7,
    }


# A let of many bindings keeps an index too; a binding added to the set of
# its body lies between the let's bindings and its end, and must not be
# taken for one of the let's own.
def test_a_binding_added_to_the_body_of_a_large_let_stays_the_bodys():
    text = "let\n" + "".join(f"  k{i} = {i};\n" for i in range(100)) + "in\n{\n  a = k1;\n}\n"
    document = nix.parse(text)
    assert document.get("k5") == 5
    document.set("b", 2)
    # `b` is the body's, which is no `rec` set: no variable `b` is in scope.
    with pytest.raises(nix.NixEditError, match="the variable 'b'"):
        document.set("c", E("b"))
