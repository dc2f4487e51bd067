"""Editing files: `nix.edit` writes a changed file back atomically, with its
permission bits, and nothing on an exception; the command line's edits."""

import json
import os
import re
import stat
import subprocess
import sys

import pytest

import codec_vop.nix as nix

TEXT = '{\n  version = "1.0"; # bump\n  deps = [ "a" ];\n}\n'


@pytest.fixture
def nix_file(tmp_path):
    path = tmp_path / "default.nix"
    path.write_text(TEXT)
    path.chmod(0o640)
    return path


def test_edit_writes_a_changed_file_atomically_with_its_mode(nix_file):
    inode = nix_file.stat().st_ino
    with nix.edit(nix_file) as document:
        document.set("version", "1.1")
        assert nix_file.read_text() == TEXT  # nothing is written before the end
    assert nix_file.read_text() == TEXT.replace("1.0", "1.1")
    assert stat.S_IMODE(nix_file.stat().st_mode) == 0o640
    assert nix_file.stat().st_ino != inode  # a new file renamed over the old
    assert os.listdir(nix_file.parent) == ["default.nix"]


def test_edit_writes_nothing_when_unchanged_or_on_an_exception(nix_file):
    before = nix_file.stat()
    with nix.edit(nix_file) as document:
        document.set("version", "1.0")
    with pytest.raises(KeyError), nix.edit(nix_file) as document:
        document.set("version", "2.0")
        document.get("missing")
    after = nix_file.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert nix_file.read_text() == TEXT


def test_edit_follows_a_symbolic_link(nix_file):
    link = nix_file.parent / "link.nix"
    link.symlink_to(nix_file.name)
    with nix.edit(link) as document:
        document.append("deps", "b")
    assert link.is_symlink()
    assert nix_file.read_text() == TEXT.replace('[ "a" ]', '[ "a" "b" ]')


def test_parse_takes_bytes_and_refuses_what_loads_refuses():
    assert nix.parse('{ a = "é"; }'.encode()).text == '{ a = "é"; }'
    with pytest.raises(UnicodeDecodeError):
        nix.parse(b'{ a = "\xff"; }')
    with pytest.raises(nix.NixSyntaxError) as caught:
        nix.parse("{ a = 1 }")
    with pytest.raises(nix.NixSyntaxError) as expected:
        nix.loads("{ a = 1 }")
    assert str(caught.value) == str(expected.value)


def cli(*args, stdin=b""):
    return subprocess.run([sys.executable, "-m", "codec_vop.nix", *map(str, args)], input=stdin, capture_output=True)


def test_cli_edits(nix_file):
    got = cli("get", nix_file, "deps[0]")
    assert (got.returncode, got.stdout) == (0, b'"a"\n')
    shown = cli("set", nix_file, "version", '"2.0"')
    assert shown.stdout.decode() == TEXT.replace("1.0", "2.0")
    diff = cli("append", nix_file, "deps", "./b.nix", "--expr", "--diff").stdout.decode()
    assert '-  deps = [ "a" ];\n+  deps = [ "a" ./b.nix ];\n' in diff
    assert cli("delete", nix_file, "deps", "--in-place").returncode == 0
    assert nix_file.read_text() == '{\n  version = "1.0"; # bump\n}\n'
    assert stat.S_IMODE(nix_file.stat().st_mode) == 0o640
    assert json.loads(cli("get", "-", "a.b", stdin=b"{ a.b = [ 1 ]; }").stdout) == [1]


@pytest.mark.parametrize(
    "args, status, message",
    [
        (("get", "FILE", "nothing.here"), 1, "error: no value at nothing.here"),
        (("set", "FILE", "version.x", "1"), 1, r"version\.x: the path goes into the scalar .* at line 2, column 13"),
        (("set", "FILE", "a", "{"), 2, "error: VALUE is not JSON"),
        (("append", "FILE", "deps", "x"), 2, "a string needs its quotes"),
        (("append", "FILE", "deps", "f x ]", "--expr"), 1, "syntax error"),
        (("set", "FILE", "versoin", '"2.0"', "--no-create"), 1, "error: no value at versoin"),
        (("append", "FILE", "deps", "pkgs.b", "--expr"), 1, "the variable 'pkgs', which nothing binds"),
        (("get", "FILE", "a..b"), 2, "invalid path"),
        (("get", "FILE.missing", "a"), 2, "No such file"),
    ],
    ids=[
        "missing-path",
        "refused",
        "bad-json",
        "unquoted-string",
        "bad-expression",
        "no-create",
        "unbound-variable",
        "bad-path",
        "missing-file",
    ],
)
def test_cli_edit_failures(nix_file, args, status, message):
    done = cli(*(a.replace("FILE", str(nix_file)) for a in args))
    assert done.returncode == status
    assert re.search(message, done.stderr.decode()), done.stderr
    assert nix_file.read_text() == TEXT
