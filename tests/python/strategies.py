"""Hypothesis strategies for the values and options the writer accepts."""

import math

from hypothesis import strategies as st

KEYWORDS = ["if", "then", "else", "assert", "with", "let", "in", "rec", "inherit", "or", "true", "false", "null"]

# Pieces that stress the escaping; Nix has no NUL character, and the writer refuses one.
pieces = st.one_of(
    st.sampled_from(["$", "{", "}", "${", "$${", "\\", '"', "\n", "\r", "\r\n", "\t", "''", "'", "\x01", "\x7f",
                     "é", "→", "🙂", "  \n  x"]),
    st.characters(codec="utf-8", exclude_characters="\0"),
)
text = st.lists(pieces, max_size=8).map("".join)
keys = st.one_of(text, st.sampled_from(KEYWORDS), st.from_regex(r"\A[0-9a-z][a-z0-9_.'-]{0,4}\Z"), st.just(""))


def values(*, nix_literals_only):
    """Values of every supported type, nested. With `nix_literals_only`, only
    those real Nix can read back from our text: not the smallest int64 (Nix
    reads it as the negation of an integer one too large) and not -0.0 (Nix
    negates by subtracting from 0)."""
    smallest = -(2**63) + 1 if nix_literals_only else -(2**63)
    floats = st.floats(allow_nan=False, allow_infinity=False, allow_subnormal=False)  # Nix refuses subnormals
    if nix_literals_only:
        floats = floats.filter(lambda f: f != 0 or math.copysign(1.0, f) > 0)
    atoms = st.one_of(st.none(), st.booleans(), st.integers(smallest, 2**63 - 1), floats, text)
    return st.recursive(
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
