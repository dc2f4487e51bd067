"""Code as values: NixExpr inside values written by dumps, set and append,
and NixDocument.get(path, code=True) reading what is not data as NixExpr."""

import json
import pickle

import pytest
from checkout import SHARED_DATA, nix_eval_many
from conftest import writing_through

import codec_vop.nix as nix
from codec_vop.nix import NixExpr as E

# Names the expressions below use, bound for real Nix to evaluate them.
STUBS = """let
  f = x: [ x ];
  s = { b = "B"; };
  pkgs = { git = "git"; vim = "vim"; curl = { bin = "curl-bin"; }; hello = "hello"; ripgrep = "rg"; };
  lib = { getBin = p: p.bin; mkDefault = v: v; mkForce = v: v; };
  fetchurl = args: args.url;
in
"""


def evaluated(texts, applied="x: x"):
    """What real Nix makes of each text with the stub names bound, `applied`
    (a Nix function, or one per text) applied to each."""
    applied = [applied] * len(texts) if isinstance(applied, str) else applied
    return nix_eval_many([f"{STUBS}({f}) (\n{text}\n)" for f, text in zip(applied, texts, strict=True)])


# Each value, what real Nix evaluates its text to, and a function applied
# first where the value holds a function.
WRITTEN = [
    ("call-in-list", [E("f 1"), 2], [[1], 2], None),
    ("function-in-list", [E("a: a * 2")], [20], "map (g: g 10)"),
    ("formals-in-list", [E("{ a }: a")], [7], "map (g: g { a = 7; })"),
    ("with-in-list", [E("with s; b")], ["B"], None),
    ("let-in-list", [E("let x = 3; in x")], [3], None),
    ("negative-in-list", [E("-1"), E("- 2"), E("-s.n or 3")], [-1, -2, -3], None),
    ("if-in-list", [E("if true then 1 else 2")], [1], None),
    ("assert-in-list", [E("assert true; 5")], [5], None),
    ("or-selection-in-list", [E("s.c or 4"), E("s.b")], [4, "B"], None),
    (
        "operator-in-list",
        [E("1 + 2"), E("[ 1 ] ++ [ 2 ]"), E("s // { c = 1; }")],
        [3, [1, 2], {"b": "B", "c": 1}],
        None,
    ),
    ("comment-in-list", [E("f 1 # why"), 2], [[1], 2], None),
    ("comments-after-comment", [E("1 /* a */ # b\n# c"), 2], [1, 2], None),
    ("comment-in-set", {"a": E("2 # why"), "b": 3}, {"a": 2, "b": 3}, None),
    ("comment-in-inline-set", [{"a": E("2 # why")}], [{"a": 2}], None),
    ("leading-comment", {"a": E("# why\n2")}, {"a": 2}, None),
    ("set-in-list", [{"a": E("s.b"), "b": [E("f 2")]}], [{"a": "B", "b": [[2]]}], None),
    ("deep", {"x": {"y": [[{"z": E("f 1")}]]}}, {"x": {"y": [[{"z": [1]}]]}}, None),
    ("interpolation", {"s": E('"${s.b}-x"')}, {"s": "B-x"}, None),
    ("multi-line", {"m": E("f {\n  a = 1;\n}")}, {"m": [{"a": 1}]}, None),
    ("indented-string", {"t": [E("''\n  a\n    b\n''")]}, {"t": ["a\n  b\n"]}, None),
    ("whole-value", E("f 1 # why"), [1], None),
    (
        "fetch",
        {"src": E('fetchurl { url = "https://example.org/a.tar.gz"; }')},
        {"src": "https://example.org/a.tar.gz"},
        None,
    ),
]


@pytest.mark.nix
def test_dumps_writes_expressions_that_nix_evaluates():
    texts = [nix.dumps(value) for _, value, _, _ in WRITTEN]
    assert evaluated(texts, [applied or "x: x" for *_, applied in WRITTEN]) == [c[2] for c in WRITTEN]


@pytest.mark.parametrize("name, value", [(c[0], c[1]) for c in WRITTEN], ids=[c[0] for c in WRITTEN])
def test_both_write_paths_write_expressions_alike(name, value):
    with writing_through("direct"):
        direct = nix.dumps(value)
    with writing_through("value"):
        through_value = nix.dumps(value)
    assert direct == through_value


@pytest.mark.parametrize(
    "value, text",
    [
        ([E("f x")], "[ (f x) ]"),
        ([E("pkgs.git"), E("(f x)"), E("-1")], "[ pkgs.git (f x) (-1) ]"),
        ([E("f x # why"), 1], "[\n  (f x) # why\n  1\n]"),
        ({"b": E("2 # why")}, "{\n  b = 2; # why\n}"),
        ({"b": E("2 # why\n\n")}, "{\n  b = 2; # why\n}"),
        (
            {"a": E("2 # why"), "b": E("f x # more"), "c": [E("g # h")], "d": 1},
            "{\n  a = 2; # why\n  b = f x; # more\n  c = [\n    g # h\n  ];\n  d = 1;\n}",
        ),
        ([{"a": E("1")}], "[\n  { a = 1; }\n]"),
        ([{"a": E("f {\n}")}], "[\n  {\n    a = f {\n};\n  }\n]"),
        (E("2 # why"), "2 # why"),
    ],
    ids=[
        "call",
        "atoms-stay-inline",
        "comment-breaks-the-list",
        "comment-after-semicolon",
        "comment-and-line-breaks",
        "comments-among-members",
        "inline-set",
        "multi-line-not-inline",
        "whole",
    ],
)
def test_dumps_parenthesises_and_breaks_lines_where_needed(value, text):
    assert nix.dumps(value) == text


def test_dump_writes_expressions(tmp_path):
    target = tmp_path / "out.nix"
    nix.dump({"pkg": E("f 1")}, target)
    assert target.read_text() == "{\n  pkg = f 1;\n}"


class Subclassed(nix.NixExpr):
    __slots__ = ()


@pytest.mark.parametrize(
    "spoil, error",
    [
        (lambda e: object.__setattr__(e, "_facts", (9, 9, True)), ValueError),
        (lambda e: object.__setattr__(e, "_facts", "x"), ValueError),
        (lambda e: object.__delattr__(e, "text"), ValueError),
    ],
    ids=["facts-beyond-text", "facts-not-a-tuple", "no-text"],
)
def test_a_spoiled_nix_expr_is_refused_not_written(spoil, error):
    expression = E("f 1")
    spoil(expression)
    with pytest.raises(error, match="NixExpr"):
        nix.dumps({"a": [expression]})


def test_a_nix_expr_is_immutable_and_pickles():
    expression = E("f 1 # why")
    with pytest.raises(AttributeError):
        expression.text = "}"  # type: ignore[misc]
    copy = pickle.loads(pickle.dumps(expression))
    assert copy == expression
    assert nix.dumps([copy]) == nix.dumps([expression])


def test_a_subclass_of_nix_expr_is_written_as_one():
    assert nix.dumps([Subclassed("f x"), {"a": Subclassed("g y")}]) == "[\n  (f x)\n  { a = g y; }\n]"


# Edits: the body of a document that is a function of the names its
# expressions use (HEAD), the edit, the body after it and what Nix evaluates
# the document to.
HEAD = "{ f, s }: "

EDITS = [
    ("replace-in-binding", "{\n  a = 1;\n}\n", lambda d: d.set("a", E("2 # why")), "{\n  a = 2; # why\n}\n", {"a": 2}),
    (
        "replace-keeps-old-comment",
        "{\n  a = 1; # old\n}\n",
        lambda d: d.set("a", E("2 # why")),
        "{\n  a = 2; # why # old\n}\n",
        {"a": 2},
    ),
    (
        "add-binding",
        "{\n  a = 1;\n}\n",
        lambda d: d.set("b", E("2 # why")),
        "{\n  a = 1;\n  b = 2; # why\n}\n",
        {"a": 1, "b": 2},
    ),
    (
        "add-to-one-line",
        "{ a = 1; }",
        lambda d: d.set("b", E("2 # why")),
        "{ a = 1; b = 2; # why\n }",
        {"a": 1, "b": 2},
    ),
    (
        "replace-on-one-line",
        "{ a = 1; b = 3; }",
        lambda d: d.set("a", E("2 # why")),
        "{ a = 2; # why\n b = 3; }",
        {"a": 2, "b": 3},
    ),
    (
        "append-to-lines",
        "{\n  l = [\n    1\n  ];\n}\n",
        lambda d: d.append("l", E("f 2 # why")),
        "{\n  l = [\n    1\n    (f 2) # why\n  ];\n}\n",
        {"l": [1, [2]]},
    ),
    (
        "append-to-one-line",
        "{ l = [ 1 ]; }",
        lambda d: d.append("l", E("f 2 # why")),
        "{ l = [ 1 (f 2) # why\n ]; }",
        {"l": [1, [2]]},
    ),
    (
        "replace-element",
        "[\n  1\n  2\n]\n",
        lambda d: d.set("[0]", E("f 2 # why")),
        "[\n  (f 2) # why\n  2\n]\n",
        [[2], 2],
    ),
    (
        "nested-in-set",
        "{\n  a = 1;\n}\n",
        lambda d: d.set("m", {"x": E("2 # why"), "y": [E("f 1"), E("s.b")]}),
        "{\n  a = 1;\n  m = {\n    x = 2; # why\n    y = [ (f 1) s.b ];\n  };\n}\n",
        {"a": 1, "m": {"x": 2, "y": [[1], "B"]}},
    ),
    (
        "nested-in-list",
        "{\n  l = [ ];\n}\n",
        lambda d: d.set("l", [E("f 1"), {"a": E("with s; b")}]),
        "{\n  l = [\n    (f 1)\n    { a = with s; b; }\n  ];\n}\n",
        {"l": [[1], {"a": "B"}]},
    ),
    (
        "append-set",
        "{\n  l = [\n    1\n  ];\n}\n",
        lambda d: d.append("l", {"a": E("f 1")}),
        "{\n  l = [\n    1\n    { a = f 1; }\n  ];\n}\n",
        {"l": [1, {"a": [1]}]},
    ),
    (
        "multi-line-kept-as-is",
        "{\n  a = {\n    b = 1;\n  };\n}\n",
        lambda d: d.set("a.c", [E("f {\n  x = 1;\n}")]),
        "{\n  a = {\n    b = 1;\n    c = [\n      (f {\n  x = 1;\n})\n    ];\n  };\n}\n",
        {"a": {"b": 1, "c": [[{"x": 1}]]}},
    ),
    (
        "comment-before-multi-line",
        "{\n  a = 1;\n}\n",
        lambda d: d.set("m", {"x": E("2 # why"), "y": E("f {\n  a = 1;\n}")}),
        "{\n  a = 1;\n  m = {\n    x = 2; # why\n    y = f {\n  a = 1;\n};\n  };\n}\n",
        {"a": 1, "m": {"x": 2, "y": [{"a": 1}]}},
    ),
    (
        "tabs-and-crlf",
        "{\r\n\ta = 1;\r\n}\r\n",
        lambda d: d.set("b", {"c": E("f 1")}),
        "{\r\n\ta = 1;\r\n\tb = {\r\n\t\tc = f 1;\r\n\t};\r\n}\r\n",
        {"a": 1, "b": {"c": [1]}},
    ),
]


@pytest.mark.parametrize("before, edit, after", [c[1:4] for c in EDITS], ids=[c[0] for c in EDITS])
def test_edits_write_expressions_inside_values(before, edit, after):
    document = nix.parse(HEAD + before)
    edit(document)
    assert document.text == HEAD + after


@pytest.mark.nix
def test_edited_texts_evaluate_as_written():
    assert evaluated([HEAD + c[3] for c in EDITS], "g: g { inherit f s; }") == [c[4] for c in EDITS]


MODULE_WITH_ARGS = "{ pkgs, lib, ... }:\n{\n  environment.systemPackages = [ pkgs.vim ];\n  with' = 1;\n}\n"


@pytest.mark.parametrize(
    "path, value, unbound",
    [
        ("environment.systemPackages", [E("pkgs.git"), E("nope.git")], "nope"),
        ("x", {"a": {"b": [E("f 1")]}}, "f"),
        ("environment.systemPackages", [{"a": E("let y = 1; in y + z")}], "z"),
    ],
    ids=["element", "deep-member", "free-in-let"],
)
def test_every_expression_inside_a_value_must_be_bound_there(path, value, unbound):
    document = nix.parse(MODULE_WITH_ARGS)
    with pytest.raises(nix.NixEditError, match=f"'{unbound}'"):
        document.set(path, value)
    with pytest.raises(nix.NixEditError, match=f"'{unbound}'"):
        document.append("environment.systemPackages", value)
    assert document.text == MODULE_WITH_ARGS


@pytest.mark.nix
def test_a_module_takes_expressions_bound_by_its_formals():
    document = nix.parse(MODULE_WITH_ARGS)
    document.set("environment.systemPackages", [E("pkgs.git"), E("lib.getBin pkgs.curl")], force=True)
    document.append("environment.systemPackages", E("with pkgs; hello"))
    document.set("boot", {"force": E("lib.mkForce false"), "names": [E("builtins.toString 1")]})
    module = document.text
    assert nix_eval_many([f"{STUBS}({module}) {{ inherit pkgs lib; }}"]) == [
        {
            "environment": {"systemPackages": ["git", "curl-bin", "hello"]},
            "with'": 1,
            "boot": {"force": False, "names": ["1"]},
        }
    ]


@pytest.mark.nix
def test_a_generator_writes_a_function_of_fetchers_into_a_skeleton():
    document = nix.parse("{ fetchurl }:\n{\n}\n")
    for name, version in [("pkg", "1.0"), ("other", "2.1")]:
        url = f"https://example.org/{name}-{version}.tar.gz"
        document.set([f"{name}@{version}"], E(f'fetchurl {{ url = "{url}"; hash = "sha256-AAAA"; }}'))
    assert document.text == (
        "{ fetchurl }:\n{\n"
        '  "pkg@1.0" = fetchurl { url = "https://example.org/pkg-1.0.tar.gz"; hash = "sha256-AAAA"; };\n'
        '  "other@2.1" = fetchurl { url = "https://example.org/other-2.1.tar.gz"; hash = "sha256-AAAA"; };\n'
        "}\n"
    )
    with pytest.raises(nix.NixEditError, match="'fetchgit'"):
        document.set("x", E("fetchgit { }"))
    assert nix_eval_many([f"({document.text}) {{ fetchurl = a: a.url; }}"]) == [
        {"pkg@1.0": "https://example.org/pkg-1.0.tar.gz", "other@2.1": "https://example.org/other-2.1.tar.gz"}
    ]


MODULE = """{ config, pkgs, lib, ... }:
{
  home.packages = [ pkgs.git pkgs.ripgrep ];
  programs.git = {
    enable = true;
    userName = "Ada";
    extraConfig.init.defaultBranch = "main";
    aliases = { co = "checkout"; };
  };
  programs.bash.shellAliases.gs = "${pkgs.git}/bin/git status";
  programs.bash.enable = config.programs.git.enable;
  home.stateVersion = lib.mkDefault "24.05";
}
"""

PACKAGE = """{ stdenv, fetchurl, lib }:

stdenv.mkDerivation rec {
  pname = "hello";
  version = "2.12.1";

  src = fetchurl {
    url = "mirror://gnu/hello/${pname}-${version}.tar.gz";
    hash = "sha256-jZkUKv2SV28wsM18tCqNxoCZmLxdYH2Idh9RLibH2yA=";
  };

  doCheck = true;
  nativeBuildInputs = [ (lib.getBin stdenv.cc) ];

  meta = with lib; {
    license = licenses.gpl3Plus;
    platforms = platforms.all;
  };
}
"""

FLAKE = """{
  description = "A flake";
  inputs = {
    nixpkgs.url = "github:NixOS/nixpkgs/nixos-unstable";
    utils.url = "github:numtide/flake-utils";
  };
  outputs = { self, nixpkgs, utils }: {
    packages.x86_64-linux.default = nixpkgs.legacyPackages.x86_64-linux.hello;
  };
}
"""

OTHERS = """{ pkgs }:
let
  v = 1;
in
{
  inherit (pkgs) git;
  inherit pkgs;
  dynamic = { ${pkgs.name} = 1; b = 2; };
  recursive = rec { a = 1; b = a; };
  parenthesised = (pkgs.f 1);
  data = (1);
  fallback = pkgs.x or "none";
  negated = -v;
  path = ./a/b;
  local = v;
}
"""

READ = [
    (
        "module",
        MODULE,
        "programs",
        {
            "git": {
                "enable": True,
                "userName": "Ada",
                "extraConfig": {"init": {"defaultBranch": "main"}},
                "aliases": {"co": "checkout"},
            },
            "bash": {
                "shellAliases": {"gs": E('"${pkgs.git}/bin/git status"')},
                "enable": E("config.programs.git.enable"),
            },
        },
    ),
    (
        "module-spread",
        MODULE,
        "home",
        {"packages": [E("pkgs.git"), E("pkgs.ripgrep")], "stateVersion": E('lib.mkDefault "24.05"')},
    ),
    ("module-whole", MODULE, (), E(MODULE.strip())),
    ("package-call", PACKAGE, "src", E(PACKAGE[PACKAGE.index("fetchurl {") : PACKAGE.index("};\n\n  doCheck") + 1])),
    ("package-through-call", PACKAGE, "src.hash", "sha256-jZkUKv2SV28wsM18tCqNxoCZmLxdYH2Idh9RLibH2yA="),
    ("package-with", PACKAGE, "meta", E(PACKAGE[PACKAGE.index("with lib;") : PACKAGE.rindex("};\n}") + 1])),
    ("package-list", PACKAGE, "nativeBuildInputs", [E("(lib.getBin stdenv.cc)")]),
    ("package-whole", PACKAGE, (), E(PACKAGE.strip())),
    (
        "flake",
        FLAKE,
        (),
        {
            "description": "A flake",
            "inputs": {
                "nixpkgs": {"url": "github:NixOS/nixpkgs/nixos-unstable"},
                "utils": {"url": "github:numtide/flake-utils"},
            },
            "outputs": E(FLAKE[FLAKE.index("{ self") : FLAKE.rindex("};\n}") + 1]),
        },
    ),
    ("inherit-from", OTHERS, "git", E("pkgs.git")),
    ("inherit", OTHERS, "pkgs", E("pkgs")),
    ("dynamic-name", OTHERS, "dynamic", E("{ ${pkgs.name} = 1; b = 2; }")),
    ("rec", OTHERS, "recursive", E("rec { a = 1; b = a; }")),
    ("parenthesised", OTHERS, "parenthesised", E("(pkgs.f 1)")),
    ("parenthesised-data", OTHERS, "data", 1),
    ("or", OTHERS, "fallback", E('pkgs.x or "none"')),
    ("negation", OTHERS, "negated", E("-v")),
    ("path", OTHERS, "path", E("./a/b")),
    ("followed-let", OTHERS, "local", 1),
]


@pytest.mark.parametrize("text, path, expected", [c[1:] for c in READ], ids=[c[0] for c in READ])
def test_get_with_code_reads_what_is_not_data_as_nix_expr(text, path, expected):
    assert nix.parse(text).get(path, code=True) == expected


@pytest.mark.parametrize(
    "text, path",
    [(MODULE, "programs"), (PACKAGE, "src"), (FLAKE, "outputs"), (OTHERS, "git")],
    ids=["module", "package", "flake", "inherit"],
)
def test_get_without_code_still_refuses_what_is_not_data(text, path):
    with pytest.raises(nix.NixNotDataError):
        nix.parse(text).get(path)


ROUND_TRIPS = [
    (
        MODULE,
        [
            "home.packages",
            "home.stateVersion",
            "programs.bash.shellAliases.gs",
            "programs.bash.enable",
            "programs.git.enable",
        ],
    ),
    (PACKAGE, ["src", "meta", "nativeBuildInputs", "version", "src.url"]),
    (FLAKE, ["outputs", "inputs.nixpkgs.url"]),
    (OTHERS, ["dynamic", "recursive", "parenthesised", "fallback", "negated", "path"]),
]


@pytest.mark.parametrize("text, paths", ROUND_TRIPS, ids=["module", "package", "flake", "others"])
def test_set_of_get_with_code_leaves_the_text_as_it_was(text, paths):
    document = nix.parse(text)
    for path in paths:
        document.set(path, document.get(path, code=True))
        assert document.text == text, path


@pytest.mark.nix
def test_expressions_read_from_a_module_write_valid_nix():
    home = nix.parse(MODULE).get("home", code=True)
    text = nix.dumps({"home": home, "all": [home["stateVersion"], *home["packages"]]})
    module = f"{{ config, pkgs, lib, ... }}: {text}"
    evaluated_module = nix_eval_many([f"{STUBS}({module}) {{ inherit pkgs lib; config = {{ }}; }}"])
    assert evaluated_module == [
        {"home": {"packages": ["git", "rg"], "stateVersion": "24.05"}, "all": ["24.05", "git", "rg"]}
    ]


def scalar_paths(value, path=()):
    """The paths of the strings, numbers and booleans in `value`."""
    if isinstance(value, dict):
        for key, member in value.items():
            yield from scalar_paths(member, (*path, key))
    elif isinstance(value, list):
        for index, element in enumerate(value):
            yield from scalar_paths(element, (*path, index))
    elif value is not None:
        yield path


@pytest.mark.parametrize("name", ["gemset-lolcat", "gemset-pry"])
def test_get_with_code_of_a_data_file_is_its_data(name):
    text = (SHARED_DATA / f"{name}.nix").read_text()
    expected = json.loads((SHARED_DATA / f"{name}.json").read_text())
    document = nix.parse(text)
    assert document.get((), code=True) == expected
    for path in scalar_paths(expected):
        document.set(path, document.get(path, code=True))
    assert document.text == text
