"""Shaping a document: a list element inserted at an index, a new binding
placed beside a named sibling, a binding renamed. Each fixture's text after
its edits is what we expect byte for byte, and real Nix evaluates it to the
value before with exactly the changes asked and nothing else."""

import bisect
import copy
import json
import subprocess
import sys

import pytest
from checkout import SHARED_DATA, nix_eval_many

import codec_vop.nix as nix
from codec_vop.nix._paths import to_segments

E = nix.NixExpr

# What the expressions of the fixtures evaluate to, for the model of the change.
EXPRESSION_VALUES = {"builtins.add 1 1": 2, "[ 1 ]": [1], "2 # two": 2}

# (id, text before, edits as (method, path, arguments...) with keywords in a
# final dict, text after)
FIXTURES = [
    (
        "insert-at-the-start-of-an-inline-list",
        "{ l = [ 1 2 3 ]; }",
        [("insert", "l", 0, 0)],
        "{ l = [ 0 1 2 3 ]; }",
    ),
    (
        "insert-in-the-middle-and-at-the-end",
        "{ l = [ 1 2 3 ]; }",
        [("insert", "l", 2, "x"), ("insert", "l", 4, 4)],
        '{ l = [ 1 2 "x" 3 4 ]; }',
    ),
    (
        "insert-beyond-either-end-as-list-insert",
        "{ l = [ 1 2 ]; }",
        [("insert", "l", 99, 3), ("insert", "l", -99, 0), ("insert", "l", 2**70, 4)],
        "{ l = [ 0 1 2 3 4 ]; }",
    ),
    (
        "insert-counting-from-the-end",
        "{ l = [ 1 2 3 ]; }",
        [("insert", "l", -1, 9), ("insert", "l", -3, 8)],
        "{ l = [ 1 8 2 9 3 ]; }",
    ),
    (
        "insert-into-empty-lists",
        "{\n  a = [ ];\n  b = [\n  ];\n}\n",
        [("insert", "a", 0, 1), ("insert", "b", -1, 2), ("insert", "b", 0, 1)],
        "{\n  a = [ 1 ];\n  b = [\n    1\n    2\n  ];\n}\n",
    ),
    (
        "insert-among-comments-of-a-multi-line-list",
        '{\n  l = [\n    # the first\n    "a"\n    "b" # after b\n    # before c\n    "c"\n  ];\n}\n',
        [("insert", "l", 0, "z"), ("insert", "l", 3, "y"), ("insert", "l", -1, "x")],
        '{\n  l = [\n    "z"\n    # the first\n    "a"\n    "b" # after b\n    "y"\n    "x"\n'
        '    # before c\n    "c"\n  ];\n}\n',
    ),
    (
        "insert-a-set-laid-out-as-dumps-lays-it-out",
        "{\n  l = [\n    1\n  ];\n}\n",
        [("insert", "l", 0, {"name": "n", "v": [1, 2]})],
        '{\n  l = [\n    {\n      name = "n";\n      v = [ 1 2 ];\n    }\n    1\n  ];\n}\n',
    ),
    (
        "insert-what-needs-parentheses-in-a-list",
        "{ l = [ 1 ]; }",
        [("insert", "l", 0, -1), ("insert", "l", 0, E("builtins.add 1 1"))],
        "{ l = [ (builtins.add 1 1) (-1) 1 ]; }",
    ),
    (
        "insert-into-a-list-in-a-list",
        "{ a = [ [ 1 ] ]; }",
        [("insert", "a[0]", 0, 0), ("insert", ("a",), 0, E("[ 1 ]"))],
        "{ a = [ [ 1 ] [ 0 1 ] ]; }",
    ),
    (
        "insert-into-a-list-reached-through-a-let",
        "let\n  l = [ 1 2 ];\nin\n{ x = l; }\n",
        [("insert", "x", 1, 5)],
        "let\n  l = [ 1 5 2 ];\nin\n{ x = l; }\n",
    ),
    (
        "insert-into-a-list-reached-through-an-inherit",
        "let l = [ 1 ]; in { inherit l; }",
        [("insert", "l", 0, 0)],
        "let l = [ 0 1 ]; in { inherit l; }",
    ),
    # The line break that follows an expression's final comment came with a blank line after it.
    (
        "insert-an-expression-ending-in-a-comment-first",
        "{\n  l = [\n    1\n  ];\n}\n",
        [("insert", "l", 0, E("2 # two"))],
        "{\n  l = [\n    2 # two\n    1\n  ];\n}\n",
    ),
    (
        "insert-keeps-crlf-lines",
        "{\r\n  l = [\r\n    1\r\n  ];\r\n}\r\n",
        [("insert", "l", 0, 0)],
        "{\r\n  l = [\r\n    0\r\n    1\r\n  ];\r\n}\r\n",
    ),
    (
        "before-and-after-in-a-multi-line-set",
        "{\n  # alpha\n  a = 1;\n  c = 3; # three\n}\n",
        [("set", "b", 2, {"after": "a"}), ("set", "a0", 0, {"before": "a"}), ("set", "d", 4, {"after": "c"})],
        "{\n  a0 = 0;\n  # alpha\n  a = 1;\n  b = 2;\n  c = 3; # three\n  d = 4;\n}\n",
    ),
    (
        "before-in-a-one-line-set",
        "{ a = 1; c = 3; }",
        [("set", "b", 2, {"before": "c"}), ("set", "_", 0, {"before": "a"})],
        "{ _ = 0; a = 1; b = 2; c = 3; }",
    ),
    (
        "beside-a-sibling-of-dotted-bindings",
        "{\n  a.x = 1;\n  a.y = 2;\n  b = 3;\n}\n",
        [("set", "z", 0, {"before": "a"}), ("set", "w", 5, {"after": "a"})],
        "{\n  z = 0;\n  a.x = 1;\n  a.y = 2;\n  w = 5;\n  b = 3;\n}\n",
    ),
    (
        "beside-a-sibling-inside-dotted-bindings",
        "{\n  services.a.enable = true;\n  services.c.enable = true;\n}\n",
        [("set", "services.b.enable", True, {"after": "a"}), ("set", "services.d", {}, {"after": "c"})],
        "{\n  services.a.enable = true;\n  services.b.enable = true;\n  services.c.enable = true;\n"
        "  services.d = { };\n}\n",
    ),
    (
        "beside-an-inherited-sibling",
        "let\n  x = 1;\n  y = 2;\nin\n{\n  inherit x y;\n  z = 3;\n}\n",
        [("set", "w", 0, {"before": "y"}), ("set", "v", 4, {"after": "x"})],
        "let\n  x = 1;\n  y = 2;\nin\n{\n  w = 0;\n  inherit x y;\n  v = 4;\n  z = 3;\n}\n",
    ),
    (
        "beside-a-sibling-in-a-nested-set",
        "{\n  a = {\n    x = 1;\n    z = 3;\n  };\n}\n",
        [("set", "a.y", 2, {"before": "z"})],
        "{\n  a = {\n    x = 1;\n    y = 2;\n    z = 3;\n  };\n}\n",
    ),
    (
        "a-sibling-is-ignored-when-the-path-exists",
        "{ a = 1; b = 2; }",
        [("set", "b", 5, {"before": "a"})],
        "{ a = 1; b = 5; }",
    ),
    (
        "rename-a-plain-binding-with-its-comment",
        "{\n  a = 1; # one\n  b = 2;\n}\n",
        [("rename", "a", "z")],
        "{\n  z = 1; # one\n  b = 2;\n}\n",
    ),
    (
        "rename-a-set-spread-over-dotted-bindings",
        "{ a.b = 1; a.c = 2; d = 3; }",
        [("rename", "a", "x")],
        "{ x.b = 1; x.c = 2; d = 3; }",
    ),
    (
        "rename-a-set-written-out-and-dotted",
        "{\n  a = { b = 1; };\n  a.c = 2;\n}\n",
        [("rename", "a", "x")],
        "{\n  x = { b = 1; };\n  x.c = 2;\n}\n",
    ),
    (
        "rename-a-middle-name-of-a-dotted-binding",
        "{ x.y.z = 1; x.q = 2; }",
        [("rename", "x.y", "w")],
        "{ x.w.z = 1; x.q = 2; }",
    ),
    (
        "rename-quoted-names",
        '{ "a.b" = 1; "1x" = 2; }',
        [("rename", '"a.b"', "c"), ("rename", ("1x",), "y")],
        "{ c = 1; y = 2; }",
    ),
    (
        "rename-to-names-that-need-quotes",
        "{ a = 1; b = 2; c = 3; d = 4; e = 5; f = 6; }",
        [
            ("rename", "a", "a.b"),
            ("rename", "b", "1x"),
            ("rename", "c", "if"),
            ("rename", "d", "with space"),
            ("rename", "e", "${x}"),
            ("rename", "f", "é"),
        ],
        '{ "a.b" = 1; "1x" = 2; "if" = 3; "with space" = 4; "\\${x}" = 5; "é" = 6; }',
    ),
    (
        "rename-in-a-set-in-a-list",
        "{ l = [ { a = 1; } ]; }",
        [("rename", "l[0].a", "b")],
        "{ l = [ { b = 1; } ]; }",
    ),
    (
        "rename-a-binding-whose-value-is-a-variable",
        "let\n  l = [ 1 ];\nin\n{ x = l; }\n",
        [("rename", "x", "y")],
        "let\n  l = [ 1 ];\nin\n{ y = l; }\n",
    ),
    (
        "rename-an-unused-rec-binding",
        "rec {\n  a = 1;\n  b = 2;\n  c = b;\n}\n",
        [("rename", "a", "z")],
        "rec {\n  z = 1;\n  b = 2;\n  c = b;\n}\n",
    ),
    (
        "rename-to-the-same-name-changes-nothing",
        "{ a = 1; }",
        [("rename", "a", "a")],
        "{ a = 1; }",
    ),
]


def apply(document, edit):
    method, *arguments = edit
    # A `set` with a path, a value and keywords.
    keywords = arguments.pop() if method == "set" and len(arguments) == 3 else {}
    getattr(document, method)(*arguments, **keywords)


def modelled(value):
    return EXPRESSION_VALUES[value.text] if isinstance(value, nix.NixExpr) else copy.deepcopy(value)


def model(data, edit):
    """What `edit` does to `data`, the document's value, as Python sees it."""
    method, path, *arguments = edit
    segments = to_segments(path)
    *prefix, last = segments
    holder = data
    for segment in prefix:
        holder = holder.setdefault(segment, {}) if method == "set" else holder[segment]
    if method == "insert":
        # list.insert takes no index beyond the machine's; any beyond the ends inserts there.
        holder[last].insert(max(min(arguments[0], 2**62), -(2**62)), modelled(arguments[1]))
    elif method == "set":
        holder[last] = modelled(arguments[0])
    else:
        holder[arguments[0]] = holder.pop(last)


@pytest.mark.parametrize("before, edits, after", [c[1:] for c in FIXTURES], ids=[c[0] for c in FIXTURES])
def test_shaping(before, edits, after):
    document = nix.parse(before)
    for edit in edits:
        apply(document, edit)
    assert document.text == after


@pytest.mark.nix
def test_shaped_text_evaluates_to_the_old_value_with_the_changes():
    programs = [text for _, before, _, after in FIXTURES for text in (before, after)]
    values = nix_eval_many(programs)
    for (name, _, edits, _), old, new in zip(FIXTURES, values[::2], values[1::2], strict=True):
        for edit in edits:
            model(old, edit)
        assert new == old, name


# (id, text, method, arguments, error, message pattern, (line, column) or None)
REFUSALS = [
    ("insert-into-a-scalar", "{ a = 1; }", "insert", ("a", 0, 1), nix.NixEditError, "insert needs a list", (1, 7)),
    ("insert-into-nothing", "{ a = [ ]; }", "insert", ("b", 0, 1), nix.NixPathNotFound, "b: not found", None),
    ("insert-a-bad-index", "{ a = [ ]; }", "insert", ("a", "0", 1), TypeError, None, None),
    ("insert-what-dumps-refuses", "{ a = [ ]; }", "insert", ("a", 0, float("nan")), ValueError, "nan", None),
    (
        "sibling-the-set-does-not-define",
        "{\n  a = 1;\n}\n",
        "set",
        ("b", 2, {"before": "c"}),
        nix.NixEditError,
        "b: the set the binding goes into has no binding of c to place it before",
        (1, 1),
    ),
    # The sibling is a member of the same set, but written in another set than the new binding.
    (
        "sibling-in-another-written-set",
        "{\n  a = { x = 1; };\n  a.y = 2;\n}\n",
        "set",
        ("a.z", 3, {"after": "y"}),
        nix.NixEditError,
        "has no binding of y to place it after",
        (2, 7),
    ),
    ("before-and-after", "{ a = 1; }", "set", ("b", 2, {"before": "a", "after": "a"}), TypeError, "not both", None),
    ("sibling-not-a-str", "{ a = 1; }", "set", ("b", 2, {"after": 1}), TypeError, "after must be a str", None),
    (
        "rename-an-inherited-name",
        "let v = 1; in { inherit v; }",
        "rename",
        ("v", "w"),
        nix.NixEditError,
        "v: the name is inherited here",
        (1, 17),
    ),
    (
        "rename-to-a-name-that-exists",
        "{ a = 1; b = 2; }",
        "rename",
        ("a", "b"),
        nix.NixEditError,
        "a: the name b is defined already, here",
        (1, 10),
    ),
    (
        "rename-to-a-name-a-dotted-binding-defines",
        "{ a = { x = 1; }; a.y = 2; }",
        "rename",
        ("a.x", "y"),
        nix.NixEditError,
        "the name y is defined already",
        (1, 19),
    ),
    (
        "rename-to-an-inherited-name",
        "let y = 1; in { a = 1; inherit y; }",
        "rename",
        ("a", "y"),
        nix.NixEditError,
        "the name y is defined already",
        (1, 32),
    ),
    (
        "rename-where-a-name-needs-evaluation",
        'let n = "b"; in { a = 1; ${n} = 2; }',
        "rename",
        ("a", "b"),
        nix.NixEditError,
        "whether the name b is defined already cannot be told: an attribute name that needs evaluation",
        (1, 26),
    ),
    ("rename-a-list-element", "{ l = [ 1 ]; }", "rename", ("l[0]", "x"), nix.NixEditError, "has no name", None),
    ("rename-the-document", "{ }", "rename", ((), "x"), nix.NixEditError, "the document's value has no name", None),
    ("rename-nothing", "{ a = 1; }", "rename", ("b", "x"), nix.NixPathNotFound, "b: not found", None),
    (
        "rename-a-used-let-binding",
        "let v = 1; in { x = v; }",
        "rename",
        ("v", "w"),
        nix.NixEditError,
        "v: 'v' is still used here",
        (1, 21),
    ),
    (
        "rename-a-used-rec-binding",
        "rec {\n  a = 1;\n  b = [ a ];\n}\n",
        "rename",
        ("a", "z"),
        nix.NixEditError,
        "'a' is still used here",
        (3, 9),
    ),
    (
        "rename-inside-a-used-let-binding",
        "let s = { a = 1; }; in { x = s.a; }",
        "rename",
        ("s.a", "b"),
        nix.NixEditError,
        "the renamed binding is inside 's', which is used here",
        (1, 30),
    ),
    # Through `x = s`, the binding renamed is the let's: `s.a` elsewhere would lose it.
    (
        "rename-through-a-variable",
        "let s = { a = 1; }; in { x = s; y = s.a; }",
        "rename",
        ("x.a", "b"),
        nix.NixEditError,
        "inside 's', which is used here",
        (1, 30),
    ),
    (
        "rename-that-captures-a-variable",
        "let y = 1; in rec { a = 2; b = y; }",
        "rename",
        ("a", "y"),
        nix.NixEditError,
        "the new name would capture the variable 'y' used here",
        (1, 32),
    ),
    (
        "rename-a-formal",
        "{ v ? 1 }: { }",
        "rename",
        ("v", "w"),
        nix.NixEditError,
        "a function's formal",
        (1, 3),
    ),
    ("rename-to-a-nul", "{ a = 1; }", "rename", ("a", "a\0b"), ValueError, None, None),
    (
        "rename-to-a-lone-surrogate",
        "{ a = 1; }",
        "rename",
        ("a", "\ud800"),
        nix.NixUnicodeEncodeError,
        "new name",
        None,
    ),
    ("rename-to-no-str", "{ a = 1; }", "rename", ("a", 1), TypeError, "must be a str", None),
]


@pytest.mark.parametrize(
    "text, method, arguments, error, message, place", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS]
)
def test_refusals_change_nothing(text, method, arguments, error, message, place):
    document = nix.parse(text)
    with pytest.raises(error, match=message) as raised:
        apply(document, (method, *arguments))
    assert document.text == text
    if place is not None:
        assert (raised.value.lineno, raised.value.colno) == place


@pytest.mark.nix
def test_rename_of_an_unused_let_binding_changes_no_value():
    text = "let\n  v = 1;\n  w = 2;\nin\n{ x = w; }\n"
    document = nix.parse(text)
    document.rename("v", "u")
    assert document.text == text.replace("v = 1", "u = 1")
    assert nix_eval_many([text, document.text]) == [{"x": 2}] * 2


@pytest.mark.nix
def test_a_new_maintainer_goes_to_its_sorted_place():
    text = (SHARED_DATA / "maintainer-list.nix").read_text()
    document = nix.parse(text)
    # The list is sorted without regard to case.
    handles = document.keys()
    entry = {"name": "Jane Example", "github": "jexample", "githubId": 1}
    at = bisect.bisect_left(handles, "jexample", key=str.lower)
    document.set("jexample", entry, before=handles[at])
    shown = document.text
    assert shown.index("  jexample = {") < shown.index(f"  {handles[at]} = {{")
    assert document.keys() == [*handles[:at], "jexample", *handles[at:]]
    expected = json.loads((SHARED_DATA / "maintainer-list.json").read_text())
    expected["jexample"] = entry
    assert nix_eval_many([shown]) == [expected]


def cli(*args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "codec_vop.nix", *map(str, args)], input=stdin, capture_output=True)


def test_command_line(tmp_path):
    source = tmp_path / "f.nix"
    source.write_text("{\n  a = [ 1 2 ];\n  b = 1;\n}\n")
    inserted = cli("insert", source, "a", "-1", '"x"')
    assert (inserted.returncode, inserted.stdout.decode()) == (0, '{\n  a = [ 1 "x" 2 ];\n  b = 1;\n}\n')
    diff = cli("insert", source, "a", "0", "pkgs.git", "--expr", "--diff")
    assert diff.returncode == 1
    assert diff.stderr.decode().startswith(f"error: {source}:2:7: a: the expression uses the variable 'pkgs'")
    placed = cli("set", source, "z", "0", "--before", "a")
    assert placed.stdout.decode() == "{\n  z = 0;\n  a = [ 1 2 ];\n  b = 1;\n}\n"
    renamed = cli("rename", source, "b", "c d", "--diff").stdout.decode()
    assert '-  b = 1;\n+  "c d" = 1;\n' in renamed
    assert cli("rename", source, "b", "c", "--in-place").returncode == 0
    assert source.read_text() == "{\n  a = [ 1 2 ];\n  c = 1;\n}\n"


# (id, arguments, status, message on stderr)
COMMAND_LINE_FAILURES = [
    ("both-placements", ["set", "FILE", "z", "0", "--before", "a", "--after", "a"], 2, "not allowed with"),
    ("sibling-missing", ["set", "FILE", "z", "0", "--after", "q"], 1, "error: FILE:1:1: z: the set"),
    ("index-not-an-int", ["insert", "FILE", "a", "x", "1"], 2, "invalid int value"),
    ("rename-refused", ["rename", "FILE", "a", "b"], 1, "error: FILE:1:12: a: the name b is defined already"),
    ("rename-in-place-on-stdin", ["rename", "-", "a", "c", "--in-place"], 2, "--in-place needs a file"),
]


@pytest.mark.parametrize(
    "args, status, message", [c[1:] for c in COMMAND_LINE_FAILURES], ids=[c[0] for c in COMMAND_LINE_FAILURES]
)
def test_command_line_failures(tmp_path, args, status, message):
    source = tmp_path / "f.nix"
    source.write_text("{ a = [ ]; b = 1; }")
    done = cli(*(str(source) if a == "FILE" else a for a in args))
    assert (done.returncode, done.stdout) == (status, b"")
    assert message.replace("FILE", str(source)) in done.stderr.decode()
    assert source.read_text() == "{ a = [ ]; b = 1; }"
