"""Valid Nix documents broken the way people break them, each by one edit at a
known place: what the syntax-error tests and the agreement figures share.

An edit cannot make the text before it wrong, save by joining the token it
touches to the text after: an error is never before the edit, or before the
start of the token it falls in or ends.
"""

from __future__ import annotations

import random
from dataclasses import dataclass
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]

# What a slip of the hand inserts.
INSERTED = ["{", "}", "[", "]", "(", ")", ";", "=", '"', "''", ".", ",", ":"]

EDIT_KINDS = ["delete-character", "swap-characters", "insert", "delete-line", "duplicate-line", "delete-span"]


@dataclass(frozen=True)
class BrokenCopy:
    kind: str
    text: str
    # The byte offset of the edit: the text before it is the original's.
    at: int


def broken_copy(text: str, kind: str, rng: random.Random) -> BrokenCopy | None:
    """`text` broken by one edit of `kind` at a random place; None when the
    text is too short for it. Offsets count bytes of the UTF-8 text."""
    if len(text) < 2:
        return None
    at = rng.randrange(len(text) - 1)
    if kind == "delete-character":
        edited = text[:at] + text[at + 1 :]
    elif kind == "swap-characters":
        edited = text[:at] + text[at + 1] + text[at] + text[at + 2 :]
    elif kind == "insert":
        edited = text[:at] + rng.choice(INSERTED) + text[at:]
    elif kind == "delete-span":
        edited = text[:at] + text[at + rng.randint(2, 8) :]
    else:
        lines = text.splitlines(keepends=True)
        if len(lines) < 2:
            return None
        line = rng.randrange(len(lines))
        start = sum(len(one) for one in lines[:line])
        if kind == "delete-line":
            edited, at = text[:start] + text[start + len(lines[line]) :], start
        else:
            at = start + len(lines[line])
            edited = text[:at] + lines[line] + text[at:]
    return BrokenCopy(kind, edited, len(text[:at].encode()))


def broken_copies(text: str, count: int, seed: int) -> list[BrokenCopy]:
    """`count` copies of `text`, each broken by one edit, the kinds in turn."""
    rng = random.Random(seed)
    copies = (broken_copy(text, EDIT_KINDS[i % len(EDIT_KINDS)], rng) for i in range(count))
    return [copy for copy in copies if copy is not None and copy.text != text]


def earliest_fair_error(original, edited, at: int) -> int:
    """The earliest byte at which an error of a copy edited at byte `at` may
    stand, from the syntax trees (py-tree-sitter) of the original and of the
    copy: the start of the token that holds `at` or ends there, in either
    (the edit may make the token before it longer: `a.b = ./c` cut to
    `a.b/c` is one path), else `at` itself."""
    return min(token_start(original, at), token_start(edited, at))


def token_start(tree, at: int) -> int:
    """The start of the token of `tree` that holds byte `at` or ends there,
    else `at`. The pieces of a string between its interpolations are tokens
    too."""
    node = tree.root_node
    while True:
        child = next((c for c in node.children if c.start_byte <= at <= c.end_byte and c.end_byte > c.start_byte), None)
        if child is None:
            break
        node = child
    if node.child_count == 0:
        return min(node.start_byte, at) if node.end_byte >= at else at
    # Between the children of a node with text of its own (a string's body).
    ends = [c.end_byte for c in node.children if c.end_byte <= at]
    return max(ends, default=node.start_byte)


# --- Generated documents --------------------------------------------------

NAMES = ["a", "b", "f", "pkgs", "lib", "self", "x", "version", "src", "meta", "config"]


class DocumentGenerator:
    """Nix expressions of the whole language, laid out as people write them,
    drawn from one seeded random stream."""

    def __init__(self, seed: int):
        self.rng = random.Random(seed)

    def document(self) -> str:
        # Every name is bound, for Nix refuses an unbound one before a later
        # syntax error.
        return f"{{ {', '.join(NAMES)} }}:\n" + self.expression(0, 4) + "\n"

    def expression(self, indent: int, depth: int) -> str:
        if depth == 0:
            return self.atom()
        pad = "  " * (indent + 1)
        choice = self.rng.randrange(14)
        inner = lambda: self.expression(indent + 1, depth - 1)  # noqa: E731
        if choice == 0:
            bindings = self.bindings(indent + 1, depth - 1, self.rng.randint(1, 4))
            return ("rec " if self.rng.random() < 0.2 else "") + "{\n" + bindings + "  " * indent + "}"
        if choice == 1:
            items = " ".join(self.expression(indent + 1, 0) for _ in range(self.rng.randint(0, 4)))
            return f"[ {items} ]"
        if choice == 2:
            bindings = self.bindings(indent + 1, depth - 1, self.rng.randint(1, 3))
            return "let\n" + bindings + "  " * indent + "in\n" + pad + inner()
        if choice == 3:
            return f"{{ {', '.join(self.rng.sample(NAMES, 2))}, ... }}:\n{pad}{inner()}"
        if choice == 4:
            return f"{self.rng.choice(NAMES)}: {inner()}"
        if choice == 5:
            return f"if {self.expression(indent, 0)} == {self.atom()} then {inner()} else {inner()}"
        if choice == 6:
            return f"with {self.rng.choice(NAMES)}; {inner()}"
        if choice == 7:
            return f"assert {self.rng.choice(NAMES)} != null; {inner()}"
        if choice == 8:
            op = self.rng.choice(["+", "-", "*", "//", "++", "&&", "||", "->", "<", ">=", "|>"])
            return f"{self.expression(indent, 0)} {op} ({inner()})"
        if choice == 9:
            return f"{self.rng.choice(NAMES)}.{self.rng.choice(NAMES)} or {self.atom()}"
        if choice == 10:
            return f"{self.rng.choice(NAMES)} {self.atom()} ({inner()})"
        if choice == 11:
            return f'"{self.rng.choice(NAMES)}-${{{inner()}}}/x"'
        if choice == 12:
            return f"''\n{pad}line ${{{self.atom()}}}\n{pad}more\n" + "  " * indent + "''"
        return f"!({inner()})"

    def bindings(self, indent: int, depth: int, count: int) -> str:
        """`count` bindings, one a line, each of its own name (Nix refuses a
        name bound twice before a later syntax error)."""
        lines = []
        for name in self.rng.sample(NAMES, count):
            if self.rng.random() < 0.15:
                line = f"inherit ({self.rng.choice(NAMES)}) {name};"
            else:
                path = ".".join([name] + self.rng.sample(NAMES, self.rng.randint(0, 1)))
                line = f"{path} = {self.expression(indent, depth)};"
            lines.append("  " * indent + line + "\n")
        return "".join(lines)

    def atom(self) -> str:
        return self.rng.choice(
            [
                self.rng.choice(NAMES),
                str(self.rng.randint(0, 99)),
                "1.5",
                '"text"',
                '"${x}.tar.gz"',
                "./src/main.c",
                "../common/default.nix",
                "<nixpkgs>",
                "https://example.org/a.tar.gz",
                "true",
                "null",
                "{ }",
                "[ ]",
                "(f x)",
                "a.b.c",
                "# note\n  y",
            ]
        )


def generated_documents(count: int, seed: int) -> list[str]:
    generator = DocumentGenerator(seed)
    return [generator.document() for _ in range(count)]
