"""Paths into a Nix document: sequences of attribute names and list indexes,
or text in Nix's own attribute-path syntax (``services.nginx.enable``,
``"dotted.name".x``, ``imports[0]``)."""

from __future__ import annotations

import re
from collections.abc import Sequence

from ._errors import index_beyond_64_bits, invalid_path, no_utf8_in_name

type Path = str | Sequence[str | int]

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_'-]*")
_INDEX = re.compile(r"\[\s*(-?[0-9]+)\s*\]")
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}
# The list indexes the module takes: 64 bits.
INDEX_RANGE = range(-(2**63), 2**63)


def to_segments(path: Path) -> tuple[str | int, ...]:
    """The segments of `path`. Raises NixEditError for text that is no path,
    TypeError for a path that is neither text nor a sequence (bytes among
    them) and for a segment that is neither str nor int, NixUnicodeEncodeError
    for a name with a lone surrogate and NixIndexOutOfRange for an index
    beyond 64 bits, which no list reaches."""
    # Bytes would pass for a sequence of indexes, one per byte.
    if isinstance(path, (bytes, bytearray, memoryview)) or not isinstance(path, Sequence):
        raise TypeError(f"a path is a str or a sequence of names and indexes, not {type(path).__name__}")
    segments = _parse(path) if isinstance(path, str) else tuple(path)
    for number, segment in enumerate(segments, 1):
        if isinstance(segment, bool) or not isinstance(segment, (str, int)):
            raise TypeError(f"a path segment must be a str or an int, not {type(segment).__name__}")
        if isinstance(segment, str):
            try:
                segment.encode()
            except UnicodeEncodeError as e:
                raise no_utf8_in_name(e, number) from None
        elif segment not in INDEX_RANGE:
            raise index_beyond_64_bits(path if isinstance(path, str) else repr(segments), segments)
    return segments


def _parse(text: str) -> tuple[str | int, ...]:
    segments: list[str | int] = []
    at = 0
    while at < len(text):
        if text.startswith("[", at):
            match = _INDEX.match(text, at)
            if match is None:
                raise invalid_path(text, at, "expected an index like [0]")
            segments.append(int(match.group(1)))
            at = match.end()
            continue
        if segments:
            if not text.startswith(".", at):
                raise invalid_path(text, at, "expected '.' or '['")
            at += 1
        if text.startswith('"', at):
            name, at = _quoted(text, at)
            segments.append(name)
            continue
        match = _NAME.match(text, at)
        if match is None:
            raise invalid_path(text, at, "expected a name")
        segments.append(match.group())
        at = match.end()
    return tuple(segments)


def _quoted(text: str, at: int) -> tuple[str, int]:
    """The name of the string that opens at `at`, unescaped as Nix does, and
    where it ends."""
    name: list[str] = []
    i = at + 1
    while i < len(text):
        c = text[i]
        if c == '"':
            return "".join(name), i + 1
        if c == "\\" and i + 1 < len(text):
            i += 1
            name.append(_ESCAPES.get(text[i], text[i]))
        elif c == "$" and text.startswith("${", i):
            raise invalid_path(text, i, "a name with an interpolation")
        else:
            name.append(c)
        i += 1
    raise invalid_path(text, at, "unterminated string")
