"""The Python objects the direct path builds against those the tree-sitter
path builds, on generated documents and the real data files, in strict and
lenient reading: the same objects (types, float bits, key order, str
contents) where the direct path reads, and the same value or the same error,
message and position where `loads` decides by itself."""

import gc
import re

import pytest
from checkout import SHARED_DATA
from conftest import key_orders, reading_through, same_data
from hypothesis import given, settings
from hypothesis import strategies as st
from strategies import KEYWORDS, keys, options, text, unwritable, values

from codec_vop.nix._cpp import nix_bindings as nb


def reading(path, source, strict):
    """What `path` makes of `source`: ("value", objects), ("gave up",) for a
    forced direct path that gave up, or the error's type, text and place."""
    try:
        with reading_through(path):
            return ("value", nb.loads(source, strict=strict))
    except nb._DirectPathGaveUp:
        return ("gave up",)
    except Exception as error:  # noqa: BLE001 - the error is the reading
        place = tuple(getattr(error, name, None) for name in ("lineno", "colno", "offset", "pos", "start"))
        return ("error", type(error), str(error), place)


def same_reading(a, b):
    # A str made at the wrong width compares unequal to its canonical twin,
    # so equality also checks each str's width.
    if a[0] != b[0]:
        return False
    if a[0] != "value":
        return a == b
    return same_data(a[1], b[1]) and key_orders(a[1]) == key_orders(b[1])


def assert_paths_agree(source):
    """In both readings: `loads` reads or fails exactly as the tree path,
    and the direct path, where it reads, builds the same objects."""
    for strict in (False, True):
        tree = reading("tree", source, strict)
        assert same_reading(reading("auto", source, strict), tree), (source, strict)
        direct = reading("direct", source, strict)
        assert direct == ("gave up",) or same_reading(direct, tree), (source, strict)


NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_'-]*")
GAPS = [" ", "  ", "\n", "\n        ", "\t", "\r\n", "# note é\n", "/* c */", " /**/ "]


def name(key):
    """`key` as an attribute name: bare where Nix takes it so, else quoted."""
    if NAME.fullmatch(key) and key not in KEYWORDS[:9]:
        return key
    return nb.dumps(key)


@st.composite
def set_texts(draw, depth=0):
    """A set written binding by binding, with dotted paths, repeated names,
    sets bound twice and gaps of every kind, for the merges to work on; now
    and then a path runs through a scalar."""
    gap = st.sampled_from(GAPS)
    parts = ["{"]
    for _ in range(draw(st.integers(0, 5))):
        path = draw(st.lists(st.sampled_from(["a", "b", "or", "x.y", "é", "true", ""]) | keys, min_size=1, max_size=3))
        if depth < 3 and draw(st.booleans()):
            value = draw(set_texts(depth + 1))
        else:
            value = nb.dumps(draw(values(nix_literals_only=True).filter(lambda v: not unwritable(v))))
        parts += [draw(gap), ".".join(name(k) for k in path), draw(gap), "=", draw(gap), value, ";"]
    parts += [draw(gap), "}"]
    return "".join(parts)


@settings(max_examples=400, deadline=None)
@given(values(nix_literals_only=True).filter(lambda v: not unwritable(v)), options)
def test_written_values_read_alike_through_both_paths(value, writer_options):
    assert_paths_agree(nb.dumps(value, **writer_options))


@settings(max_examples=400, deadline=None)
@given(set_texts())
def test_sets_built_binding_by_binding_read_alike_through_both_paths(source):
    assert_paths_agree(source)


@settings(max_examples=300, deadline=None)
@given(set_texts(), st.integers(0, 10_000), st.sampled_from(["", "x", ";", "}", "${a}", "\x00", "\xff", " 1"]))
def test_damaged_documents_fail_alike_through_both_paths(source, cut, junk):
    # A cut and a piece of junk make syntax errors, errors of strict reading
    # and readings that only the tree path has, each at its own place.
    cut %= len(source) + 1
    assert_paths_agree(source[:cut] + junk + source[cut:])


@settings(max_examples=200, deadline=None)
@given(st.lists(text, max_size=6))
def test_strings_of_every_width_read_alike_through_both_paths(strings):
    quoted = nb.dumps(strings)
    indented = "[ " + " ".join("''\n  " + s.replace("''", "'''").replace("${", "''${") + "\n''" for s in strings) + " ]"
    assert_paths_agree(quoted)
    assert_paths_agree(indented)


@pytest.mark.parametrize("path", sorted(SHARED_DATA.glob("*.nix")), ids=lambda p: p.stem)
def test_real_data_files_read_alike_through_both_paths(path):
    source = path.read_bytes()
    assert_paths_agree(source)
    # Cut short, each fails through the tree path alone, at the same place.
    for cut in (len(source) // 3, len(source) - 2):
        assert_paths_agree(source[:cut])


def test_repeated_reads_share_names_but_build_fresh_objects():
    # The key cache hands out the same strs across calls; the containers
    # built around them must still be new each time.
    first, second = nb.loads("{ a = { b = [ 1 ]; }; }"), nb.loads("{ a = { b = [ 1 ]; }; }")
    assert first == second and first is not second and first["a"] is not second["a"]
    first["a"]["b"].append(2)
    assert second == {"a": {"b": [1]}}


def test_a_large_str_the_direct_path_gives_up_on_late_reads_as_through_the_tree():
    # The direct path gives the pages of a str's UTF-8 copy back as it reads;
    # giving up near the end, it must hand the tree path the whole text again,
    # not pages that now read as zeros.
    body = nb.dumps({f"k{i}": f"é{i}" * 20 for i in range(30_000)})
    assert len(body.encode()) > 3 << 20
    source = body[: body.rindex("}")] + "z = a; }"
    assert_paths_agree(source)
    assert reading("auto", source, False)[1]["k29999"] == "é29999" * 20


def test_giving_up_leaves_no_objects_behind():
    # The dicts and lists the direct path built before it gave up (here at
    # the name `a`) must be freed, not left referenced by its stacks.
    source = '{ a = [ { b = 1; } [ 2 ] ]; c.d = { e = "x"; }; f = a; }'
    with reading_through("direct"), pytest.raises(nb._DirectPathGaveUp):
        nb.loads(source)
    nb.loads(source)
    gc.collect()
    before = len(gc.get_objects())
    for _ in range(100):
        nb.loads(source)
    gc.collect()
    assert len(gc.get_objects()) - before < 10
