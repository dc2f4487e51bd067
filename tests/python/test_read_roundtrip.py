"""What dumps writes, loads reads back: the same data, bit for bit."""

from conftest import same_data
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from codec_vop.nix._cpp import nix_bindings as nb

# Nix has no NUL character, and the writer refuses one.
text = st.text(st.characters(codec="utf-8", exclude_characters="\0"), max_size=12) | st.sampled_from(
    ["", "${x}", "$${", "''", "\\", '"', "\r\n", "\r", "a\nb", "  \n  x", "if", "true", "null", "2nd", "a.b", "-1"]
)
atoms = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(min_value=-(2**63), max_value=2**63 - 1),
    # Subnormal floats have no Nix literal, and the writer refuses them.
    st.floats(allow_nan=False, allow_infinity=False, allow_subnormal=False),
    text,
)
values = st.recursive(
    atoms,
    lambda inner: st.one_of(
        st.lists(inner, max_size=10),
        st.lists(inner, max_size=4).map(tuple),
        st.dictionaries(text, inner, max_size=6),
    ),
    max_leaves=30,
)
options = st.fixed_dictionaries(
    {},
    optional={
        "indent": st.integers(0, 6),
        "sort_keys": st.booleans(),
        "inline_lists": st.booleans(),
        "inline_arrays": st.booleans(),
        "max_inline": st.integers(0, 10),
    },
)


def key_orders(value):
    """The keys of every set in `value`, in order, depth first."""
    if isinstance(value, list):
        return [key_orders(v) for v in value]
    if isinstance(value, dict):
        return [(k, key_orders(v)) for k, v in value.items()]
    return None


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
@given(values, options)
def test_loads_reads_back_what_dumps_writes(value, opts):
    written = nb.dumps(value, **opts)
    read = nb.loads(written)
    expected = as_read(value, opts.get("sort_keys", False))
    assert same_data(read, expected), written
    assert key_orders(read) == key_orders(expected), written
    # Written again, the text is the same.
    assert nb.dumps(read, **opts) == written


def test_dump_then_load(tmp_path):
    value = {"a": [1, -2, (-0.0), "x\r\ny"], "b c": {"": None, "if": True}}
    path = tmp_path / "v.nix"
    nb.dump(value, str(path))
    assert same_data(nb.load(str(path)), value)
