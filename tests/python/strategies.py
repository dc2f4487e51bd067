"""Hypothesis strategies for the values and options the writer accepts."""

import math
import sys

from hypothesis import strategies as st

KEYWORDS = ["if", "then", "else", "assert", "with", "let", "in", "rec", "inherit", "or", "true", "false", "null"]

# Pieces that stress the escaping; Nix has no NUL character, and the writer refuses one.
pieces = st.one_of(
    st.sampled_from(
        [
            "$",
            "{",
            "}",
            "${",
            "$${",
            "\\",
            '"',
            "\n",
            "\r",
            "\r\n",
            "\t",
            "''",
            "'",
            "\x01",
            "\x7f",
            "é",
            "→",
            "🙂",
            "  \n  x",
        ]
    ),
    st.characters(codec="utf-8", exclude_characters="\0"),
)
text = st.lists(pieces, max_size=8).map("".join)
keys = st.one_of(text, st.sampled_from(KEYWORDS), st.from_regex(r"\A[0-9a-z][a-z0-9_.'-]{0,4}\Z"), st.just(""))


def values(*, nix_literals_only):
    """Values of every supported type, nested, including those the writer
    refuses (see `unwritable`). With `nix_literals_only`, not -0.0, which Nix
    reads back as 0.0 (it negates by subtracting from 0)."""
    floats = st.floats(allow_subnormal=True)
    if nix_literals_only:
        floats = floats.filter(lambda f: f != 0 or math.copysign(1.0, f) > 0)
    atoms = st.one_of(st.none(), st.booleans(), st.integers(-(2**63), 2**63 - 1), floats, text)
    return st.recursive(
        atoms,
        lambda inner: st.one_of(
            st.lists(inner, max_size=10),
            st.lists(inner, max_size=4).map(tuple),
            st.dictionaries(keys, inner, max_size=6),
        ),
        max_leaves=25,
    )


def unwritable(value):
    """Whether `value` holds what the writer refuses with ValueError: a float
    that is not finite or is subnormal (Nix reads nan and inf as names, and a
    subnormal only from its exact digits, never from its shortest text), or
    the smallest 64-bit integer (Nix has no negative literals, and 2**63 is
    out of range)."""
    if isinstance(value, (list, tuple)):
        return any(unwritable(v) for v in value)
    if isinstance(value, dict):
        return any(unwritable(v) for v in value.values())
    if isinstance(value, float):
        return not math.isfinite(value) or (value != 0 and abs(value) < sys.float_info.min)
    return type(value) is int and value == -(2**63)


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
