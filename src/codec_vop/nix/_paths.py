"""Paths into a Nix document: tuples of attribute names and list indexes,
or text in Nix's own attribute-path syntax (``services.nginx.enable``,
``"dotted.name".x``, ``imports[0]``)."""

from __future__ import annotations

import re

type Path = str | tuple[str | int, ...] | list[str | int]

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_'-]*")
_INDEX = re.compile(r"\[\s*(-?[0-9]+)\s*\]")
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}


def to_segments(path: Path) -> tuple[str | int, ...]:
    """The segments of `path`; raises ValueError for text that is no path
    and TypeError for a segment that is neither str nor int."""
    if isinstance(path, str):
        return _parse(path)
    segments = tuple(path)
    for segment in segments:
        if isinstance(segment, bool) or not isinstance(segment, (str, int)):
            raise TypeError(f"a path segment must be a str or an int, not {type(segment).__name__}")
    return segments


def _parse(text: str) -> tuple[str | int, ...]:
    segments: list[str | int] = []
    at = 0
    while at < len(text):
        if text.startswith("[", at):
            match = _INDEX.match(text, at)
            if match is None:
                raise ValueError(f"invalid path {text!r}: expected an index like [0] at {at}")
            segments.append(int(match.group(1)))
            at = match.end()
            continue
        if segments:
            if not text.startswith(".", at):
                raise ValueError(f"invalid path {text!r}: expected '.' or '[' at {at}")
            at += 1
        if text.startswith('"', at):
            name, at = _quoted(text, at)
            segments.append(name)
            continue
        match = _NAME.match(text, at)
        if match is None:
            raise ValueError(f"invalid path {text!r}: expected a name at {at}")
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
            raise ValueError(f"invalid path {text!r}: a name with an interpolation at {i}")
        else:
            name.append(c)
        i += 1
    raise ValueError(f"invalid path {text!r}: unterminated string at {at}")
