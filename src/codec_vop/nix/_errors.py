"""The errors the package's Python raises itself, composed as the module's
own are: the message, then " at line L, column C" where a place applies."""

from __future__ import annotations

from ._cpp.nix_bindings import NixError, NixUnicodeDecodeError, NixUnicodeEncodeError

type Place = tuple[int, int, int]


def place_of(text: str, index: int) -> Place:
    """Line and column (1-based, characters) and byte offset of character
    `index` of `text`; a line ends at LF, CR LF or a lone CR, as Nix counts."""
    before = text[:index]
    lineno = before.count("\n") + before.count("\r") - before.count("\r\n") + 1
    line_start = max(before.rfind("\n"), before.rfind("\r")) + 1
    return lineno, index - line_start + 1, len(before.encode("utf-8", "surrogatepass"))


def no_utf8_in_text(text: str, problem: UnicodeEncodeError) -> NixUnicodeEncodeError:
    """`problem`, Nix text with a lone surrogate, as an error that says where."""
    place = place_of(text, problem.start)
    error = NixUnicodeEncodeError(*_fields(problem), problem.reason + _at(place))
    return _placed(error, str(problem), place)


def no_utf8_in_name(problem: UnicodeEncodeError, segment: int) -> NixUnicodeEncodeError:
    """`problem`, a name in a path with a lone surrogate, as an error that
    says which segment of the path (1-based) it is."""
    error = NixUnicodeEncodeError(*_fields(problem), f"{problem.reason} in segment {segment} of the path")
    return _placed(error, str(problem), None)


def not_utf8(data: bytes, problem: UnicodeDecodeError) -> NixUnicodeDecodeError:
    """`problem`, bytes of Nix text that are not UTF-8, as an error that says
    where."""
    before = data[: problem.start].decode()
    place = place_of(before, len(before))
    fields = problem.encoding, problem.object, problem.start, problem.end
    error = NixUnicodeDecodeError(*fields, problem.reason + _at(place))
    return _placed(error, str(problem), place)


def _fields(problem: UnicodeEncodeError) -> tuple[str, str, int, int]:
    return problem.encoding, problem.object, problem.start, problem.end


def _at(place: Place) -> str:
    return f" at line {place[0]}, column {place[1]}"


def _placed[E: NixError](error: E, msg: str, place: Place | None) -> E:
    error.msg = msg
    error.lineno, error.colno, error.pos = place or (None, None, None)
    return error
