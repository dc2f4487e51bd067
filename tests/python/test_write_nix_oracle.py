"""Real Nix agrees with the writer: whatever dumps writes, Nix evaluates back to
the same data."""

import math

import pytest
from conftest import nix_eval_many, same_data
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from codec_vop.nix._cpp import nix_bindings as nb

pytestmark = pytest.mark.nix

KEYWORDS = ["if", "then", "else", "assert", "with", "let", "in", "rec", "inherit", "or", "true", "false", "null"]

pieces = st.one_of(
    st.sampled_from(["$", "{", "}", "${", "\\", '"', "\n", "\r", "\t", "''", "'", "\x01", "\x7f", "é", "→", "🙂"]),
    st.characters(codec="utf-8", exclude_characters="\0"),
)
text = st.lists(pieces, max_size=8).map("".join)
keys = st.one_of(text, st.sampled_from(KEYWORDS), st.from_regex(r"\A[0-9][a-z0-9_'-]{0,4}\Z"), st.just(""))
atoms = st.one_of(
    st.none(),
    st.booleans(),
    # The smallest int64 has no Nix literal: Nix reads it as the negation of
    # an integer one too large.
    st.integers(min_value=-(2**63) + 1, max_value=2**63 - 1),
    # Nix negates by subtracting from 0, so `-0.0` evaluates to 0.0: no Nix
    # text means negative zero.
    st.floats(allow_nan=False, allow_infinity=False, allow_subnormal=False).filter(
        lambda f: math.copysign(1.0, f) > 0 or f != 0
    ),
    text,
)
values = st.recursive(
    atoms,
    lambda inner: st.one_of(
        st.lists(inner, max_size=10),
        st.lists(inner, max_size=4).map(tuple),
        st.dictionaries(keys, inner, max_size=6),
    ),
    max_leaves=25,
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


def as_json_data(value):
    """The data Nix's JSON output gives for a value: tuples are lists."""
    if isinstance(value, (list, tuple)):
        return [as_json_data(v) for v in value]
    if isinstance(value, dict):
        return {k: as_json_data(v) for k, v in value.items()}
    return value


# Values are checked in batches: one Nix process per example, not per value.
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(st.lists(st.tuples(values, options), min_size=10, max_size=40))
def test_nix_evaluates_written_text_to_the_same_data(batch):
    texts = [nb.dumps(value, **opts) for value, opts in batch]
    for (value, _), text, evaluated in zip(batch, texts, nix_eval_many(texts), strict=True):
        assert same_data(evaluated, as_json_data(value)), text
