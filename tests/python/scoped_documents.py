"""Nix text that evaluates to given data, with its subtrees moved out of
place the way hand-written files move them: into `let` bindings and
function defaults, reached through variables, `inherit`, `inherit (x)`,
selections and `//`. Each moved value is used exactly once, so an edit
through any use changes only the data at that path."""

from __future__ import annotations

import random
import re
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import codec_vop.nix as nix

_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_'-]*")
_RESERVED = {"if", "then", "else", "assert", "with", "let", "in", "rec", "inherit", "or", "true", "false", "null"}


def key_text(key: str) -> str:
    """`key` as an attribute name: bare where Nix allows it, else quoted."""
    return key if _IDENTIFIER.fullmatch(key) and key not in _RESERVED else nix.dumps(key)


def _keys_of(value: Any, found: set[str]) -> set[str]:
    if isinstance(value, dict):
        found.update(value)
        for member in value.values():
            _keys_of(member, found)
    elif isinstance(value, list):
        for element in value:
            _keys_of(element, found)
    return found


@dataclass
class _Scope:
    """The bindings of one `let` being written: names in order, with their text."""

    bindings: dict[str, str] = field(default_factory=dict)
    counter: int = 0


@dataclass
class ScopedDocument:
    """The text; the names bound around the document's value, which a
    path's first name reaches when the value does not define it; every name
    bound anywhere."""

    text: str
    names_around_value: set[str]
    bound_names: set[str]
    is_function: bool

    def evaluable(self, text: str) -> str:
        """`text`, this document's or an edit of it, as real Nix evaluates it
        to data: a function is called."""
        return f"(\n{text}\n) {{ }}" if self.is_function else text


class _Writer:
    def __init__(self, rng: random.Random, data: Any, indirection: float) -> None:
        self.rng = rng
        self.indirection = indirection
        self.data_keys = _keys_of(data, set())
        self.scopes: list[_Scope] = []
        self.formals: dict[str, str] = {}
        self.bound: set[str] = set()  # every name any `let` or formal binds
        self.depth = 0

    def chance(self, scale: float = 1.0) -> bool:
        return self.rng.random() < self.indirection * scale

    def fresh(self, prefix: str, scope: _Scope) -> str:
        # Counted per scope: an inner `let` rebinds, and so shadows, an outer one's names.
        while True:
            name = f"{prefix}{scope.counter}"
            scope.counter += 1
            if name not in self.data_keys and name not in scope.bindings:
                return name

    def bind(self, text: str) -> str:
        """A fresh name in the innermost scope, bound to `text`."""
        scope = self.scopes[-1]
        name = self.fresh("_v", scope)
        scope.bindings[name] = text
        self.bound.add(name)
        return name

    def scoped(self, render: Callable[[], str]) -> str:
        """What `render` writes, inside a `let` of its own when it moved anything there."""
        self.scopes.append(_Scope())
        body = render()
        return self.let(self.scopes.pop(), body)

    def let(self, scope: _Scope, body: str) -> str:
        if not scope.bindings:
            return body
        return self.lines("let", [f"{name} = {text};" for name, text in scope.bindings.items()], "in") + " " + body

    def value(self, value: Any) -> str:
        """An expression that evaluates to `value`."""
        if self.chance(0.5):
            kind = self.rng.choice(["variable", "selection", "default"])
            if kind == "default" and len(self.scopes) > 0:
                name = f"_f{len(self.formals)}"
                self.bound.add(name)
                self.formals[name] = "{}"  # reserved before the default is written, which may add more
                self.formals[name] = self.scoped(lambda: self.value(value))
                return name
            if kind == "selection":
                inner, outer = self.fresh("_p", self.scopes[-1]), self.fresh("_q", self.scopes[-1])
                decoy = f' {key_text("other")} = "decoy";' if self.chance() else ""
                holder = f"{{ {outer} = {{ {inner} = {self.written(value)};{decoy} }}; }}"
                return f"{self.bind(holder)}.{outer}.{inner}"
            return self.bind(self.written(value))
        return self.written(value)

    def written(self, value: Any) -> str:
        """`value` in place; sets and lists have their members moved."""
        if isinstance(value, dict):
            if len(self.scopes) > 0 and self.chance(0.3):
                return f"({self.scoped(lambda: self.attrset(value))})"
            return self.attrset(value)
        if isinstance(value, list):
            return "[ " + "".join(self.element(e) + " " for e in value) + "]"
        return nix.dumps(value)

    def element(self, value: Any) -> str:
        # Everything written here is one list element, but a negative number.
        text = self.value(value)
        return f"({text})" if text.startswith("-") else text

    def attrset(self, value: dict[str, Any]) -> str:
        """A set: with a chance, split in two by `//`, the right one winning
        over a decoy on the left."""
        items = list(value.items())
        if len(items) >= 1 and self.chance():
            cut = self.rng.randrange(len(items) + 1)
            left, right = items[:cut], items[cut:]
            if right and self.chance():
                left = [*left, (right[0][0], "decoy")]
            right_text = self.members(right)
            if self.chance(0.5):
                right_text = self.bind(right_text)
            return f"({self.members(left)} // {right_text})"
        return self.members(items)

    def members(self, items: list[tuple[str, Any]]) -> str:
        self.depth += 1
        try:
            return self.lines("{", self.member_parts(items), "}")
        finally:
            self.depth -= 1

    def member_parts(self, items: list[tuple[str, Any]]) -> list[str]:
        parts = []
        from_holder: list[tuple[str, Any]] = []
        for key, member in items:
            scope = self.scopes[-1] if self.scopes else None
            inheritable = (
                scope is not None
                and _IDENTIFIER.fullmatch(key)
                and key not in _RESERVED
                and key not in scope.bindings
                and not key.startswith(("_v", "_f", "_p", "_q"))
            )
            if inheritable and self.chance():
                assert scope is not None
                self.bound.add(key)
                scope.bindings[key] = "{}"  # reserved first: its own value may inherit again
                scope.bindings[key] = self.written(member)
                parts.append(f"inherit {key};")
            elif scope is not None and self.chance():
                from_holder.append((key, member))
            else:
                parts.append(f"{key_text(key)} = {self.value(member)};")
        if from_holder:
            names = " ".join(key_text(key) for key, _ in from_holder)
            holder = self.members(from_holder)
            if self.chance(0.5):
                decoy = self.fresh("_p", self.scopes[-1])
                source = f"{self.bind(f'{{ {decoy} = {holder}; }}')}.{decoy}"
            else:
                source = self.bind(holder)
            parts.insert(self.rng.randrange(len(parts) + 1), f"inherit ({source}) {names};")
        return parts

    def lines(self, opening: str, parts: list[str], closing: str) -> str:
        """`parts` between the two, on one line or, with a chance, each on a line of its own."""
        if len(parts) < 2 or self.rng.random() < 0.5:
            return opening + " " + "".join(part + " " for part in parts) + closing
        indentation = "  " * self.depth
        return f"{opening}\n" + "".join(f"{indentation}  {part}\n" for part in parts) + indentation + closing


def scoped_document(data: Any, rng: random.Random, indirection: float = 0.35) -> ScopedDocument:
    """Text that evaluates to `data`, a share `indirection` of its values
    moved out of place; a function with defaults (called with `{ }` to
    evaluate) when any value moved into a default."""
    writer = _Writer(rng, data, indirection)
    writer.scopes.append(_Scope())
    # Not a `let` of its own: its bindings would be names around the value too.
    body = writer.attrset(data) if isinstance(data, dict) else writer.value(data)
    root = writer.scopes.pop()
    around = set(root.bindings) | set(writer.formals)
    body = writer.let(root, body)
    if writer.formals:
        formals = ", ".join(f"{name} ? {text}" for name, text in writer.formals.items())
        body = f"{{ {formals}, ... }}: {body}"
    return ScopedDocument(body, around, writer.bound, bool(writer.formals))
