"""Random edits of generated data and of real data files. After each, the
text outside the changed span is byte for byte the old text, and the new text
reads as the old data with exactly that change; real Nix reads the edited
real files as we do."""

import copy
import random

import pytest
from checkout import SHARED_DATA, nix_eval_many
from conftest import key_orders, plain, same_data
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from strategies import keys, unwritable, values

import codec_vop.nix as nix

DATA_FILES = sorted(SHARED_DATA.glob("*.nix"))
writable = values(nix_literals_only=True).filter(lambda v: not unwritable(v))


def paths_in(value, prefix=()):
    yield prefix
    children = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for key, child in children:
        yield from paths_in(child, (*prefix, key))


def at(value, path):
    for segment in path:
        value = value[segment]
    return value


def expected_after(data, method, path, value):
    """`data` after the edit, done on plain Python data."""
    data, value = copy.deepcopy(data), plain(value)
    if method == "append":
        at(data, path).append(value)
        return data
    if not path:
        return value
    parent = data
    for segment in path[:-1]:
        parent = parent.setdefault(segment, {}) if isinstance(parent, dict) else parent[segment]
    if method == "delete":
        del parent[path[-1]]
    else:
        parent[path[-1]] = value
    return data


def offset(text, line, column):
    lines = text.split("\n")
    return sum(len(line) + 1 for line in lines[: line - 1]) + column - 1


def span_of(document, path, whole_lines):
    """The characters of the value at `path`, or of the lines it stands on."""
    text = document.text
    start_line, start_column, end_line, end_column = document.locate(path)
    start, end = offset(text, start_line, start_column), offset(text, end_line, end_column)
    if whole_lines:
        start = text.rfind("\n", 0, start) + 1
        end = len(text) if text.find("\n", end) < 0 else text.find("\n", end) + 1
    return start, end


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
    assert key_orders(read) == key_orders(after)
    return after


def choose_edit(draw_index, draw_value, draw_key, data, deep):
    """An edit of `data`: set, delete or append at a path it has, or set at a
    path below a set it has; with `deep`, also two names below it, which
    writes a dotted binding. A set that only dotted bindings define cannot be
    set as a whole, and goes when its last member goes, so that edit comes
    last."""
    paths = list(paths_in(data))
    path = paths[draw_index(len(paths))]
    target = at(data, path)
    kinds = ["set"] + (["delete"] if path else []) + (["append"] if isinstance(target, list) else [])
    if isinstance(target, dict):
        kinds += ["add", "add-deep"] if deep else ["add"]
    kind = kinds[draw_index(len(kinds))]
    if kind == "add":
        return "set", (*path, draw_key()), draw_value()
    if kind == "add-deep":
        fresh = draw_key()
        while fresh in target:
            fresh += "_"
        return "set", (*path, fresh, draw_key()), draw_value()
    return kind, path, None if kind == "delete" else draw_value()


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
