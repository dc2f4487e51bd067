"""Finding the grammar library at import: a moved installation, a vanished
build-time path, the environment override, and the import failure. Each case
imports the module in a fresh process; vanished paths are hidden under an
empty file system in a mount namespace of that process alone."""

import os
import shlex
import shutil
import subprocess
import sys
from functools import cache
from pathlib import Path

import pytest
from checkout import CHECKOUT

import codec_vop
from codec_vop.nix._cpp import nix_bindings

SITE_PACKAGES = Path(codec_vop.__file__).resolve().parents[1]
GRAMMAR_NAME = Path(nix_bindings._GRAMMAR_BAKED_PATH).name
BAKED_LIBS = Path(nix_bindings._GRAMMAR_BAKED_PATH).parent
CHECKOUT_LIBS = CHECKOUT / "tesk" / "libs"

# Reads a document, then names the grammar library the process mapped.
PROBE = """
from codec_vop.nix._cpp import nix_bindings
assert nix_bindings.loads("{ a = [ 1 ]; }") == {"a": [1]}
print(next(line.split()[-1] for line in open("/proc/self/maps") if "nix_parser" in line))
"""

WARNING = "[tesk] WARNING: baked parser path no longer exists:\n       {}\n"


@cache
def mount_propagation():
    """How a private mount namespace can be made here, or None when it can't.
    In a chroot the root is no mount point, so it can't be made private; the
    project's sysroot runs every command in a private namespace already."""
    for propagation in ["private"] + (["unchanged"] if os.environ.get("CODEC_VOP_INSIDE_ENV") == "sysroot" else []):
        probe = ["unshare", "-m", f"--propagation={propagation}", "mount", "-t", "tmpfs", "tmpfs", "/mnt"]
        if shutil.which("unshare") and subprocess.run(probe, capture_output=True).returncode == 0:
            return propagation
    return None


def run_probe(site, cwd, hide=(), env=None):
    """Runs PROBE with `site` first on the path and the folders `hide` empty."""
    environment = {k: v for k, v in os.environ.items() if k != "TESK_NIX_PARSER_SO"}
    environment.update(PYTHONPATH=str(site), **(env or {}))
    command = [sys.executable, "-c", PROBE]
    if hide:
        mounts = " && ".join(f"mount -t tmpfs tmpfs {shlex.quote(str(path))}" for path in hide)
        namespace = ["unshare", "-m", f"--propagation={mount_propagation()}"]
        command = [*namespace, "sh", "-c", f'{mounts} && exec "$@"', "sh", *command]
    return subprocess.run(command, env=environment, cwd=cwd, capture_output=True, text=True)


@pytest.fixture
def moved_site(tmp_path):
    """A copy of the installed package in another folder, with tesk/libs/:
    the grammar, and the tree-sitter runtime when the build brought its own."""
    site = tmp_path / "site"
    shutil.copytree(SITE_PACKAGES / "codec_vop", site / "codec_vop")
    shutil.copytree(BAKED_LIBS, site / "tesk" / "libs")
    return site


needs_namespace = pytest.mark.skipif(mount_propagation() is None, reason="no private mount namespace here")


def test_moved_installation_uses_the_grammar_beside_it(moved_site, tmp_path):
    done = run_probe(moved_site, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout.strip() == str(moved_site / "tesk" / "libs" / GRAMMAR_NAME)


@needs_namespace
def test_moved_installation_imports_without_the_build_path(moved_site, tmp_path):
    done = run_probe(moved_site, tmp_path, hide=[BAKED_LIBS, CHECKOUT_LIBS])
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""


@needs_namespace
def test_vanished_build_path_warns_then_recovers_from_tesk_libs(moved_site, tmp_path):
    if not (CHECKOUT_LIBS / GRAMMAR_NAME).exists():
        pytest.skip("no development copy of the grammar in the checkout")
    (moved_site / "tesk" / "libs" / GRAMMAR_NAME).unlink()
    done = run_probe(moved_site, tmp_path, hide=[BAKED_LIBS])
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith(WARNING.format(BAKED_LIBS / GRAMMAR_NAME))
    assert done.stderr.count("WARNING") == 1
    assert done.stdout.strip() == str(CHECKOUT_LIBS / GRAMMAR_NAME)


@needs_namespace
def test_environment_override(moved_site, tmp_path):
    override = tmp_path / "elsewhere" / GRAMMAR_NAME
    override.parent.mkdir()
    shutil.move(moved_site / "tesk" / "libs" / GRAMMAR_NAME, override)
    done = run_probe(moved_site, tmp_path, hide=[BAKED_LIBS, CHECKOUT_LIBS], env={"TESK_NIX_PARSER_SO": str(override)})
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith(WARNING.format(BAKED_LIBS / GRAMMAR_NAME))
    assert done.stdout.strip() == str(override)


@needs_namespace
def test_import_fails_listing_every_path_tried(moved_site, tmp_path):
    (moved_site / "tesk" / "libs" / GRAMMAR_NAME).unlink()
    done = run_probe(moved_site, tmp_path, hide=[BAKED_LIBS, CHECKOUT_LIBS], env={"TESK_NIX_PARSER_SO": "/nowhere.so"})
    assert done.returncode != 0
    assert (
        "ImportError: tesk: failed to load tree-sitter parser symbol 'tree_sitter_nix'. Tried:\n"
        f"  - {moved_site / 'tesk' / 'libs' / GRAMMAR_NAME}\n"
        f"  - {BAKED_LIBS / GRAMMAR_NAME}\n"
        "  - /nowhere.so\n"
        f"  - {CHECKOUT_LIBS / GRAMMAR_NAME}\n"
    ) in done.stderr
