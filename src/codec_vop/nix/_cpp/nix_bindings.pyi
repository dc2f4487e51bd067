"""Fast Nix data reader and writer implemented in C++"""

import os
from typing import Any

type _Path = str | bytes | bytearray | os.PathLike[str] | os.PathLike[bytes]

class NixSyntaxError(RuntimeError, ValueError):
    """Text that is not Nix; where the first error is."""

    msg: str
    lineno: int
    colno: int
    pos: int

class NixNotDataError(ValueError):
    """Strict reading met a construct outside the data subset; where it starts."""

    msg: str
    lineno: int
    colno: int
    pos: int

def loads(source: str | bytes | bytearray, *, strict: bool = False) -> Any:
    """Parse a Nix string and return a Python dict."""

def load(filepath: _Path, *, strict: bool = False) -> Any:
    """Parse a Nix file and return a Python dict."""

def dumps(
    obj: object,
    indent: int = 2,
    sort_keys: bool = False,
    inline_lists: bool = True,
    inline_arrays: bool = True,
    max_inline: int = 8,
) -> str:
    """Serialize a Python dict to a Nix string."""

def dump(
    obj: object,
    filepath: _Path,
    indent: int = 2,
    sort_keys: bool = False,
    inline_lists: bool = True,
    inline_arrays: bool = True,
    max_inline: int = 8,
) -> None:
    """Serialize a Python dict and write to a Nix file."""

def _first_comment(source: str | bytes | bytearray) -> tuple[int, int] | None:
    """Where the first comment of a Nix text is, as (line, column), or None."""

# What the reader expects of the grammar library, and where the build put it.
_GRAMMAR_KINDS: tuple[str, ...]
_GRAMMAR_FIELDS: tuple[str, ...]
_GRAMMAR_BAKED_PATH: str

class NixEditError(ValueError):
    """An edit refused: why, and where what stands in the way is."""

    path: tuple[str | int, ...]
    lineno: int | None
    colno: int | None

type _Segments = tuple[str | int, ...]

class _Document:
    """A Nix document open for editing; paths are tuples of names and indexes."""

    def __init__(self, text: str | bytes | bytearray) -> None: ...
    @property
    def text(self) -> str: ...
    def locate(self, path: _Segments) -> tuple[int, int, int, int]: ...
    def get(self, path: _Segments) -> Any: ...
    def set(self, path: _Segments, value: object, force: bool, create: bool) -> None: ...
    def set_expression(self, path: _Segments, expression: str, force: bool, create: bool) -> None: ...
    def delete(self, path: _Segments) -> None: ...
    def append(self, path: _Segments, value: object) -> None: ...
    def append_expression(self, path: _Segments, expression: str) -> None: ...
