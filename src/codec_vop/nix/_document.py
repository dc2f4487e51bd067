"""Editing Nix files in place: every byte an edit does not touch stays as it
was, comments and layout included."""

from __future__ import annotations

import contextlib
import operator
import os
import stat
import tempfile
from collections.abc import Callable, Iterator
from typing import Any

from ._cpp import nix_bindings as _native
from ._errors import no_expression, no_utf8_in_argument, no_utf8_in_text, not_utf8
from ._paths import INDEX_RANGE, Path, to_segments

type FilePath = str | bytes | os.PathLike[str] | os.PathLike[bytes]
type _NativeDocument = _native._Document


def _checked_name(name: object, what: str) -> str:
    """`name`, a str to write as an attribute name; TypeError for anything
    else, NixUnicodeEncodeError for a lone surrogate."""
    if not isinstance(name, str):
        raise TypeError(f"{what} must be a str, not {type(name).__name__}")
    try:
        name.encode()
    except UnicodeEncodeError as e:
        raise no_utf8_in_argument(e, what) from None
    return name


def _native_document(text: str | bytes | bytearray) -> _native._Document:
    """The module's document of `text`; UTF-8 errors say where they are."""
    if isinstance(text, (bytes, bytearray)):
        data = bytes(text)
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            raise not_utf8(data, e) from None
    return _of_utf8_text(_native._Document, text)


def _of_utf8_text[T](call: Callable[[str], T], text: str) -> T:
    """`call(text)`, where the module refuses a str that has no UTF-8 form
    with a TypeError: for a lone surrogate, NixUnicodeEncodeError saying
    where it is instead."""
    try:
        return call(text)
    except TypeError:
        try:
            text.encode()
        except UnicodeEncodeError as e:
            raise no_utf8_in_text(text, e) from None
        raise


class NixExpr:
    """A Nix expression given as text, written as it is: ``NixExpr("pkgs.git")``
    wherever data may stand in a value given to ``NixDocument.set`` or
    ``append``, to ``dumps`` or ``dump``: the whole value, a member of a dict,
    an element of a list, at any depth. In a list it is parenthesised where
    it would not be one element (``[ (f x) ]``); a final ``#`` comment goes
    after the binding's ``;``, and a line break after it.
    ``NixDocument.get(path, code=True)`` gives one for each value outside
    the data subset.

    The text is checked by parsing it alone: raises NixSyntaxError for text
    that does not parse, NixEditError when it holds no expression (empty, or
    comments only), NixUnicodeEncodeError for a lone surrogate and TypeError
    for anything but a str. Immutable; equal when the texts are."""

    __slots__ = ("_facts", "text")
    text: str
    # What writing the text needs to know of it, found when it was parsed:
    # (body_end, trailer_start, list_element), offsets in its UTF-8 bytes.
    _facts: tuple[int, int, bool]

    def __init__(self, text: str) -> None:
        if not isinstance(text, str):
            raise TypeError(f"NixExpr takes a str, not {type(text).__name__}")
        facts = _of_utf8_text(_native._expression_facts, text)
        if facts is None:
            raise no_expression(text)
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "_facts", facts)

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("a NixExpr cannot be changed")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("a NixExpr cannot be changed")

    def __repr__(self) -> str:
        return f"NixExpr({self.text!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, NixExpr) and other.text == self.text

    def __hash__(self) -> int:
        return hash(self.text)

    def __reduce__(self) -> tuple[type[NixExpr], tuple[str]]:
        return NixExpr, (self.text,)


_native._register_expression_class(NixExpr)


class NixDocument:
    """A Nix document open for editing: get one from ``parse(text)``, or from
    ``with edit(path) as doc:``, which writes the file back when it changed.

    ``get``, ``keys``, ``contains``, ``locate``, ``set``, ``delete``,
    ``append``, ``insert`` and ``rename`` take a path: a sequence of names
    and indexes (``("services", "nginx", "enable")``, ``["imports", 0]``),
    or text such as ``services.nginx.enable`` or ``imports[0]``; the empty
    path is the document's value. An edit changes only the bytes it must,
    and the text always parses.

    As a mapping: ``doc[path]``, ``doc[path] = value`` and ``del doc[path]``
    are ``get``, ``set`` and ``delete``; ``path in doc`` is ``contains``;
    ``iter(doc)`` and ``len(doc)`` go over ``doc.keys()``, the names of the
    document's value.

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

    def get(self, path: Path, *, code: bool = False) -> Any:
        """The data at `path`, read as ``loads(..., strict=True)`` reads it:
        dicts, lists, str, int, float, bool, None. Raises NixNotDataError at
        a value outside the data subset (a call, a variable), unless `code`:
        then each such value comes back as a ``NixExpr`` of its text, at any
        depth (a whole set where one cannot be built without evaluating it:
        ``rec``, ``inherit``, a name like ``${x}``), so that
        ``set(path, get(path, code=True))`` writes back the same text."""
        return self._native.get(to_segments(path), code)

    def keys(self, path: Path = ()) -> list[str]:
        """The names the attribute set at `path` defines, each once, in the
        order they first appear in the text: its bindings (the first name of
        a dotted one: ``services`` for ``services.nginx.enable = true;``),
        the names its ``inherit`` statements take, the names of every binding a set
        spread over several defines, and for ``l // r`` those of ``l``, then
        the new ones of ``r``. Names are followed as ``get`` follows them.
        Raises NixPathNotFound for a path that names nothing, NixEditError
        for a value that is no set (a list, a scalar) and where the names
        cannot be known: a name that needs evaluation (``${x} = 1;``), a
        value that cannot be followed (a call, a variable from outside)."""
        return self._native.keys(to_segments(path))

    def contains(self, path: Path) -> bool:
        """Whether `path` names something, data or not: True where ``get``
        finds a value (even one outside the data subset, where it raises
        NixNotDataError), False where it raises NixPathNotFound or
        NixIndexOutOfRange. Where the path cannot be followed (through a
        call, a variable from outside, into a scalar) raises the
        NixEditError ``get`` raises rather than guess."""
        return self._native.contains(to_segments(path))

    def __contains__(self, path: Path) -> bool:
        """``path in doc``: ``doc.contains(path)``."""
        return self.contains(path)

    def __iter__(self) -> Iterator[str]:
        """The names of the document's value: ``iter(doc.keys())``."""
        return iter(self.keys())

    def __len__(self) -> int:
        """How many names the document's value defines: ``len(doc.keys())``."""
        return len(self.keys())

    def __getitem__(self, path: Path) -> Any:
        """``doc[path]``: ``get(path, code=True)``; a missing path raises
        NixPathNotFound, a KeyError."""
        return self.get(path, code=True)

    def __setitem__(self, path: Path, value: Any) -> None:
        """``doc[path] = value``: ``set(path, value)``."""
        self.set(path, value)

    def __delitem__(self, path: Path) -> None:
        """``del doc[path]``: ``delete(path)``."""
        self.delete(path)

    def set(
        self,
        path: Path,
        value: Any,
        *,
        force: bool = False,
        create: bool = True,
        before: str | None = None,
        after: str | None = None,
    ) -> None:
        """Replace the value at `path` by `value` (data, where a ``NixExpr``
        may stand at any depth or as the whole value), or add a binding for
        it where it belongs; with ``create=False`` a path that names nothing
        raises NixPathNotFound (a KeyError; for a list index
        NixIndexOutOfRange, an IndexError) and nothing is added. Refuses to
        replace a value that is not data (an interpolated string, a call)
        unless `force`, a value other than a dict that several bindings
        define, and a value holding an expression that uses a variable
        nothing binds there.

        Data onto a set or a list written out changes only what differs:
        members equal as data keep their text and comments, changed ones
        are edited in place, removed ones deleted, new ones added, and in a
        list the longest run of equal elements stays.

        `before` or `after` (at most one; TypeError for both) names a sibling:
        a name of the set where the path's first new name goes (for
        ``services.nginx.enable`` where only ``services`` exists, a name of
        ``services``). The new binding is placed just before the first
        binding that defines the sibling, or just after the last (an
        ``inherit`` that takes it, a dotted binding of one of its members).
        They are ignored when the path names something already. A sibling
        that the set the binding is written into does not define raises
        NixEditError, naming that set's place, and nothing is added."""
        segments = to_segments(path)
        if before is not None and after is not None:
            raise TypeError("set takes before or after, not both")
        before = None if before is None else _checked_name(before, "before")
        after = None if after is None else _checked_name(after, "after")
        self._native.set(segments, value, force, create, before, after)

    def delete(self, path: Path) -> None:
        """Remove the binding, or the list element, at `path`, with a comment
        after it on its line. Refuses the document's value."""
        self._native.delete(to_segments(path))

    def append(self, path: Path, value: Any) -> None:
        """Add `value` (as ``set`` takes it) at the end of the list at
        `path`; refuses anything but a list."""
        self._native.append(to_segments(path), value)

    def insert(self, path: Path, index: int, value: Any) -> None:
        """Insert `value` (as ``set`` takes it) into the list at `path` so
        that it stands at `index`, as ``list.insert`` does: a negative index
        counts from the end, and an index beyond either end inserts at that
        end. The element is laid out as the list's others are (on their
        line in a list written on one line, on a line of its own otherwise);
        a comment after an element on its line stays with it, and comment
        lines right above the first element stay above that element, below
        the new one. Refuses anything but a list."""
        segments = to_segments(path)
        # Every index beyond a list's ends inserts at that end, so any int can be
        # brought within the indexes the module takes.
        at = min(max(operator.index(index), INDEX_RANGE.start), INDEX_RANGE.stop - 1)
        self._native.insert(segments, at, value)

    def rename(self, path: Path, name: str) -> None:
        """Give the binding at `path` the last name `name`, in every binding
        that defines it (``a.b = 1; a.c = 2;`` renames ``a`` in both; for
        ``x.y.z = 1;``, renaming ``x.y`` changes only the ``y``), quoted as
        ``dumps`` quotes names. Afterwards the new path names the old value
        and the old path names nothing.

        Refuses (NixEditError, naming the place): the document's value and a
        list element, which have no name; a name an ``inherit`` takes (naming
        the ``inherit``) and a function's formal; a name the set defines
        already, or may (a name that needs evaluation); a binding of a
        ``let`` or a ``rec`` set that a variable uses, a binding inside the
        value of one that a variable uses (the use may reach the old name),
        and a binding of a ``let`` or a ``rec`` set whose new name a variable
        inside it already uses for something else (it would be captured).
        Only names in the text are seen: a selection through a function's
        argument (``finalAttrs.version``) is not."""
        self._native.rename(to_segments(path), _checked_name(name, "the new name"))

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
