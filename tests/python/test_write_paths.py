"""The two ways dumps writes: straight from the Python objects ("direct") and
through a Nix value ("value"). They must give the same text, or the same
error, for every value and option set, and real Nix must read the text back
as the same data."""

import math

import pytest
from checkout import nix_eval_many
from conftest import plain, same_data, writing_through
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from strategies import options, unwritable, values

from codec_vop.nix._cpp import nix_bindings as nb


def outcome(path, value, opts):
    """What dumps gives through `path`: ("text", text) or ("error", type, message)."""
    with writing_through(path):
        try:
            return ("text", nb.dumps(value, **opts))
        except Exception as e:  # the error itself is the outcome compared
            return ("error", type(e), str(e))


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(values(nix_literals_only=False), options)
def test_direct_and_value_writers_agree(value, opts):
    assert outcome("direct", value, opts) == outcome("value", value, opts)


# Values are checked in batches: one Nix process per example, not per value.
@pytest.mark.nix
@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(st.lists(st.tuples(values(nix_literals_only=True), options), min_size=10, max_size=40))
def test_nix_reads_the_direct_writers_text_as_the_same_data(batch):
    batch = [(value, opts) for value, opts in batch if not unwritable(value)]
    with writing_through("direct"):
        texts = [nb.dumps(value, **opts) for value, opts in batch]
    with writing_through("value"):
        assert texts == [nb.dumps(value, **opts) for value, opts in batch]
    for (value, _), text, evaluated in zip(batch, texts, nix_eval_many(texts), strict=True):
        assert same_data(evaluated, plain(value)), text


class Items(list):
    def __iter__(self):
        return iter(list(list.__iter__(self))[::-1])


class Plain(list):
    pass


class Text(str):
    pass


class Table(dict):
    pass


# What the direct writer reads itself, and what it leaves to the conversion,
# which decides the text or the error; either way the outcome is the value
# writer's.
SHAPES = [
    ("subclasses-it-reads", [Plain([1, (2,)]), Table(a=Text("x")), 1.5, True, None], {}),
    ("list-subclass-with-own-iteration", {"a": Items([1, 2])}, {}),
    ("bytes-key", {"a": 1, b"a": 2}, {}),
    ("str-subclass-key", {Text("k"): 1}, {}),
    ("int-beyond-64-bits-in-a-list", [1, 2**64], {}),
    ("unsupported-type", {"a": [{1}]}, {}),
    # More key objects than the writer's cache has slots, bare and quoted in
    # turn, each repeated: a slot that another key took over is decided anew.
    ("many-keys", [{f"k{i}" if i % 2 else f"k {i}": i for i in range(3000)}] * 2, {"sort_keys": True}),
]


@pytest.mark.parametrize("value, opts", [c[1:] for c in SHAPES], ids=[c[0] for c in SHAPES])
def test_automatic_writer_gives_the_value_writers_outcome(value, opts):
    assert outcome("auto", value, opts) == outcome("value", value, opts)


def deep_list(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


# A value with several faults shows the one the conversion meets first, in
# insertion order, before anything is written: the direct writer, which
# meets them in writing order, must not decide.
SEVERAL_FAULTS = [
    ("write-fault-before-a-type-fault", [math.nan, {1}], {}),
    ("nul-before-an-int-out-of-range", ["\0", 2**63], {}),
    ("sorted-first-member-faults-later", {"b": {1}, "a": 2**63}, {"sort_keys": True}),
    ("replaced-member-still-converted", {"a": {1}, b"a": 2}, {}),
    ("too-deep-after-an-inf", [math.inf, deep_list(1001)], {}),
]


@pytest.mark.parametrize("value, opts", [c[1:] for c in SEVERAL_FAULTS], ids=[c[0] for c in SEVERAL_FAULTS])
def test_error_of_a_value_with_several_faults(value, opts):
    expected = outcome("value", value, opts)
    assert expected[0] == "error"
    assert outcome("auto", value, opts) == expected
    assert outcome("direct", value, opts) != expected  # the direct writer alone would show another


RUN = "x" * 40  # longer than the 16-byte steps the str is made in

# The str is made at the width its widest character needs, by the writer's
# own conversion: each width at its bounds, around and between ASCII runs.
WIDTHS = [
    ("ascii", RUN),
    ("latin-1-widest", RUN + "\xff" + RUN),
    ("first-beyond-latin-1", "\xe9" + RUN + "\u0100"),
    ("16-bit-widest", RUN + "\uffff"),
    ("first-beyond-16-bits", "\u0100" + RUN + "\U00010000" + RUN),
    ("widest", "\U0010ffff" + "é" * 20),
    ("in-a-key", {RUN + "\u20ac": RUN + "\xe9"}),
]


@pytest.mark.parametrize("value", [c[1] for c in WIDTHS], ids=[c[0] for c in WIDTHS])
def test_str_is_made_at_its_widest_characters_width(value):
    # str equality tells a str of a wider form than its characters need from
    # one in the canonical form.
    text = nb.dumps(value)
    with writing_through("value"):
        assert text == nb.dumps(value)
    assert nb.loads(text) == value


def test_key_quoting_is_not_carried_over_from_an_earlier_call():
    # Fresh key objects, freed after each call, often reuse an address that
    # named another key in the call before.
    for i in range(200):
        bare, quoted = f"key{i}", f"key {i}"
        assert nb.dumps({bare: 1}) == f"{{\n  {bare} = 1;\n}}"
        assert nb.dumps({quoted: 1}) == f'{{\n  "{quoted}" = 1;\n}}'


def test_forced_direct_writer_gives_up_on_what_it_does_not_read():
    with writing_through("direct"), pytest.raises(nb._DirectWriteGaveUp):
        nb.dumps({b"k": 1})
    with pytest.raises(ValueError, match="write path must be"):
        nb._set_write_path("fast")


def test_dump_to_a_path_object_that_writes_on_its_own(tmp_path):
    # The text waits in the writer's buffer while the path is asked for; a
    # path object whose __fspath__ calls dumps reuses that buffer.
    target = tmp_path / "out.nix"

    class Busy:
        def __fspath__(self):
            nb.dumps({"other": ["x" * 1000]})
            return str(target)

    nb.dump({"a": 1}, Busy())
    assert target.read_text() == "{\n  a = 1;\n}"
