"""Real Nix agrees with the writer: whatever dumps writes, Nix evaluates back to
the same data."""

import pytest
from checkout import nix_eval_many
from conftest import plain, same_data
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from strategies import options, unwritable, values

from codec_vop.nix._cpp import nix_bindings as nb

pytestmark = pytest.mark.nix


# Values are checked in batches: one Nix process per example, not per value.
@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(st.lists(st.tuples(values(nix_literals_only=True), options), min_size=10, max_size=40))
def test_nix_evaluates_written_text_to_the_same_data(batch):
    for value, opts in batch:
        if unwritable(value):
            with pytest.raises(ValueError, match="has no Nix literal"):
                nb.dumps(value, **opts)
    batch = [(value, opts) for value, opts in batch if not unwritable(value)]
    texts = [nb.dumps(value, **opts) for value, opts in batch]
    for (value, _), text, evaluated in zip(batch, texts, nix_eval_many(texts), strict=True):
        assert same_data(evaluated, plain(value)), text
