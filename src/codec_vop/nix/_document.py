"""Editing Nix files in place: every byte an edit does not touch stays as it
was, comments and layout included."""

from __future__ import annotations

import contextlib
import os
import stat
import tempfile
from collections.abc import Iterator
from typing import Any

from ._cpp import nix_bindings as _native
from ._paths import Path, to_segments


class NixExpr:
    """A Nix expression given as text, to be written as it is; checked by
    parsing it alone (raises NixSyntaxError, or ValueError when it holds no
    expression)."""

    __slots__ = ("text",)

    def __init__(self, text: str) -> None:
        if not isinstance(text, str):
            raise TypeError(f"NixExpr takes a str, not {type(text).__name__}")
        try:
            _native._Document(text).locate(())
        except _native.NixEditError:
            raise ValueError(f"{text!r} holds no Nix expression") from None
        self.text = text

    def __repr__(self) -> str:
        return f"NixExpr({self.text!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, NixExpr) and other.text == self.text

    def __hash__(self) -> int:
        return hash(self.text)


class NixDocument:
    """A Nix document open for editing. Paths are tuples of names and
    indexes, or text such as ``services.nginx.enable`` or ``imports[0]``;
    the empty path is the document's value."""

    __slots__ = ("_native",)

    def __init__(self, native: _native._Document) -> None:
        self._native = native

    @property
    def text(self) -> str:
        """The current text."""
        return self._native.text

    def __str__(self) -> str:
        return self._native.text

    def __repr__(self) -> str:
        return f"<NixDocument of {len(self._native.text)} characters>"

    def get(self, path: Path) -> Any:
        """The data at `path`, read as ``loads(..., strict=True)`` reads it."""
        return self._native.get(to_segments(path))

    def set(self, path: Path, value: Any, *, force: bool = False, create: bool = True) -> None:
        """Replace the value at `path`, or add a binding for it; with
        ``create=False`` a path that names nothing raises KeyError
        (IndexError for a list index) and nothing is added."""
        if isinstance(value, NixExpr):
            self._native.set_expression(to_segments(path), value.text, force, create)
        else:
            self._native.set(to_segments(path), value, force, create)

    def delete(self, path: Path) -> None:
        """Remove the binding, or the list element, at `path`."""
        self._native.delete(to_segments(path))

    def append(self, path: Path, value: Any) -> None:
        """Add `value` at the end of the list at `path`."""
        if isinstance(value, NixExpr):
            self._native.append_expression(to_segments(path), value.text)
        else:
            self._native.append(to_segments(path), value)

    def locate(self, path: Path) -> tuple[int, int, int, int]:
        """Where the value at `path` is: start line, start column, end line,
        end column (just after its last character), 1-based, in characters."""
        return self._native.locate(to_segments(path))


def parse(text: str | bytes) -> NixDocument:
    """Open Nix text for editing; raises NixSyntaxError as ``loads`` does."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8")
    return NixDocument(_native._Document(text))


@contextlib.contextmanager
def edit(path: str | os.PathLike[str]) -> Iterator[NixDocument]:
    """Open the Nix file at `path` for editing. On a normal exit the file is
    written back, if its text changed, atomically: a temporary file in the
    same folder, flushed to disk, renamed over the original, with the
    original's permission bits; a symbolic link is followed, not replaced.
    On an exception nothing is written."""
    with open(path, "rb") as f:
        original = f.read()
    document = parse(original)
    yield document
    text = document.text.encode()
    if text != original:
        write_atomically(path, text)


def write_atomically(path: str | os.PathLike[str], data: bytes) -> None:
    """Replace the file at `path` by `data`, so that a reader sees the old
    text or the new, never a part; the file keeps its permission bits."""
    target = os.path.realpath(path)
    mode = stat.S_IMODE(os.stat(target).st_mode)
    folder = os.path.dirname(target)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise
