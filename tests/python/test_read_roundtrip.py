"""What dumps writes, loads reads back: the same data, bit for bit, through
either read path (the writer writes only plain data, which the direct path
covers)."""

import pytest
from conftest import READ_PATHS, key_orders, loads_through, same_data
from hypothesis import HealthCheck, given, settings
from strategies import options, unwritable, values

from codec_vop.nix._cpp import nix_bindings as nb


def as_read(value, sort_keys):
    """The value as loads gives it back: lists for tuples, and keys in the
    writer's order."""
    if isinstance(value, (list, tuple)):
        return [as_read(v, sort_keys) for v in value]
    if isinstance(value, dict):
        items = sorted(value.items(), key=lambda kv: kv[0].encode()) if sort_keys else value.items()
        return {k: as_read(v, sort_keys) for k, v in items}
    return value


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(values(nix_literals_only=False), options)
def test_loads_reads_back_what_dumps_writes(value, opts):
    if unwritable(value):
        with pytest.raises(ValueError, match="has no Nix literal"):
            nb.dumps(value, **opts)
        return
    written = nb.dumps(value, **opts)
    expected = as_read(value, opts.get("sort_keys", False))
    for path in READ_PATHS:
        read = loads_through(path, written)
        assert same_data(read, expected), (path, written)
        assert key_orders(read) == key_orders(expected), (path, written)
    # Written again, the text is the same.
    assert nb.dumps(read, **opts) == written


def test_dump_then_load(tmp_path):
    value = {"a": [1, -2, (-0.0), "x\r\ny"], "b c": {"": None, "if": True}}
    path = tmp_path / "v.nix"
    nb.dump(value, str(path))
    assert same_data(nb.load(str(path)), value)
