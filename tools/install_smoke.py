"""What a user does first with an installed codec, in an interpreter that has
nothing else: read, a syntax error, write, the command line. The tree-sitter
runtime the process maps must be the one the installation brought."""

import json
import subprocess
import sys
import sysconfig

import codec_vop.nix as nix

assert nix.loads('{ name = "demo"; ports = [ 80 443 ]; meta.broken = false; }') == {
    "name": "demo",
    "ports": [80, 443],
    "meta": {"broken": False},
}

try:
    nix.loads("{ a = 1 }")
    raise AssertionError("no syntax error")
except nix.NixSyntaxError as error:
    assert (error.lineno, error.colno) == (1, 9), error
    assert "unexpected '}', expecting ';'" in error.msg, error

assert nix.dumps({"name": "demo", "ports": [80, 443]}) == '{\n  name = "demo";\n  ports = [ 80 443 ];\n}'

cli = subprocess.run(
    [sys.executable, "-m", "codec_vop.nix", "to-json", "-"],
    input="{ a = [ 1 2 ]; }",
    capture_output=True,
    text=True,
    check=True,
)
assert json.loads(cli.stdout) == {"a": [1, 2]}, cli
# The grammar is found beside the package, with no warning about the build's paths.
assert cli.stderr == "", cli.stderr

site_packages = sysconfig.get_paths()["platlib"]
with open("/proc/self/maps") as maps:
    runtimes = {line.split()[-1] for line in maps if "tree-sitter" in line}
assert runtimes and all(path.startswith(site_packages) for path in runtimes), runtimes
print("smoke test passed; tree-sitter runtime:", *runtimes)
