"""Read and write the data subset of the Nix language.

The same shape as json: ``loads``/``dumps`` for text, ``load``/``dump`` for
files, which may be paths (str, bytes, os.PathLike) or open file objects.
Reading is lenient: what is not data (a name, a function, an interpolation)
reads as None; ``strict=True`` raises ``NixNotDataError`` there instead.

``parse`` and ``edit`` open a document for editing in place: ``get``,
``keys``, ``set``, ``delete``, ``append``, ``insert`` and ``rename`` by path
(also as a mapping: ``doc[path]``, ``path in doc``), keeping every byte an
edit does not touch. ``NixExpr("pkgs.git")`` is Nix code as a value: it may
stand anywhere inside what ``dumps``, ``dump``, ``set``, ``append`` and
``insert`` take, and ``get(path, code=True)`` gives one for each value that
is not data.

Everything this package refuses of Nix text, of a path or of an edit is a
``NixError`` (a ValueError with ``msg``, ``lineno``, ``colno`` and ``pos``);
each kind keeps the built-in base a caller may already catch.
"""

from __future__ import annotations

import io
import os
from typing import IO, Any, cast

from ._cpp import nix_bindings as _native
from ._cpp.nix_bindings import (
    NixEditError,
    NixError,
    NixIndexOutOfRange,
    NixMergeError,
    NixNestingError,
    NixNotDataError,
    NixNumberError,
    NixPathNotFound,
    NixSyntaxError,
    NixUnicodeDecodeError,
    NixUnicodeEncodeError,
    dumps,
    loads,
)
from ._document import NixDocument, NixExpr, edit, parse

__all__ = [
    "NixDocument",
    "NixEditError",
    "NixError",
    "NixExpr",
    "NixIndexOutOfRange",
    "NixMergeError",
    "NixNestingError",
    "NixNotDataError",
    "NixNumberError",
    "NixPathNotFound",
    "NixSyntaxError",
    "NixUnicodeDecodeError",
    "NixUnicodeEncodeError",
    "dump",
    "dumps",
    "edit",
    "load",
    "loads",
    "parse",
]

type PathLike = str | bytes | os.PathLike[str] | os.PathLike[bytes]


def load(fp: PathLike | IO[str] | IO[bytes], *, strict: bool = False) -> Any:
    """Read the Nix file `fp`, a path (anything ``open`` takes) or an open
    file (binary or text), and return the value it holds, as ``loads``
    does; raises what ``loads`` raises, and OSError for a file that cannot
    be read."""
    if isinstance(fp, (str, bytes, os.PathLike)):
        return _native.load(fp, strict=strict)
    return loads(fp.read(), strict=strict)


def dump(
    obj: Any,
    fp: PathLike | IO[str] | IO[bytes],
    indent: int = 2,
    sort_keys: bool = False,
    inline_lists: bool = True,
    inline_arrays: bool = True,
    max_inline: int = 8,
) -> None:
    """Write `obj` as Nix text, as ``dumps`` writes it, into `fp`: a path
    (anything ``open`` takes) or an open file (binary or text). Raises what
    ``dumps`` raises, and OSError naming the path for a failed write.

    A path is written only once the whole text exists, so a value that cannot
    be converted leaves the file untouched."""
    if isinstance(fp, (str, bytes, os.PathLike)):
        _native.dump(obj, fp, indent, sort_keys, inline_lists, inline_arrays, max_inline)
        return
    text = dumps(obj, indent, sort_keys, inline_lists, inline_arrays, max_inline)
    if _is_binary(fp):
        cast(IO[bytes], fp).write(text.encode())
    else:
        cast(IO[str], fp).write(text)


def _is_binary(fp: object) -> bool:
    if isinstance(fp, (io.RawIOBase, io.BufferedIOBase)):
        return True
    mode = getattr(fp, "mode", "")
    return isinstance(mode, str) and "b" in mode
