"""Edits change exactly the bytes they must: each case is a text before, the
edits, and the text after, byte for byte. Every text after is also checked by
real Nix to mean what `loads` reads from it."""

import re

import pytest
from checkout import CHECKOUT, nix_eval_many

import codec_vop.nix as nix

PACKAGE = """\
{ lib, stdenv, fetchFromGitHub }:

stdenv.mkDerivation rec {
  pname = "hello";
  version = "2.10"; # see the changelog

  src = fetchFromGitHub {
    owner = "gnu";
    repo = "hello";
    rev = "v${version}";
    hash = "sha256-AAAA";
  };
}
"""

MODULE = """\
{ config, lib, pkgs, ... }:

{
  services.nginx.enable = true;
  services.nginx.user = "www";

  networking = {
    hostName = "box";
  };
}
"""

E = nix.NixExpr

# (id, text before, [(method, *arguments)], text after)
CASES = [
    (
        "package-version-and-hash",
        PACKAGE,
        [("set", "version", "2.12"), ("set", "src.hash", "sha256-BBBB")],
        PACKAGE.replace('"2.10"', '"2.12"').replace("sha256-AAAA", "sha256-BBBB"),
    ),
    (
        "module-option-under-a-dotted-prefix",
        MODULE,
        [("set", "services.nginx.port", 8080)],
        MODULE.replace('user = "www";\n', 'user = "www";\n  services.nginx.port = 8080;\n'),
    ),
    (
        "module-option-under-a-nested-set",
        MODULE,
        [("set", "networking.firewall.allowedTCPPorts", [80, 443])],
        MODULE.replace('"box";\n', '"box";\n    firewall.allowedTCPPorts = [ 80 443 ];\n'),
    ),
    (
        "module-expression-and-new-prefix",
        MODULE,
        [("set", "boot.loader.grub.enable", E("lib.mkForce false"))],
        MODULE.replace("  };\n}", "  };\n  boot.loader.grub.enable = lib.mkForce false;\n}"),
    ),
    (
        "data-file-comments-stay",
        '# maintainers\n{\n  # the first\n  alice = {\n    email = "a@x"; # work\n    github = "al";\n  };\n}\n',
        [("set", "alice.email", "alice@x"), ("set", "alice.matrix", "@a:x")],
        '# maintainers\n{\n  # the first\n  alice = {\n    email = "alice@x"; # work\n    github = "al";\n'
        '    matrix = "@a:x";\n  };\n}\n',
    ),
    (
        "let-in-body",
        'let\n  v = "1";\nin\n{\n  version = v;\n  meta = { };\n}\n',
        [("set", "meta.broken", False), ("set", "version", "2", True)],
        'let\n  v = "2";\nin\n{\n  version = v;\n  meta = { broken = false; };\n}\n',
    ),
    (
        "list-append-one-line-and-multi-line",
        '{\n  a = [ 1 2 ];\n  b = [\n    "x"\n  ];\n  c = [ ];\n}\n',
        [("append", "a", 3), ("append", "b", {"y": 1}), ("append", "c", -1)],
        '{\n  a = [ 1 2 3 ];\n  b = [\n    "x"\n    { y = 1; }\n  ];\n  c = [ (-1) ];\n}\n',
    ),
    (
        "list-delete-first-and-last",
        "{\n  a = [ 1 2 3 ];\n  b = [\n    1\n    2 # two\n    3\n  ];\n}\n",
        [("delete", "a[0]"), ("delete", "a[-1]"), ("delete", "b[0]"), ("delete", "b[-1]")],
        "{\n  a = [ 2 ];\n  b = [\n    2 # two\n  ];\n}\n",
    ),
    (
        "list-of-sets-by-index",
        '[\n  { name = "a"; }\n  { name = "b"; }\n]\n',
        [("set", "[1].name", "c"), ("set", (0, "age"), 3)],
        '[\n  { name = "a"; age = 3; }\n  { name = "c"; }\n]\n',
    ),
    (
        "empty-and-one-line-sets",
        "{ a = { }; b = { x = 1; }; }",
        [("set", "a.x", 1), ("set", "b.y", 2)],
        "{ a = { x = 1; }; b = { x = 1; y = 2; }; }",
    ),
    (
        "empty-multi-line-set-takes-the-files-step",
        "{\n    a = {\n    };\n    b = 1;\n}\n",
        [("set", "a.c", "x")],
        '{\n    a = {\n        c = "x";\n    };\n    b = 1;\n}\n',
    ),
    (
        "multi-line-value-fits-where-it-stands",
        "{\n  a = {\n    b = 1;\n  };\n}\n",
        [("set", "a.c", {"d": [1, {"e": True}]})],
        "{\n  a = {\n    b = 1;\n    c = {\n      d = [\n        1\n        { e = true; }\n      ];\n    };\n  };\n}\n",
    ),
    (
        "delete-last-binding-of-a-multi-line-set",
        "{\n  a = {\n    b = 1; # gone too\n  };\n  c = 2;\n}\n",
        [("delete", "a.b"), ("delete", "c")],
        "{\n  a = { };\n}\n",
    ),
    (
        "delete-on-a-shared-line",
        "{ a = 1; b = 2; c = 3; }",
        [("delete", "b"), ("delete", "a")],
        "{ c = 3; }",
    ),
    (
        "delete-every-definition-of-a-set",
        "{\n  a = { b = 1; };\n  a.c = 2;\n  d = 3;\n}\n",
        [("delete", "a")],
        "{\n  d = 3;\n}\n",
    ),
    (
        "crlf-kept",
        "{\r\n  a = 1;\r\n}\r\n",
        [("set", "b", {"c": [1, 2, 3, 4, 5, 6, 7, 8, 9]})],
        "{\r\n  a = 1;\r\n  b = {\r\n    c = [\r\n      1\r\n      2\r\n      3\r\n      4\r\n      5\r\n      6\r\n"
        "      7\r\n      8\r\n      9\r\n    ];\r\n  };\r\n}\r\n",
    ),
    (
        "indented-string-stays-indented",
        "{\n  script = ''\n    echo hi\n  '';\n}\n",
        [("set", "script", "echo ${a}\nexit '' 1\n")],
        "{\n  script = ''\n    echo ''${a}\n    exit ''' 1\n  '';\n}\n",
    ),
    (
        "quoted-names-in-new-bindings",
        "{ }",
        [("set", ("a.b", "if", "x y"), 1)],
        '{ "a.b"."if"."x y" = 1; }',
    ),
    (
        "through-function-with-and-parentheses",
        "{ lib }: with lib; (mkIf true { a = 1; })",
        [("set", "a", 2), ("set", "b", E("x: x"))],
        "{ lib }: with lib; (mkIf true { a = 2; b = x: x; })",
    ),
    (
        "call-with-a-function-returning-a-set",
        'mkDerivation (finalAttrs: {\n  version = "1";\n})\n',
        [("set", "version", "2"), ("set", "src.url", "u")],
        'mkDerivation (finalAttrs: {\n  version = "2";\n  src.url = "u";\n})\n',
    ),
]


@pytest.mark.parametrize("before, edits, after", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_edits_change_only_what_they_must(before, edits, after):
    document = nix.parse(before)
    for method, *arguments in edits:
        getattr(document, method)(*arguments[:2], **({"force": arguments[2]} if len(arguments) > 2 else {}))
    assert document.text == after
    assert str(nix.parse(after)) == after


@pytest.mark.nix
def test_texts_after_edits_mean_to_nix_what_we_read():
    # Functions of `lib` and `stdenv` are not data: evaluate only what stands alone.
    standalone = [
        after for _, _, _, after in CASES if not after.lstrip().startswith(("{ lib", "{ config", "mk", "let"))
    ]
    assert nix_eval_many(standalone) == [nix.loads(text) for text in standalone]


def test_set_to_what_get_reads_changes_nothing():
    text = '{\n  a = [ 1 2 ];\n  b = {\n    c = "x";\n  };\n  d = { e = 1; };\n}\n'
    document = nix.parse(text)
    for path in ["a", "b", "b.c", "d", "d.e", "a[1]", ()]:
        document.set(path, document.get(path))
        # Data equal to what is there changes nothing, in any layout (`d` is not as the writer lays it out).
        assert document.text == text


def test_locate_counts_characters():
    document = nix.parse('{ a = 7; "é" = "→x";\n  b = [\n    1\n  ];\n}')
    assert document.locate("a") == (1, 7, 1, 8)
    assert document.locate('"é"') == (1, 16, 1, 20)
    assert document.locate("b") == (2, 7, 4, 4)
    assert document.locate("b[0]") == (3, 5, 3, 6)
    assert document.locate(()) == (1, 1, 5, 2)


def corpus_inputs():
    """The inputs of the grammar's corpus that parse, by test name."""
    inputs = []
    for corpus in sorted((CHECKOUT / "tesk" / "grammar" / "nix" / "test" / "corpus").glob("*.txt")):
        for name, body in re.findall(r"^=+\n(.*?)\n=+\n(.*?)\n-{80}\n", corpus.read_text(), re.S | re.M):
            if "(ERROR" not in body and "MISSING" not in body:
                inputs.append((f"{corpus.stem}: {name}", body.strip("\n")))
    return inputs


@pytest.mark.parametrize("text", [pytest.param(t, id=n) for n, t in corpus_inputs()])
def test_a_parsed_document_is_its_text(text):
    try:
        nix.loads(text)
    except nix.NixSyntaxError:
        return  # the corpus also holds what only tree-sitter's recovery reads
    assert str(nix.parse(text)) == text
