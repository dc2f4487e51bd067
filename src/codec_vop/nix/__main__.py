"""Command-line tool: ``python -m codec_vop.nix COMMAND``, one of to-json, from-json,
fmt, check, get, keys, set, delete, append, insert and rename.

Exit status: 0 when all is well, 1 for findings (a syntax error, a file that
fmt would change, data that cannot be converted, an edit refused, a path
that names nothing), 2 for usage and I/O errors. Every error names its file.
"""

from __future__ import annotations

import argparse
import difflib
import json
import re
import sys
from collections.abc import Sequence
from typing import Any, cast

from .. import __version__
from . import NixError, NixExpr, NixNotDataError, dumps, loads, parse
from ._cpp.nix_bindings import _first_comment
from ._document import write_atomically
from ._paths import to_segments

OK, FINDINGS, TROUBLE = 0, 1, 2
STDIN = "-"
_BARE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_'-]*")
_KEYWORDS = {"if", "then", "else", "assert", "with", "let", "in", "rec", "inherit"}


# Files are read here rather than by load(), so that an unreadable file is an
# OSError, reported as such.
def _read(source: str) -> bytes:
    if source == STDIN:
        return sys.stdin.buffer.read()
    with open(source, "rb") as f:
        return f.read()


def _dump_options(args: argparse.Namespace) -> dict[str, Any]:
    return dict(
        indent=args.indent,
        sort_keys=args.sort_keys,
        inline_lists=args.inline_lists,
        inline_arrays=args.inline_arrays,
        max_inline=args.max_inline,
    )


def _to_json(args: argparse.Namespace) -> int:
    data = loads(_read(args.file))
    sys.stdout.write(json.dumps(data, indent=args.indent, sort_keys=args.sort_keys, ensure_ascii=False) + "\n")
    return OK


def _from_json(args: argparse.Namespace) -> int:
    data = json.loads(_read(args.file))
    sys.stdout.write(dumps(data, **_dump_options(args)) + "\n")
    return OK


def _data_and_first_loss(text: bytes) -> tuple[Any, str | None]:
    """The data of `text`, and what formatting it would lose first, as
    "LINE:COL: what", or None: a construct outside the data subset (written
    as null or left out), or a comment."""
    try:
        data = loads(text, strict=True)
    except NixNotDataError as e:
        return loads(text), f"{e.lineno}:{e.colno}: {e.msg.removeprefix('nix reader: ')}"
    comment = _first_comment(text)
    return data, None if comment is None else f"{comment[0]}:{comment[1]}: a comment"


def _fmt(args: argparse.Namespace) -> int:
    status = OK
    for source in args.files:
        args.file = source  # the file an error comes from
        original = _read(source)
        data, loss = (loads(original), None) if args.allow_loss else _data_and_first_loss(original)
        if loss is not None:
            print(f"{source}:{loss} would be lost; not formatted (--allow-loss formats it anyway)", file=sys.stderr)
            status = FINDINGS
            continue
        formatted = (dumps(data, **_dump_options(args)) + "\n").encode()
        if args.check:
            if formatted != original:
                print(f"{source}: would be reformatted", file=sys.stderr)
                status = FINDINGS
        elif args.in_place:
            if formatted != original:
                with open(source, "wb") as f:
                    f.write(formatted)
        else:
            sys.stdout.buffer.write(formatted)
    return status


def _show_error_line(text: bytes, pos: int, colno: int) -> str:
    """The line of `text` that holds byte `pos`, and a caret under column `colno`."""
    start = text.rfind(b"\n", 0, pos) + 1
    end = text.find(b"\n", pos)
    line = text[start : end if end >= 0 else len(text)].decode(errors="replace").rstrip("\r")
    # Tabs stay tabs, so that the caret lines up however they are shown.
    indent = "".join(c if c == "\t" else " " for c in line[: colno - 1])
    return f"  {line}\n  {indent}^"


def _described(source: str, error: NixError) -> str:
    """`error` as "FILE:LINE:COL: message", or "FILE: message" where no place
    applies."""
    placed = error.lineno is not None and error.msg is not None
    message = error.msg if placed and error.msg is not None else str(error)
    for prefix in ("nix reader: ", "nix edit: "):
        message = message.removeprefix(prefix)
    place = f":{error.lineno}:{error.colno}" if placed else ""
    return f"{_name(source)}{place}: {message}"


def _name(source: str) -> str:
    return "<stdin>" if source == STDIN else source


def _check(args: argparse.Namespace) -> int:
    status = OK
    for source in args.files:
        try:
            text = _read(source)
            loads(text)
        except NixError as e:
            print(_described(source, e))
            if e.pos is not None and e.colno is not None:
                print(_show_error_line(text, e.pos, e.colno))
            status = max(status, FINDINGS)
        except OSError as e:  # reported, and the other files checked
            print(f"error: {e}", file=sys.stderr)
            status = TROUBLE
    return status


def _get(args: argparse.Namespace) -> int:
    value = parse(_read(args.file)).get(args.path)
    sys.stdout.write(json.dumps(value, indent=args.indent, ensure_ascii=False) + "\n")
    return OK


def _keys(args: argparse.Namespace) -> int:
    for name in parse(_read(args.file)).keys(args.path):
        # Quoted as a binding writes it, so that each line names one and can extend PATH.
        bare = _BARE_NAME.fullmatch(name) and name not in _KEYWORDS
        sys.stdout.write((name if bare else dumps(name)) + "\n")
    return OK


class _UsageError(Exception):
    """A command line that names something malformed (exit 2, as argparse's own)."""


def _json_value(text: str) -> Any:
    # Most often a string whose quotes the shell took away.
    try:
        return json.loads(text)
    except json.JSONDecodeError as e:
        raise _UsageError(f"VALUE is not JSON ({e}); a string needs its quotes, as in '\"text\"'") from None


def _edit(args: argparse.Namespace) -> int:
    """Applies the edit `args.command` names, then prints the new text, a
    diff, or writes the file in place."""
    original = _read(args.file)
    document = parse(original)
    if args.command == "delete":
        document.delete(args.path)
    elif args.command == "rename":
        document.rename(args.path, args.name)
    else:
        value = NixExpr(args.value) if args.expr else _json_value(args.value)
        if args.command == "set":
            document.set(
                args.path, value, force=args.force, create=not args.no_create, before=args.before, after=args.after
            )
        elif args.command == "insert":
            document.insert(args.path, args.index, value)
        else:
            document.append(args.path, value)
    text = document.text
    if args.diff:
        old = original.decode()
        name = _name(args.file)
        sys.stdout.writelines(
            difflib.unified_diff(old.splitlines(True), text.splitlines(True), f"a/{name}", f"b/{name}")
        )
    elif args.in_place:
        if text.encode() != original:
            write_atomically(args.file, text.encode())
    else:
        sys.stdout.write(text)
    return OK


def _path(text: str) -> tuple[str | int, ...]:
    try:
        return to_segments(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def _edit_commands(commands: Any) -> None:
    get = commands.add_parser("get", help="print the value at a path as JSON")
    get.add_argument("file", help="a Nix file, or - for standard input")
    get.add_argument("path", type=_path, help="an attribute path such as services.nginx.enable or imports[0]")
    get.add_argument("--indent", type=int, default=None, help="indent JSON by this many spaces")
    get.set_defaults(run=_get)

    keys = commands.add_parser(
        "keys",
        help="print the names of the attribute set at a path, one per line",
        description="Print the names the attribute set at a path defines, one per line, in the order of the "
        'text; a name that is not a plain identifier is quoted as a binding writes it ("a.org").',
    )
    keys.add_argument("file", help="a Nix file, or - for standard input")
    keys.add_argument(
        "path", type=_path, nargs="?", default=(), help="an attribute path such as services.nginx (default: the top)"
    )
    keys.set_defaults(run=_keys)

    def edit_command(name: str, help: str, takes_value: bool, takes_index: bool = False) -> argparse.ArgumentParser:
        command = commands.add_parser(
            name,
            help=help,
            description=help + ", keeping every other byte of the file. Prints the new text, "
            "unless --in-place or --diff.",
        )
        command.add_argument("file", help="a Nix file, or - for standard input")
        command.add_argument("path", type=_path, help="an attribute path such as services.nginx.enable or imports[0]")
        if takes_index:
            command.add_argument(
                "index", type=int, help="where the element goes, as list.insert counts (negative from the end)"
            )
        if takes_value:
            command.add_argument("value", help="the value as JSON, or a Nix expression with --expr")
            command.add_argument("--expr", action="store_true", help="the value is a Nix expression")
        output = command.add_mutually_exclusive_group()
        output.add_argument("--in-place", action="store_true", help="rewrite the file (atomically)")
        output.add_argument("--diff", action="store_true", help="print a unified diff instead of the text")
        command.set_defaults(run=_edit)
        return cast(argparse.ArgumentParser, command)

    set_command = edit_command("set", "set the value at a path, adding the binding if it is missing", True)
    set_command.add_argument(
        "--force", action="store_true", help="replace even a value that is not data (a call, an interpolation)"
    )
    set_command.add_argument(
        "--no-create", action="store_true", help="refuse a path that names nothing (exit 1) instead of adding it"
    )
    placement = set_command.add_mutually_exclusive_group()
    placement.add_argument("--before", metavar="NAME", help="place a new binding just before this sibling's")
    placement.add_argument("--after", metavar="NAME", help="place a new binding just after this sibling's")
    edit_command("delete", "remove the binding or list element at a path", False)
    edit_command("append", "add a value at the end of the list at a path", True)
    edit_command("insert", "insert a value into the list at a path, at an index", True, takes_index=True)
    rename = edit_command("rename", "rename the binding at a path, in every binding that defines it", False)
    rename.add_argument("name", help="the new last name (quoted in the file where it must be)")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m codec_vop.nix", description="Nix data tools.")
    parser.add_argument("--version", action="version", version=f"codec_vop {__version__}")
    commands = parser.add_subparsers(dest="command", required=True)

    to_json = commands.add_parser("to-json", help="convert Nix data to JSON")
    to_json.add_argument("file", help="a Nix file, or - for standard input")
    to_json.add_argument("--indent", type=int, default=None, help="indent JSON by this many spaces")
    to_json.add_argument("--sort-keys", action="store_true", help="sort the members of objects")
    to_json.set_defaults(run=_to_json)

    def writer_options(command: argparse.ArgumentParser) -> None:
        command.add_argument("--indent", type=int, default=2, help="spaces per level (default 2)")
        command.add_argument("--sort-keys", action="store_true", help="sort the members of attribute sets")
        command.add_argument(
            "--no-inline-lists", dest="inline_lists", action="store_false", help="never write a list on one line"
        )
        command.add_argument(
            "--no-inline-arrays",
            dest="inline_arrays",
            action="store_false",
            help="never write an attribute set in a list on one line",
        )
        command.add_argument("--max-inline", type=int, default=8, help="most elements of a one-line list (default 8)")

    from_json = commands.add_parser("from-json", help="convert JSON to Nix data")
    from_json.add_argument("file", help="a JSON file, or - for standard input")
    writer_options(from_json)
    from_json.set_defaults(run=_from_json)

    fmt = commands.add_parser(
        "fmt",
        help="rewrite Nix data in the codec's layout",
        description="Rewrite Nix data in the codec's layout, to standard output unless --in-place. "
        "A file with comments, or with anything outside the data subset, is refused (exit 1), "
        "since neither would survive, unless --allow-loss.",
    )
    fmt.add_argument("files", nargs="+", metavar="FILE", help="Nix files, or - for standard input")
    fmt.add_argument("--check", action="store_true", help="change nothing; exit 1 if a file would change")
    fmt.add_argument("--in-place", action="store_true", help="rewrite the files instead of printing them")
    fmt.add_argument(
        "--allow-loss",
        action="store_true",
        help="format even a file whose comments or non-data constructs would be lost",
    )
    writer_options(fmt)
    fmt.set_defaults(run=_fmt)

    check = commands.add_parser(
        "check", help="report syntax errors as FILE:LINE:COL: message, with the line and a caret under the column"
    )
    check.add_argument("files", nargs="+", metavar="FILE", help="Nix files, or - for standard input")
    check.set_defaults(run=_check)
    _edit_commands(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    for number, name in (("indent", "--indent"), ("max_inline", "--max-inline")):
        value = getattr(args, number, None)
        if value is not None and value < 0:
            parser.error(f"{name} must not be negative")
    sources = getattr(args, "files", None) or [args.file]
    if getattr(args, "in_place", False) and STDIN in sources:
        parser.error("--in-place needs a file, not - (standard input)")
    try:
        return int(args.run(args))
    except (OSError, _UsageError) as e:  # an OSError names its file
        print(f"error: {e}", file=sys.stderr)
        return TROUBLE
    except NixError as e:
        print(f"error: {_described(args.file, e)}", file=sys.stderr)
        return FINDINGS
    except (ValueError, TypeError, RuntimeError, RecursionError) as e:
        # Data without a Nix form (what dumps refuses), or JSON that is not JSON.
        print(f"error: {_name(args.file)}: {e}", file=sys.stderr)
        return FINDINGS


if __name__ == "__main__":
    sys.exit(main())
