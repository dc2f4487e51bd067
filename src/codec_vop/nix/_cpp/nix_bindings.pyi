"""Fast Nix data reader and writer implemented in C++"""

from typing import Any

class NixSyntaxError(RuntimeError, ValueError):
    """Text that is not Nix; where the first error is."""

    msg: str
    lineno: int
    colno: int
    pos: int

def loads(source: str | bytes | bytearray) -> Any:
    """Parse a Nix string and return a Python dict."""

def load(filepath: str | bytes | bytearray) -> Any:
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
    filepath: str | bytes | bytearray,
    indent: int = 2,
    sort_keys: bool = False,
    inline_lists: bool = True,
    inline_arrays: bool = True,
    max_inline: int = 8,
) -> None:
    """Serialize a Python dict and write to a Nix file."""
