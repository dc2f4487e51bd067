"""Random edits of generated data and of real data files. After each, the
text outside the changed span is byte for byte the old text, and the new text
reads as the old data with exactly that change; real Nix reads the edited
real files as we do."""

import copy
import random

import pytest
from checkout import SHARED_DATA, nix_eval_many
from conftest import key_orders, plain, same_data
from edit_model import at, by_difference, choose_edit, expected_after, paths_in, span_of
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from strategies import keys, unwritable, values

import codec_vop.nix as nix

DATA_FILES = sorted(SHARED_DATA.glob("*.nix"))
writable = values(nix_literals_only=True).filter(lambda v: not unwritable(v))


def edit_and_check(document, method, path, value, data):
    """Applies one edit and checks the text around it and the data it leaves."""
    old, existing = document.text, set(paths_in(data))
    if method == "set" and path in existing:
        start, end = span_of(document, path, whole_lines=False)
    else:  # the lines of the set or list the edit changes
        container = path if method == "append" else path[:-1]
        while container not in existing:
            container = container[:-1]
        start, end = span_of(document, container, whole_lines=True)
    getattr(document, method)(path, *([] if method == "delete" else [value]))
    new = document.text
    assert new[:start] == old[:start]
    assert new[len(new) - (len(old) - end) :] == old[end:]
    after = expected_after(data, method, path, value)
    read = nix.loads(new)
    assert same_data(read, after), (old, method, path, value, new)
    if method == "set" and path in existing and by_difference(at(data, path), value):
        # The members kept keep their order (test_edit_difference.py), whatever the order given.
        after = expected_after(data, method, path, at(read, path))
    assert key_orders(read) == key_orders(after)
    return after


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    data=st.dictionaries(keys, writable, max_size=6),
    layout=st.fixed_dictionaries({"indent": st.sampled_from([2, 4]), "inline_lists": st.booleans()}),
    choices=st.data(),
)
def test_random_edits_of_generated_data(data, layout, choices):
    document, data = nix.parse(nix.dumps(data, **layout)), plain(data)
    for round in range(3):
        method, path, value = choose_edit(
            lambda n: choices.draw(st.integers(0, n - 1)),
            lambda: choices.draw(writable),
            lambda: choices.draw(keys),
            data,
            deep=round == 2,
        )
        if method == "delete" and len(path) == 0:
            continue
        data = edit_and_check(document, method, path, value, data)


SMALL_VALUES = ["x", "", 7, -3, 2.5, True, None, ["a", "b"], {"k": [1, {"q": "w"}]}, {}]


@pytest.mark.nix
@pytest.mark.parametrize("nix_file", DATA_FILES, ids=[p.stem for p in DATA_FILES])
def test_random_edits_of_real_files(nix_file):
    text = nix_file.read_text()
    assert str(nix.parse(text)) == text
    document, data = nix.parse(text), nix.loads(text)
    rng = random.Random(nix_file.name)
    for round in range(25):
        method, path, value = choose_edit(
            lambda n: rng.randrange(n),
            lambda: copy.deepcopy(rng.choice(SMALL_VALUES)),
            lambda: rng.choice(["new", "a.b", "x y", "rec"]),
            data,
            deep=round == 24,
        )
        if method == "delete" and not path:
            continue
        data = edit_and_check(document, method, path, value, data)
    assert nix_eval_many([document.text]) == [nix.loads(document.text)]
