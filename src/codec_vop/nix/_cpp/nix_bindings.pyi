"""Fast Nix data reader and writer implemented in C++"""

import os
from typing import Any

type _Path = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]

class NixError(ValueError):
    """What this module refuses: text that is not Nix or not data, a number
    or string Nix cannot hold, an edit, a path that names nothing. `msg` is
    the message without its place; `lineno`, `colno` (1-based, characters)
    and `pos` (0-based, bytes) say where in the text, or are None."""

    msg: str | None
    lineno: int | None
    colno: int | None
    pos: int | None

class NixSyntaxError(NixError, RuntimeError):
    """Text that is not Nix; where the first error is."""

    msg: str
    lineno: int
    colno: int
    pos: int

class NixNotDataError(NixError):
    """Strict reading met a construct outside the data subset; where it starts."""

    msg: str
    lineno: int
    colno: int
    pos: int

class NixNumberError(NixError, OverflowError):
    """A number literal Nix refuses: an integer outside 64 bits, a float out
    of range; where it is."""

    msg: str
    lineno: int
    colno: int
    pos: int

class NixMergeError(NixError, RuntimeError):
    """A dotted binding through a value that is not a set; where it is."""

    msg: str
    lineno: int
    colno: int
    pos: int

class NixUnicodeDecodeError(NixError, UnicodeDecodeError):
    """A string that is not UTF-8; where it is, when known."""

class NixUnicodeEncodeError(NixError, UnicodeEncodeError):
    """Text that has no UTF-8 (a lone surrogate); where it is."""

class NixNestingError(NixError, RecursionError):
    """A value nested deeper than the codec follows, in text or in data."""

class NixEditError(NixError):
    """An edit refused: why, and where what stands in the way is. `path` is
    the path edited (its text, when the text is no path)."""

    path: tuple[str | int, ...] | str | None

class NixPathNotFound(NixError, KeyError):
    """A path that names nothing in the document."""

    path: tuple[str | int, ...] | None

class NixIndexOutOfRange(NixPathNotFound, IndexError):
    """A path whose list index is out of range."""

def loads(source: str | bytes | bytearray, *, strict: bool = False) -> Any:
    """Read Nix text and return the value it holds: a dict, list, str, int,
    float, bool or None. Raises NixSyntaxError for text that is not Nix,
    NixNotDataError (with `strict`) for a construct outside the data subset,
    other NixErrors for a number or string Nix cannot hold."""

def load(filepath: _Path, *, strict: bool = False) -> Any:
    """Read the Nix file at a path and return its value, as `loads` does."""

def dumps(
    obj: object,
    indent: int = 2,
    sort_keys: bool = False,
    inline_lists: bool = True,
    inline_arrays: bool = True,
    max_inline: int = 8,
) -> str:
    """Write a value (dict, list, tuple, str, int, float, bool, None, and
    NixExpr anywhere inside it or as the whole) as Nix text, which reads
    back to it; a NixExpr's text is written as it is, in parentheses where a
    list needs them. Raises TypeError for any other type, ValueError for
    what Nix has no text for, RecursionError for nesting deeper than 1000
    levels."""

def dump(
    obj: object,
    filepath: _Path,
    indent: int = 2,
    sort_keys: bool = False,
    inline_lists: bool = True,
    inline_arrays: bool = True,
    max_inline: int = 8,
) -> None:
    """Write a value as `dumps` does into the file at a path."""

def _expression_facts(text: str) -> tuple[int, int, bool] | None:
    """What writing a NixExpr's text needs to know of it: (body_end,
    trailer_start, list_element), offsets in its UTF-8 bytes; None for text
    without an expression. Raises NixSyntaxError for text that is not Nix."""

def _register_expression_class(cls: type) -> None:
    """The package's NixExpr class, written and read as expressions inside values."""

def _first_comment(source: str | bytes | bytearray) -> tuple[int, int] | None:
    """Where the first comment of a Nix text is, as (line, column), or None."""

# What the reader expects of the grammar library, and where the build put it.
_GRAMMAR_KINDS: tuple[str, ...]
_GRAMMAR_FIELDS: tuple[str, ...]
_GRAMMAR_BAKED_PATH: str

type _Segments = tuple[str | int, ...]

class _Document:
    """A Nix document open for editing; paths are tuples of names and indexes."""

    def __init__(self, text: str | bytes | bytearray) -> None: ...
    @property
    def text(self) -> str: ...
    def locate(self, path: _Segments) -> tuple[int, int, int, int]: ...
    def get(self, path: _Segments, code: bool) -> Any: ...
    def keys(self, path: _Segments) -> list[str]: ...
    def contains(self, path: _Segments) -> bool: ...
    def set(
        self,
        path: _Segments,
        value: object,
        force: bool,
        create: bool,
        before: str | None = None,
        after: str | None = None,
    ) -> None: ...
    def delete(self, path: _Segments) -> None: ...
    def append(self, path: _Segments, value: object) -> None: ...
    def insert(self, path: _Segments, index: int, value: object) -> None: ...
    def rename(self, path: _Segments, name: str) -> None: ...
