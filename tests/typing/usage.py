"""How a typed caller uses codec_vop.nix; `mypy --strict` must accept it."""

import io
import pathlib
from typing import Any

import codec_vop
import codec_vop.nix as nix
from codec_vop.nix._cpp import nix_bindings


def round_trip(path: pathlib.Path) -> Any:
    data: Any = nix.load(path)
    nix.dump(data, path, indent=4, sort_keys=True, inline_lists=False, inline_arrays=False, max_inline=0)
    with open(path, "rb") as binary:
        nix.load(binary)
    buffer = io.StringIO()
    nix.dump(data, buffer)
    return nix.loads(buffer.getvalue())


def position(text: str) -> tuple[int, int, int] | None:
    try:
        nix_bindings.loads(text.encode())
    except nix.NixSyntaxError as error:
        return error.lineno, error.colno, error.pos
    return None


text: str = nix.dumps({"a": [1, 2.5, None, True, "s"]})
nix_bindings.dump({}, "out.nix")


def bump(path: pathlib.Path, version: str) -> tuple[int, int, int, int]:
    with nix.edit(path) as document:
        old: Any = document.get("version")
        document.set(("src", "hash"), "sha256-" + str(old), force=True)
        document.set("meta.license", nix.NixExpr("lib.licenses.mit"))
        document.append("meta.maintainers", "me")
        document.delete("imports[0]")
    try:
        nix.parse(b"{ }").set("a.b", version)
    except nix.NixEditError as error:
        assert error.lineno is None or error.colno is not None
    return document.locate("version")


def edit_by_paths(path: bytes) -> None:
    """Paths as lists of str, files named by bytes, one clause for every refusal."""
    names: list[str] = ["services", "nginx", "enable"]
    with nix.edit(path) as document:
        document.set(names, True)
        document.append(["imports"], nix.NixExpr("./hardware.nix"))
        try:
            document.delete(("a", 0))
        except nix.NixPathNotFound as missing:
            print(missing.path)
        except nix.NixError as error:
            line: int | None = error.lineno
            print(error.msg, line, error.colno, error.pos)


version: str = codec_vop.__version__


def walk(path: str) -> dict[str, bool]:
    """Names, membership and items, as a dict user writes them."""
    document = nix.parse(open(path).read())
    enabled: dict[str, bool] = {}
    for name in document.keys("services"):
        if ("services", name, "enable") in document:
            enabled[name] = bool(document["services", name, "enable"])
    names: list[str] = document.keys()
    if len(document) == len(names) and "imports" in document:
        del document["imports"]
    document["services.nginx.enable"] = True
    return enabled if document.contains(["services"]) else {name: False for name in document}


def shape(document: nix.NixDocument, maintainer: dict[str, str]) -> None:
    """Insertion at an index, a binding placed beside a sibling, a rename."""
    document.insert("imports", 0, nix.NixExpr("./hardware.nix"))
    document.insert(["maintainers"], -1, maintainer)
    document.set("services.nginx.enable", True, before="openssh")
    document.set("b", 2, after="a")
    document.rename(("services", "nginx"), "caddy")
