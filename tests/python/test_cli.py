"""python -m codec_vop.nix, run as users run it: in a subprocess."""

import importlib.metadata
import json
import re
import subprocess
import sys

import pytest
from checkout import SHARED_DATA, nix_eval_many

DATA_FILES = sorted(SHARED_DATA.glob("*.nix"))


def cli(*args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "codec_vop.nix", *map(str, args)], input=stdin, capture_output=True)


@pytest.mark.parametrize("nix_file", DATA_FILES, ids=[p.stem for p in DATA_FILES])
def test_to_json_matches_what_nix_evaluates(nix_file):
    done = cli("to-json", nix_file)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == json.loads(nix_file.with_suffix(".json").read_text())


@pytest.mark.nix
def test_from_json_is_read_back_by_nix_as_the_same_data():
    texts, expected = [], []
    for json_file in sorted(SHARED_DATA.glob("*.json")):
        if json_file.name == "SOURCES.json":
            continue
        done = cli("from-json", json_file, "--sort-keys", "--indent", "4")
        assert done.returncode == 0, done.stderr
        texts.append(done.stdout.decode())
        expected.append(json.loads(json_file.read_text()))
    assert nix_eval_many(texts) == expected


def test_to_json_options_and_stdin():
    done = cli("to-json", "-", "--indent", "2", "--sort-keys", stdin=b'{ b = 1; a = [ "\xc3\xa9" ]; }')
    assert done.returncode == 0
    assert done.stdout.decode() == '{\n  "a": [\n    "é"\n  ],\n  "b": 1\n}\n'


def test_from_json_writer_options():
    done = cli("from-json", "-", "--indent", "0", "--no-inline-lists", stdin=b'{"a": [1]}')
    assert done.stdout == b"{\na = [\n1\n];\n}\n"
    done = cli("from-json", "-", "--max-inline", "1", "--no-inline-arrays", stdin=b'[{"a": 1}, 2]')
    assert done.stdout == b"[\n  {\n    a = 1;\n  }\n  2\n]\n"


def test_fmt(tmp_path):
    messy = tmp_path / "messy.nix"
    messy.write_text("{ b=1; a = [1 2];\n}")
    tidy = tmp_path / "tidy.nix"
    tidy.write_text("{\n  b = 1;\n  a = [ 1 2 ];\n}\n")

    check = cli("fmt", "--check", messy, tidy)
    assert check.returncode == 1
    assert check.stderr.decode() == f"{messy}: would be reformatted\n"
    assert messy.read_text().startswith("{ b=1;")
    assert cli("fmt", "--check", tidy).returncode == 0

    printed = cli("fmt", messy, "--sort-keys")
    assert (printed.returncode, printed.stdout) == (0, b"{\n  a = [ 1 2 ];\n  b = 1;\n}\n")
    assert cli("fmt", "--in-place", messy).returncode == 0
    assert messy.read_text() == tidy.read_text()


# fmt would write null for what is not data and drop comments: it refuses, and
# says what and where, unless told to go ahead.
LOSSES = [
    ("module", "{ pkgs, ... }:\n{ a = 1; }\n", "1:1: 'function' is outside the data subset"),
    ("name", "{\n  a = [ 1 x ];\n}\n", "2:11: the name 'x' is outside the data subset"),
    ("interpolation", '{ a = "${b}"; }', "1:8: an interpolation is outside the data subset"),
    ("inherit", "{ inherit a; }", "1:3: 'inherit' is outside the data subset"),
    ("comment", "{\n  a = 1; # why\n}\n", "2:10: a comment"),
    ("block-comment-first", "/* head */ { a = 1; }", "1:1: a comment"),
]


@pytest.mark.parametrize("text, where", [c[1:] for c in LOSSES], ids=[c[0] for c in LOSSES])
def test_fmt_refuses_to_lose_anything(tmp_path, text, where):
    source = tmp_path / "source.nix"
    source.write_text(text)
    for mode in ([], ["--in-place"], ["--check"]):
        done = cli("fmt", *mode, source)
        assert done.returncode == 1
        assert done.stdout == b""
        assert done.stderr.decode() == (
            f"{source}:{where} would be lost; not formatted (--allow-loss formats it anyway)\n"
        )
        assert source.read_text() == text
    assert cli("fmt", "--in-place", "--allow-loss", source).returncode == 0
    assert source.read_text() != text


@pytest.mark.parametrize("text", ["[NaN]", "[Infinity]", '{"a": -Infinity}', "[-9223372036854775808]"])
def test_from_json_refuses_what_nix_cannot_read(text):
    done = cli("from-json", "-", stdin=text.encode())
    assert done.returncode == 1
    assert done.stdout == b""
    assert b"has no Nix literal" in done.stderr


def test_check_reports_every_syntax_error(tmp_path):
    good = tmp_path / "good.nix"
    good.write_text("{ a = 1; }")
    bad = tmp_path / "bad.nix"
    bad.write_text("{\n  a = 1\n  b = 2;\n}")
    huge = tmp_path / "huge.nix"
    huge.write_text("99999999999999999999")
    assert cli("check", good).returncode == 0
    done = cli("check", bad, good, huge)
    assert done.returncode == 1
    lines = done.stdout.decode().splitlines()
    assert lines[:3] == [
        f"{bad}:3:5: syntax error in input (unsupported construct or malformed source): unexpected '=', expecting ';'",
        "    b = 2;",
        "      ^",
    ]
    assert lines[3:] == [
        f"{huge}:1:1: integer literal out of the 64-bit range: 99999999999999999999",
        "  " + "9" * 20,
        "  ^",
    ]


@pytest.mark.parametrize(
    "text, shown",
    [
        ("{ a = 1 }", ["  { a = 1 }", "          ^"]),
        ('{\n\ta = "é" }', ['  \ta = "é" }', "  \t        ^"]),
        ("[ 1\n", ["  ", "  ^"]),
    ],
    ids=["in-line", "after-tab-and-wide-character", "at-the-end"],
)
def test_check_shows_the_line_with_a_caret(tmp_path, text, shown):
    path = tmp_path / "bad.nix"
    path.write_text(text)
    assert cli("check", path).stdout.decode().splitlines()[1:] == shown


# The exit status the README documents: 1 for findings, 2 for usage and I/O.
FAILURES = [
    ("no-command", [], 2),
    ("unknown-command", ["frobnicate"], 2),
    ("negative-indent", ["from-json", "-", "--indent", "-1"], 2),
    ("missing-file", ["to-json", "/no/such/file.nix"], 2),
    ("missing-file-in-check", ["check", "/no/such/file.nix"], 2),
    ("syntax-error", ["to-json", "-"], 1),
    ("bad-json", ["from-json", "-"], 1),
    ("syntax-error-to-edit", ["get", "-", "a"], 1),
    ("bad-path", ["get", "-", "a..b"], 2),
    # --in-place on standard input once printed the text and exited 0.
    ("in-place-on-stdin", ["set", "-", "a", "2", "--in-place"], 2),
    ("delete-in-place-on-stdin", ["delete", "-", "a", "--in-place"], 2),
    ("fmt-in-place-on-stdin", ["fmt", "--in-place", "-"], 2),
]


@pytest.mark.parametrize("args, status", [c[1:] for c in FAILURES], ids=[c[0] for c in FAILURES])
def test_exit_status_of_failures(args, status):
    done = cli(*args, stdin=b"{ a = 1 }")
    assert done.returncode == status
    assert done.stdout == b""
    assert done.stderr


def test_in_place_on_stdin_says_why():
    done = cli("set", "-", "a", "2", "--in-place", stdin=b"{ a = 1; }")
    assert "--in-place needs a file, not -" in done.stderr.decode()


# Every error names the file it comes from, and its place where one applies.
NAMED_ERRORS = [
    ("syntax", ["to-json", "FILE"], "{ a = 1 }", "error: FILE:1:9: syntax error in input"),
    ("number", ["to-json", "FILE"], "[ 99999999999999999999 ]", "error: FILE:1:3: integer literal out of"),
    ("missing-path", ["get", "FILE", "a.b"], "{ a = { }; }", "error: FILE: a.b: not found"),
    ("index", ["delete", "FILE", "a[3]"], "{ a = [ ]; }", r"error: FILE: a\[3\]: list index out of range"),
    ("refused", ["set", "FILE", "a.b", "1"], "{ a = 1; }", "error: FILE:1:7: a.b: the path goes into the scalar 1"),
    ("not-data", ["get", "FILE", "a"], "{ a = f x; }", "error: FILE:1:7: 'application' is outside the data subset"),
    ("bad-json", ["from-json", "FILE"], "{ nope", "error: FILE: Expecting property name"),
    ("value-without-nix-text", ["set", "FILE", "a", "1e999"], "{ }", "error: FILE: nix writer: the float inf"),
]


@pytest.mark.parametrize("args, text, message", [c[1:] for c in NAMED_ERRORS], ids=[c[0] for c in NAMED_ERRORS])
def test_errors_name_the_file(tmp_path, args, text, message):
    source = tmp_path / "source.nix"
    source.write_text(text)
    done = cli(*(str(source) if a == "FILE" else a for a in args))
    assert done.returncode == 1
    assert re.match(message.replace("FILE", re.escape(str(source))), done.stderr.decode()), done.stderr
    stdin = cli(*("-" if a == "FILE" else a for a in args), stdin=text.encode())
    assert re.match(message.replace("FILE", "<stdin>"), stdin.stderr.decode()), stdin.stderr


def test_version():
    done = cli("--version")
    assert (done.returncode, done.stdout.decode()) == (0, f"codec_vop {importlib.metadata.version('codec_vop')}\n")
