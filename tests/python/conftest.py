"""Shared fixtures: the module under test, its two read paths and real Nix as an oracle."""

import contextlib
import os
import subprocess

import pytest
from checkout import NIX_INSTANTIATE

from codec_vop.nix._cpp import nix_bindings


def pytest_collection_modifyitems(config, items):
    if NIX_INSTANTIATE:
        return
    skip = pytest.mark.skip(reason="real Nix (nix-instantiate) is not on PATH")
    for item in items:
        if "nix" in item.keywords:
            item.add_marker(skip)


@pytest.fixture
def nb():
    return nix_bindings


@pytest.fixture(scope="session")
def comma_locale_env(tmp_path_factory):
    """An environment whose locale writes numbers with a decimal comma
    (de_DE.UTF-8), compiled here with localedef, since none is installed."""
    where = tmp_path_factory.mktemp("locales")
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(where / "de_DE.UTF-8")], check=True)
    return {**os.environ, "LOCPATH": str(where), "LC_ALL": "de_DE.UTF-8"}


# The reader tries a direct path for plain data before the tree-sitter path;
# tests force either through an internal switch, which is no user option.
READ_PATHS = ["direct", "tree"]


@contextlib.contextmanager
def _switched(switch, path):
    """Within the block, the internal `switch` is set to `path`; "auto" after."""
    switch(path)
    try:
        yield
    finally:
        switch("auto")


def reading_through(path):
    """Within the block, `path` ("direct" or "tree") reads every document; a
    forced direct path that gives up raises `_DirectPathGaveUp`."""
    return _switched(nix_bindings._set_read_path, path)


def writing_through(path):
    """Within the block, `path` ("direct" or "value") writes every value; a
    forced direct writer that gives up raises `_DirectWriteGaveUp`."""
    return _switched(nix_bindings._set_write_path, path)


def loads_through(path, source):
    with reading_through(path):
        return nix_bindings.loads(source)


def key_orders(value):
    """The keys of every set in `value`, in order, depth first."""
    if isinstance(value, list):
        return [key_orders(v) for v in value]
    if isinstance(value, dict):
        return [(k, key_orders(v)) for k, v in value.items()]
    return None


def plain(value):
    """`value` as reading (and Nix's JSON) gives it back: tuples become lists."""
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def same_data(a, b):
    """Equality that tells bool, int and float apart and compares floats by bits."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a.hex() == b.hex() or (a != a and b != b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_data(x, y) for x, y in zip(a, b, strict=False))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same_data(a[k], b[k]) for k in a)
    return a == b
