"""Walking a document as a mapping: `keys`, `path in doc`, `iter`, `len` and
`doc[...]`, on the shapes of real files (a configuration module, a package
expression, a flake, data files), following names as edits follow them.
Real Nix decides which names a set has (`builtins.attrNames`, which sorts
them) and whether a path names something (`?`); the order, that of the
text, is written out by hand."""

import json
import random
import re

import pytest
from checkout import SHARED_DATA, nix_eval_many
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from scoped_documents import key_text, scoped_document
from strategies import keys, unwritable, values
from test_cli import cli

import codec_vop.nix as nix

MODULE = """{ config, pkgs, lib, ... }:
{
  imports = [ ./hardware-configuration.nix ];

  services.nginx.enable = true;
  services.nginx.virtualHosts."a.org" = {
    root = "/srv/a";
    forceSSL = true;
  };
  services.openssh.enable = lib.mkDefault true;
  environment.systemPackages = with pkgs; [ git ];
  networking = {
    hostName = "box";
    firewall.allowedTCPPorts = [ 80 443 ];
  };
  networking.firewall.enable = true;
}
"""

PACKAGE = """{ stdenv, fetchurl }:
let
  version = "2.12.1";
in
stdenv.mkDerivation rec {
  pname = "hello";
  inherit version;
  src = fetchurl {
    url = "mirror://gnu/hello/${pname}-${version}.tar.gz";
    hash = "sha256-jZkUKv2SV28wsM18tCqNxoCZmLxdYH2Idh9RLibH2yA=";
  };
  meta.description = "A program that produces a familiar, friendly greeting";
  meta.license = "gpl3Plus";
}
"""

FLAKE = """{
  description = "Tools";
  inputs.nixpkgs.url = "github:owner/nixpkgs";
  inputs.utils.url = "github:owner/utils";
  inputs.utils.inputs.nixpkgs.follows = "nixpkgs";
  outputs = { self, nixpkgs, utils }: {
    packages.x86_64-linux.default = nixpkgs.legacyPackages.x86_64-linux.hello;
    overlays.default = final: prev: { tool = prev.tool; };
  };
}
"""

# A set spread over dotted bindings, inherited names, and `//` with its sides
# named in the text before and after it.
SHAPES = """let
  base = { a = 1; b = 2; };
  extra.c = 3;
  extra.d = 4;
in
rec {
  spread = { x = 1; };
  spread.y.z = 2;
  other = 0;
  spread.w = 3;
  spread.y.v = 4;
  inherit base;
  inherit (base) a b;
  merged = base // { c = 3; a = 4; };
  chained = { x = 1; } // { y = 2; } // { x = 3; z = 4; };
  onLeftLater = later // { y = 1; };
  later = { x = 1; };
  withLet = { e = 5; } // extra;
}
"""

# The document's text, and the Nix text of its value with its function called
# on stub arguments, as `doc` in the expressions the oracle evaluates.
DOCUMENTS = {
    "module": (MODULE, "(DOC) { config = { }; pkgs = { git = 1; }; lib.mkDefault = x: x; }"),
    "package": (PACKAGE, "(DOC) { stdenv.mkDerivation = a: a; fetchurl = a: a; }"),
    "flake": (FLAKE, "DOC"),
    "shapes": (SHAPES, "DOC"),
}
FLAKE_OUTPUTS = "(doc.outputs { self = { }; nixpkgs = { }; utils = { }; })"


def selected(path):
    """The Nix selection of `path` from `doc`."""
    return "doc" + "".join("." + key_text(name) for name in path)


# Which document, the path, its names in the order of the text, and where the
# oracle finds the set when not by selecting the path from `doc`.
KEYS = [
    ("module", (), ["imports", "services", "environment", "networking"], None),
    ("module", ("services",), ["nginx", "openssh"], None),
    ("module", ("services", "nginx"), ["enable", "virtualHosts"], None),
    ("module", ("services", "nginx", "virtualHosts"), ["a.org"], None),
    ("module", ("services", "nginx", "virtualHosts", "a.org"), ["root", "forceSSL"], None),
    ("module", ("networking",), ["hostName", "firewall"], None),
    ("module", ("networking", "firewall"), ["allowedTCPPorts", "enable"], None),
    ("package", (), ["pname", "version", "src", "meta"], None),
    ("package", ("src",), ["url", "hash"], None),
    ("package", ("meta",), ["description", "license"], None),
    ("flake", (), ["description", "inputs", "outputs"], None),
    ("flake", ("inputs",), ["nixpkgs", "utils"], None),
    ("flake", ("inputs", "utils"), ["url", "inputs"], None),
    ("flake", ("outputs",), ["packages", "overlays"], FLAKE_OUTPUTS),
    ("flake", ("outputs", "packages", "x86_64-linux"), ["default"], FLAKE_OUTPUTS + ".packages.x86_64-linux"),
    ("shapes", ("spread",), ["x", "y", "w"], None),
    ("shapes", ("spread", "y"), ["z", "v"], None),
    ("shapes", ("base",), ["a", "b"], None),
    ("shapes", ("merged",), ["a", "b", "c"], None),
    ("shapes", ("chained",), ["x", "y", "z"], None),
    ("shapes", ("onLeftLater",), ["x", "y"], None),
    ("shapes", ("withLet",), ["e", "c", "d"], None),
]
KEY_IDS = ["-".join([document, *path]) or document for document, path, _, _ in KEYS]


@pytest.mark.parametrize("document, path, names, _", KEYS, ids=KEY_IDS)
def test_keys_in_the_order_of_the_text(document, path, names, _):
    doc = nix.parse(DOCUMENTS[document][0])
    assert doc.keys(path) == names
    assert doc.keys(".".join(key_text(name) for name in path)) == names


@pytest.mark.nix
def test_keys_are_the_names_nix_gives_the_set():
    programs = []
    for document, path, _, where in KEYS:
        text, applied = DOCUMENTS[document]
        value = where or selected(path)
        programs.append(f"let doc = {applied.replace('DOC', f'(\n{text}\n)')}; in builtins.attrNames {value}")
    assert nix_eval_many(programs) == [sorted(names) for _, _, names, _ in KEYS]


def test_names_of_a_let_around_the_value_are_reached_but_not_listed():
    doc = nix.parse(SHAPES)
    assert "extra" not in doc.keys()
    assert "extra" in doc
    assert doc.keys("extra") == ["c", "d"]


def test_iter_and_len_go_over_the_names_of_the_value():
    doc = nix.parse(MODULE)
    assert list(doc) == doc.keys() == ["imports", "services", "environment", "networking"]
    assert len(doc) == 4
    assert len(nix.parse("{ }")) == 0


# Which document, the path, and whether it names something; real Nix's `?`
# decides where the path is all names.
CONTAINS = [
    ("module", "imports", True),
    ("module", "imports[0]", True),
    ("module", "imports[1]", False),
    ("module", 'services.nginx.virtualHosts."a.org".root', True),
    ("module", "services.nginx.virtualHosts.a", False),
    ("module", "services.openssh.enable", True),  # a call: a value, though not data
    ("module", "environment.systemPackages", True),
    ("module", "networking.firewall.enable", True),
    ("module", "networking.domain", False),
    ("module", "boot", False),
    ("package", "version", True),
    ("package", "src.hash", True),
    ("package", "src.rev", False),
    ("package", "meta.license", True),
    ("flake", "inputs.utils.inputs.nixpkgs.follows", True),
    ("flake", "outputs.packages.x86_64-linux.default", True),
    ("flake", "outputs.apps", False),
    ("shapes", "spread.y.v", True),
    ("shapes", "spread.y.u", False),
    ("shapes", "a", True),
    ("shapes", "merged.c", True),
    ("shapes", "merged.b", True),
    ("shapes", "merged.d", False),
]


@pytest.mark.parametrize("document, path, expected", CONTAINS, ids=[f"{d}-{p}" for d, p, _ in CONTAINS])
def test_in_says_whether_the_path_names_something(document, path, expected):
    doc = nix.parse(DOCUMENTS[document][0])
    assert (path in doc) is expected
    assert doc.contains(path) is expected


@pytest.mark.nix
def test_in_agrees_with_nix():
    cases = [(d, p, e) for d, p, e in CONTAINS if "[" not in p]
    programs = []
    for document, path, _ in cases:
        text, applied = DOCUMENTS[document]
        if path.startswith("outputs."):
            holder, path = FLAKE_OUTPUTS, path.removeprefix("outputs.")
        else:
            holder = "doc"
        programs.append(f"let doc = {applied.replace('DOC', f'(\n{text}\n)')}; in {holder} ? {path}")
    assert nix_eval_many(programs) == [expected for _, _, expected in cases]


def test_items_read_set_and_delete_as_get_set_and_delete():
    doc = nix.parse(PACKAGE)
    assert doc["src.hash"] == "sha256-jZkUKv2SV28wsM18tCqNxoCZmLxdYH2Idh9RLibH2yA="
    assert doc["version"] == "2.12.1"
    assert doc[("meta", "license")] == "gpl3Plus"
    doc["version"] = "2.13"  # through the `inherit`, to the `let`
    doc["meta.homepage"] = "https://example.org"
    del doc["meta.license"]
    assert 'version = "2.13";' in doc.text
    assert doc.keys("meta") == ["description", "homepage"]
    assert '  meta.homepage = "https://example.org";\n}' in doc.text
    with pytest.raises(KeyError) as missing:
        doc["src.rev"]
    assert isinstance(missing.value, nix.NixPathNotFound)
    assert missing.value.path == ("src", "rev")
    with pytest.raises(KeyError):
        del doc["src.rev"]


def test_keys_follow_edits_of_a_large_set():
    """A set of many bindings is looked up through an index kept across
    edits; its names come from the text as it is after each edit."""
    doc = nix.parse("{\n" + "".join(f"  k{i} = {i};\n" for i in range(100)) + "}\n")
    doc.set("k50", 0)
    doc["new"] = 1
    del doc["k3"]
    expected = [f"k{i}" for i in range(100) if i != 3] + ["new"]
    assert doc.keys() == expected
    assert "k3" not in doc
    assert "new" in doc


# A key a dict user may try that is no path: bytes once passed for a path of
# indexes, one per byte, and `doc[b"a"] = 1` on a list set its element 97.
@pytest.mark.parametrize("key", [b"a", bytearray(b"a"), 0, None], ids=["bytes", "bytearray", "int", "none"])
def test_a_key_that_is_no_path_is_a_type_error(key):
    doc = nix.parse("[ " + "0 " * 100 + "]")
    for call in (doc.__getitem__, doc.__contains__, doc.keys, lambda k: doc.__setitem__(k, 1)):
        with pytest.raises(TypeError, match="a path is a str or a sequence"):
            call(key)
    assert doc.text == "[ " + "0 " * 100 + "]"


# What keys refuses: the text, the path, and the error, with the words that say why.
KEYS_REFUSED = [
    ("missing", "{ a = 1; }", "b", nix.NixPathNotFound, "b: not found"),
    ("missing-inner", "{ a.b = 1; }", "a.c", nix.NixPathNotFound, "a.c: not found"),
    ("index-out-of-range", "{ a = [ { } ]; }", "a[1]", nix.NixIndexOutOfRange, r"a\[1\]: list index out of range"),
    ("list", "{ a = [ 1 ]; }", "a", nix.NixEditError, "keys need an attribute set, and the value is a list"),
    ("scalar", "{ a = 1; }", "a", nix.NixEditError, "keys need an attribute set, and the value is the scalar 1"),
    ("list-document", "[ { } ]", "", nix.NixEditError, "<root>: keys need an attribute set, and the value is a list"),
    ("into-scalar", "{ a = 1; }", "a.b", nix.NixEditError, "the path goes into the scalar 1, which has no member"),
    (
        "name-needing-evaluation",
        "{ a = 1; ${x} = 2; }",
        "",
        nix.NixEditError,
        "an attribute name that needs evaluation, so the names of the set cannot be known at line 1, column 10",
    ),
    ("dotted-name-needing-evaluation", '{ a.b = 1; a."${x}" = 2; }', "a", nix.NixEditError, "needs evaluation"),
    (
        "call",
        "{ f, x }: { a = f x; }",
        "a",
        nix.NixEditError,
        "keys need an attribute set, and the value is 'application'",
    ),
    ("variable-from-outside", "{ a = x; }", "a", nix.NixEditError, "the name 'x', which cannot be followed"),
    ("argument", "{ x }: { a = x; }", "a", nix.NixEditError, "the function argument 'x', which has no default"),
    (
        "left-of-update-out-of-sight",
        "prev: { a = prev.a // { b = 1; }; }",
        "a",
        nix.NixEditError,
        "the selection 'prev.a' on the left of '//', which cannot be followed at line 1, column 13",
    ),
    (
        "right-of-update-out-of-sight",
        "{ f, x }: { a = { b = 1; } // f x; }",
        "a",
        nix.NixEditError,
        "'application' on the right of '//', which cannot be followed at line 1, column 31",
    ),
    ("no-value", "# nothing\n", "", nix.NixEditError, "the document holds no value"),
]


@pytest.mark.parametrize("text, path, error, message", [c[1:] for c in KEYS_REFUSED], ids=[c[0] for c in KEYS_REFUSED])
def test_keys_refuses_where_the_names_cannot_be_known(text, path, error, message):
    doc = nix.parse(text)
    with pytest.raises(error, match=message):
        doc.keys(path)
    assert doc.text == text


# Where `get` cannot follow the path, `in` does not guess either.
CONTAINS_REFUSED = [
    ("through-a-call", "{ f, x }: { a = f x; }", "a.b", "'application', which cannot be followed"),
    ("through-an-argument", "{ x }: { a = x; }", "a.b", "the function argument 'x', which has no default"),
    ("into-a-scalar", "{ a = 1; }", "a.b", "the path goes into the scalar 1"),
    ("by-name-into-a-list", "{ a = [ ]; }", "a.b", "the path goes into a list"),
    ("right-of-update", "{ f, x }: { } // f x", "a", "'application' on the right of '//'"),
    ("no-value", "", "a", "the document holds no value"),
]


@pytest.mark.parametrize("text, path, message", [c[1:] for c in CONTAINS_REFUSED], ids=[c[0] for c in CONTAINS_REFUSED])
def test_in_refuses_where_get_cannot_follow_the_path(text, path, message):
    doc = nix.parse(text)
    with pytest.raises(nix.NixEditError, match=message):
        path in doc  # noqa: B015
    with pytest.raises(nix.NixEditError, match=message):
        doc.get(path)


@pytest.mark.parametrize(
    "text, path",
    [("{ f }: { a = f { }; }", "a"), ("{ x }: { a = x; }", "a"), ('{ a = "${b}"; }', "a"), ("{ a = 1 + 2; }", "a")],
    ids=["call", "argument", "interpolation", "operation"],
)
def test_in_finds_a_value_that_is_not_data(text, path):
    doc = nix.parse(text)
    with pytest.raises(nix.NixNotDataError):
        doc.get(path)
    assert path in doc


DATA_FILES = sorted(SHARED_DATA.glob("*.nix"))


def set_paths(value, path=()):
    """Every path of `value` that holds a set, with that set."""
    if isinstance(value, dict):
        yield path, value
        for name, member in value.items():
            yield from set_paths(member, (*path, name))
    elif isinstance(value, list):
        for index, element in enumerate(value):
            yield from set_paths(element, (*path, index))


def all_paths(value, path=()):
    """Every path of `value`, `()` included, with the value there."""
    yield path, value
    if isinstance(value, dict):
        for name, member in value.items():
            yield from all_paths(member, (*path, name))
    elif isinstance(value, list):
        for index, element in enumerate(value):
            yield from all_paths(element, (*path, index))


def missing_sibling(names):
    """A name none of `names` is: longer than each."""
    return "".join(names) + "?"


def check_walk(doc, data, ordered):
    """`doc`, which evaluates to `data`, has at every set path the names of
    that set (in its order when `ordered`), names every path of the data,
    and no sibling that is missing."""
    for path, members in set_paths(data):
        names = doc.keys(path)
        if ordered:
            assert names == list(members), path
        else:
            assert sorted(names) == sorted(members), path
        assert (*path, missing_sibling(names)) not in doc, path
    for path, value in all_paths(data):
        assert path in doc, path
        if isinstance(value, list):
            assert (*path, len(value)) not in doc, path


@pytest.mark.parametrize("nix_file", DATA_FILES, ids=[p.stem for p in DATA_FILES])
def test_a_data_file_walks_as_its_data(nix_file):
    text = nix_file.read_text()
    doc = nix.parse(text)
    data = nix.loads(text)
    check_walk(doc, data, ordered=True)
    evaluated = json.loads(nix_file.with_suffix(".json").read_text())
    for path, members in set_paths(evaluated):
        assert sorted(doc.keys(path)) == sorted(members), path


writable = values(nix_literals_only=True).filter(lambda v: not unwritable(v))


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.dictionaries(keys, writable, max_size=6))
def test_generated_data_walks_as_its_data(data):
    doc = nix.parse(nix.dumps(data))
    check_walk(doc, nix.loads(doc.text), ordered=True)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.dictionaries(keys, writable, max_size=6), seed=st.integers(0, 2**32 - 1))
def test_generated_data_walks_as_its_data_through_names(data, seed):
    """Values moved into `let` bindings, defaults, `inherit`s and `//` are
    walked where they stand; an `inherit (x)` may take its names anywhere
    among the others, so only which names there are is checked."""
    scoped = scoped_document(data, random.Random(seed))
    check_walk(nix.parse(scoped.text), nix.loads(nix.dumps(data)), ordered=False)


def test_command_line_keys_prints_one_name_a_line(tmp_path):
    source = tmp_path / "configuration.nix"
    source.write_text(MODULE)
    assert cli("keys", source).stdout.decode().splitlines() == ["imports", "services", "environment", "networking"]
    done = cli("keys", "-", "services.nginx.virtualHosts", stdin=MODULE.encode())
    assert (done.returncode, done.stdout) == (0, b'"a.org"\n')
    # A name that is not a plain one is quoted, so that a line names one and extends the path.
    text = b'{ "if" = 1; "a\\nb" = 2; "\\${x}" = 3; ok = 4; }'
    names = cli("keys", "-", stdin=text).stdout.decode().splitlines()
    assert names == ['"if"', r'"a\nb"', r'"\${x}"', "ok"]
    assert [cli("get", "-", name, stdin=text).stdout for name in names] == [b"1\n", b"2\n", b"3\n", b"4\n"]


# The exit status the README documents, and the file named in every error.
KEYS_FAILURES = [
    ("missing-path", ["keys", "FILE", "a.b"], "{ a = { }; }", 1, "error: FILE: a.b: not found"),
    (
        "not-a-set",
        ["keys", "FILE", "a"],
        "{ a = [ ]; }",
        1,
        "error: FILE:1:7: a: keys need an attribute set, and the value is a list",
    ),
    ("syntax-error", ["keys", "FILE"], "{ a = 1 }", 1, "error: FILE:1:9: syntax error in input"),
    ("bad-path", ["keys", "FILE", "a..b"], "{ }", 2, "usage: .*invalid path"),
]


@pytest.mark.parametrize(
    "args, text, status, message", [c[1:] for c in KEYS_FAILURES], ids=[c[0] for c in KEYS_FAILURES]
)
def test_command_line_keys_errors_name_the_file(tmp_path, args, text, status, message):
    source = tmp_path / "source.nix"
    source.write_text(text)
    for name, file, stdin in ((str(source), str(source), b""), ("<stdin>", "-", text.encode())):
        done = cli(*(file if a == "FILE" else a for a in args), stdin=stdin)
        assert (done.returncode, done.stdout) == (status, b"")
        assert re.match(message.replace("FILE", re.escape(name)), done.stderr.decode(), re.S), done.stderr
