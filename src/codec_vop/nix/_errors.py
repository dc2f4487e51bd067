"""The errors the package's Python raises itself, all composed here as the
module's own are: the message, then " at line L, column C" where a place
applies."""

from __future__ import annotations

from ._cpp.nix_bindings import NixEditError, NixError, NixIndexOutOfRange, NixUnicodeDecodeError, NixUnicodeEncodeError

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


def no_utf8_in_argument(problem: UnicodeEncodeError, what: str) -> NixUnicodeEncodeError:
    """`problem`, a name given as `what` (a new name, a sibling) with a lone
    surrogate, as an error that says which argument it is."""
    error = NixUnicodeEncodeError(*_fields(problem), f"{problem.reason} in {what}")
    return _placed(error, str(problem), None)


def not_utf8(data: bytes, problem: UnicodeDecodeError) -> NixUnicodeDecodeError:
    """`problem`, bytes of Nix text that are not UTF-8, as an error that says
    where."""
    before = data[: problem.start].decode()
    place = place_of(before, len(before))
    fields = problem.encoding, problem.object, problem.start, problem.end
    error = NixUnicodeDecodeError(*fields, problem.reason + _at(place))
    return _placed(error, str(problem), place)


def invalid_path(text: str, at: int, what: str) -> NixEditError:
    """The error for path `text`, malformed at character `at`: the message
    gives the column (1-based) and shows the path with a caret under it.
    `path` is the text; no place in a document applies."""
    error = NixEditError(f"nix edit: invalid path: {what} at column {at + 1}\n  {text}\n  {' ' * at}^")
    error.path = text
    return _placed(error, str(error), None)


def no_expression(text: str) -> NixEditError:
    """The error for the text of a NixExpr that holds no expression."""
    error = NixEditError(f"{text!r} holds no Nix expression")
    return _placed(error, str(error), None)


def index_beyond_64_bits(shown: str, segments: tuple[str | int, ...]) -> NixIndexOutOfRange:
    """The error for a path, `shown` so, with an index no list reaches."""
    error = NixIndexOutOfRange(f"nix edit: {shown}: list index out of range")
    error.path = segments
    return _placed(error, str(error), None)


def _fields(problem: UnicodeEncodeError) -> tuple[str, str, int, int]:
    return problem.encoding, problem.object, problem.start, problem.end


def _at(place: Place) -> str:
    return f" at line {place[0]}, column {place[1]}"


def _placed[E: NixError](error: E, msg: str, place: Place | None) -> E:
    error.msg = msg
    error.lineno, error.colno, error.pos = place or (None, None, None)
    return error
