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
from ._errors import no_expression, no_utf8_in_text, not_utf8
from ._paths import Path, to_segments

type FilePath = str | bytes | os.PathLike[str] | os.PathLike[bytes]
type _NativeDocument = _native._Document


def _native_document(text: str | bytes | bytearray) -> _native._Document:
    """The module's document of `text`; UTF-8 errors say where they are."""
    if isinstance(text, (bytes, bytearray)):
        data = bytes(text)
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            raise not_utf8(data, e) from None
    try:
        return _native._Document(text)
    except TypeError:
        # The module takes no str without UTF-8: a lone surrogate, found here.
        try:
            text.encode()
        except UnicodeEncodeError as e:
            raise no_utf8_in_text(text, e) from None
        raise


class NixExpr:
    """A Nix expression given as text, written as it is: ``NixExpr("pkgs.git")``
    as a value of ``NixDocument.set`` or ``append``.

    The text is checked by parsing it alone: raises NixSyntaxError for text
    that does not parse, NixEditError when it holds no expression (empty, or
    comments only), NixUnicodeEncodeError for a lone surrogate and TypeError
    for anything but a str."""

    __slots__ = ("text",)

    def __init__(self, text: str) -> None:
        if not isinstance(text, str):
            raise TypeError(f"NixExpr takes a str, not {type(text).__name__}")
        try:
            _native_document(text).locate(())
        except _native.NixEditError as e:
            raise no_expression(text) from e
        self.text = text

    def __repr__(self) -> str:
        return f"NixExpr({self.text!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, NixExpr) and other.text == self.text

    def __hash__(self) -> int:
        return hash(self.text)


class NixDocument:
    """A Nix document open for editing: get one from ``parse(text)``, or from
    ``with edit(path) as doc:``, which writes the file back when it changed.

    ``get``, ``locate``, ``set``, ``delete`` and ``append`` take a path: a
    sequence of names and indexes (``("services", "nginx", "enable")``,
    ``["imports", 0]``), or text such as ``services.nginx.enable`` or
    ``imports[0]``; the empty path is the document's value. An edit changes
    only the bytes it must, and the text always parses.

    What every call may raise: NixEditError for an edit refused (and for
    path text that does not parse), NixPathNotFound (a KeyError) for a path
    that names nothing, NixIndexOutOfRange (also an IndexError) for a list
    index out of range, NixUnicodeEncodeError for a name with a lone
    surrogate, TypeError for a segment that is neither str nor int; for a
    value, the errors ``dumps`` raises. All but the last two are NixErrors;
    a refused call changes nothing."""

    __slots__ = ("_native",)
    _native: _NativeDocument

    def __init__(self, *args: object, **kwargs: object) -> None:
        raise TypeError("a NixDocument comes from parse(text) or edit(path)")

    @classmethod
    def _of(cls, native: _NativeDocument) -> NixDocument:
        document = object.__new__(cls)
        document._native = native
        return document

    @property
    def text(self) -> str:
        """The current text."""
        return self._native.text

    def __str__(self) -> str:
        return self._native.text

    def __repr__(self) -> str:
        return f"<NixDocument of {len(self._native.text)} characters>"

    def get(self, path: Path) -> Any:
        """The data at `path`, read as ``loads(..., strict=True)`` reads it:
        dicts, lists, str, int, float, bool, None. Raises NixNotDataError at
        a value outside the data subset (a call, a variable)."""
        return self._native.get(to_segments(path))

    def set(self, path: Path, value: Any, *, force: bool = False, create: bool = True) -> None:
        """Replace the value at `path` by `value` (data, or a ``NixExpr``), or
        add a binding for it where it belongs; with ``create=False`` a path
        that names nothing raises NixPathNotFound (a KeyError; for a list
        index NixIndexOutOfRange, an IndexError) and nothing is added.
        Data onto a set or a list written out changes only what differs:
        members equal as data keep their text and comments, changed ones
        are edited in place, removed ones deleted, new ones added, and in
        a list the longest run of equal elements stays.
        Refuses to replace a value that is not data (an interpolated string,
        a call) unless `force`, and a value other than a dict that several
        bindings define."""
        if isinstance(value, NixExpr):
            self._native.set_expression(to_segments(path), value.text, force, create)
        else:
            self._native.set(to_segments(path), value, force, create)

    def delete(self, path: Path) -> None:
        """Remove the binding, or the list element, at `path`, with a comment
        after it on its line. Refuses the document's value."""
        self._native.delete(to_segments(path))

    def append(self, path: Path, value: Any) -> None:
        """Add `value` (data, or a ``NixExpr``) at the end of the list at
        `path`; refuses anything but a list."""
        if isinstance(value, NixExpr):
            self._native.append_expression(to_segments(path), value.text)
        else:
            self._native.append(to_segments(path), value)

    def locate(self, path: Path) -> tuple[int, int, int, int]:
        """Where the value at `path` is: start line, start column, end line,
        end column (just after its last character), 1-based, in characters."""
        return self._native.locate(to_segments(path))


def parse(text: str | bytes | bytearray) -> NixDocument:
    """Open Nix text (str, or UTF-8 bytes) for editing and return its
    NixDocument. Raises NixSyntaxError as ``loads`` does, and
    NixUnicodeDecodeError or NixUnicodeEncodeError, saying where, for bytes
    that are not UTF-8 or a str with a lone surrogate."""
    return NixDocument._of(_native_document(text))


@contextlib.contextmanager
def edit(path: FilePath) -> Iterator[NixDocument]:
    """Open the Nix file at `path` (a str, bytes or os.PathLike, as ``open``
    takes) for editing: ``with edit(path) as doc: doc.set(...)``.

    On a normal exit the file is written back, if its text changed,
    atomically: a temporary file in the same folder, flushed to disk,
    renamed over the original, with the original's permission bits and,
    where the process may set them, its owner and group; a symbolic link is
    followed, not replaced; a hard link to the file keeps the old text. On
    an exception nothing is written. Raises what ``open`` and ``parse``
    raise."""
    with open(path, "rb") as f:
        original = f.read()
    document = parse(original)
    yield document
    text = document.text.encode()
    if text != original:
        write_atomically(path, text)


def write_atomically(path: FilePath, data: bytes) -> None:
    """Replace the file at `path` by `data`, so that a reader sees the old
    text or the new, never a part; the file keeps its permission bits, and
    its owner and group where the process may set them."""
    target = os.path.realpath(os.fsdecode(path))
    original = os.stat(target)
    folder = os.path.dirname(target)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        _keep_owner(temporary, original)
        # After the owner: changing it clears the set-user-ID and set-group-ID bits.
        os.chmod(temporary, stat.S_IMODE(original.st_mode))
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise


def _keep_owner(path: str, original: os.stat_result) -> None:
    """Gives `path` the owner and group of `original`, or the group alone
    (a member of it may set that), or leaves both as they are."""
    new = os.stat(path)
    if (new.st_uid, new.st_gid) == (original.st_uid, original.st_gid):
        return
    for uid in (original.st_uid, -1):
        with contextlib.suppress(PermissionError):
            os.chown(path, uid, original.st_gid)
            return
