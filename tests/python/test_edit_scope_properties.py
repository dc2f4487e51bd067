"""Random edits of documents whose values stand away from their paths, in
`let` bindings and function defaults reached through variables, `inherit`,
`inherit (x)`, selections and `//`, as in hand-written files. After each edit
that the document keeps, real Nix evaluates the new text to the old data with
exactly that change, the bytes outside the changed value are the old ones, and
the path reads back as what was set; an edit refused leaves the text as it
was."""

import json
import random
from typing import Any, NamedTuple

import pytest
import tree_sitter
from checkout import SHARED_DATA, nix_eval_many, nix_language
from conftest import plain, same_data
from edit_model import at, by_difference, choose_edit, expected_after, paths_in, span_of
from hypothesis import HealthCheck, given, note, settings
from hypothesis import strategies as st
from scoped_documents import ScopedDocument, scoped_document
from strategies import keys, unwritable, values

import codec_vop.nix as nix

pytestmark = pytest.mark.nix

writable = values(nix_literals_only=True).filter(lambda v: not unwritable(v))


class Expression(NamedTuple):
    """Nix text to write, and what Nix evaluates it to; None: it has a free
    variable that nothing binds, which the document must refuse to write.
    Paths go on into a value only where they can be followed: scalars, and a
    set behind `let` and `inherit`."""

    text: str
    value: Any


EXPRESSIONS = [
    Expression("1 + 2", 3),
    Expression('builtins.concatStringsSep "-" [ "a" "b" ]', "a-b"),
    Expression("builtins.length [ 1 2 ]", 2),
    Expression("let z = 1; in { inherit z; }", {"z": 1}),
    Expression("toString 5", "5"),
    Expression("pkgs.git", None),
    Expression("[ unbound ]", None),
    Expression("{ y = 1; } // _nothing", None),
]


def written_in_place(text):
    """Whether `text`, the lines of a value, hold one set or list literal."""
    root = tree_sitter.Parser(nix_language()).parse(text.encode()).root_node
    values = [node for node in root.named_children if node.type != "comment"]
    return len(values) == 1 and values[0].type in ("attrset", "list")


class Editor:
    """One document under random edits, the data it should evaluate to after
    each, and the texts to hand to real Nix at the end."""

    def __init__(self, scoped: ScopedDocument, data, note=note):
        self.scoped, self.data, self.note = scoped, plain(data), note
        self.document = nix.parse(scoped.text)
        self.evaluations = [(scoped.evaluable(scoped.text), self.data)]

    def names_the_binding_around(self, path):
        """Whether the path's first name, which the value does not define,
        names a binding around the document's value: an edit goes there."""
        return (
            bool(path)
            and isinstance(self.data, dict)
            and (path[0] not in self.data)
            and (path[0] in self.scoped.names_around_value)
        )

    def allowed_span(self, method, path, value, existing):
        """The bytes the edit may change: the value at the path for a `set`
        of it, else the lines of the set or list whose member changes; all
        of them where that is not one set or list written in place (`l // r`
        has its members on either side, and the right one may be a name)."""
        if method == "set" and path in existing:
            # Members reached through names change where their bindings are.
            if by_difference(at(self.data, path), value):
                return 0, len(self.document.text)
            return span_of(self.document, path, whole_lines=False)
        container = path if method == "append" else path[:-1]
        while container not in existing:
            container = container[:-1]
        start, end = span_of(self.document, container, whole_lines=True)
        if not written_in_place(self.document.text[start:end]):
            return 0, len(self.document.text)
        return start, end

    def edit(self, method, path, value, options):
        document, old, existing = self.document, self.document.text, set(paths_in(self.data))
        self.note(f"{method} {path!r} {value!r} {options!r} on:\n{old}")
        try:
            start, end = self.allowed_span(method, path, value, existing)
        except nix.NixEditError:  # what locate cannot follow, no edit may
            start = end = None
        expression = value if isinstance(value, Expression) else None
        argument = nix.NixExpr(expression.text) if expression else value
        call = (method, path, argument, options)
        creates = method == "set" and path not in existing
        try:
            getattr(document, method)(path, *([] if method == "delete" else [argument]), **options)
        except nix.NixEditError:
            assert document.text == old, call
            return
        except KeyError, IndexError:
            assert document.text == old, call
            assert creates and options.get("create") is False, ("a path that exists was not found", call)
            return
        new = document.text
        assert start is not None and end is not None, ("an edit where locate refuses", call, new)
        assert not (creates and options.get("create") is False), ("create=False added a binding", call, new)
        assert expression is None or expression.value is not None, ("an unbound name was written", call, new)
        assert new[:start] == old[:start], ("a byte before the changed value changed", call, old, new)
        after = new[len(new) - (len(old) - end) :]
        assert after == old[end:], ("a byte after the changed value changed", call, old, new)
        self.data = expected_after(self.data, method, path, expression.value if expression else value)
        if expression:
            assert expression.text in new[start : len(new) - (len(old) - end)], ("not written", call, new)
        else:
            self.read_back(method, path, argument, call)
        self.evaluations.append((self.scoped.evaluable(new), self.data))

    def read_back(self, method, path, argument, call):
        """The path, read through the same rules, gives what was written; a
        name deleted is gone (but where a binding around the value has it)."""
        document = self.document
        if method == "set":
            assert reads_as(document, path, plain(argument)), (call, document.text)
        elif method == "append":
            assert same_data(document.get((*path, -1)), plain(argument)), (call, document.text)
        elif method == "delete" and isinstance(path[-1], str) and not self.names_the_binding_around(path):
            try:
                left = document.get(path)
            except KeyError:
                return
            raise AssertionError(("the name deleted still reads", call, left, document.text))

    def check_with_nix(self):
        texts = [text for text, _ in self.evaluations]
        for (text, expected), evaluated in zip(self.evaluations, nix_eval_many(texts), strict=True):
            assert same_data(evaluated, expected), (text, expected, evaluated)


def reads_as(document, path, value):
    """Whether the path reads as `value`: with `get`, or, where what a set or
    list holds is not data as a whole (an `inherit`), member by member."""
    try:
        return same_data(document.get(path), value)
    except nix.NixNotDataError:
        if isinstance(value, dict):
            return all(reads_as(document, (*path, key), member) for key, member in value.items())
        if isinstance(value, list):
            return all(reads_as(document, (*path, i), element) for i, element in enumerate(value))
        raise


def random_edit(editor, draw_index, draw_value, draw_key, deep):
    """An edit of the editor's data with its options, or None where the
    first name would reach a binding around the value (its own test)."""
    method, path, value = choose_edit(draw_index, draw_value, draw_key, editor.data, deep)
    if (method == "delete" and not path) or editor.names_the_binding_around(path):
        return None
    options = {}
    if method == "set":
        options = [{}, {"force": True}, {"create": False}][draw_index(3)]
    if method in ("set", "append") and draw_index(6) == 0:
        value = EXPRESSIONS[draw_index(len(EXPRESSIONS))]
    return method, path, value, options


def key_drawer(editor, draw_index, draw_fresh):
    """New names: drawn fresh, or now and then a name some `let` or formal
    binds, which an edit below the document's value must not follow."""
    bound = sorted(editor.scoped.bound_names)

    def draw():
        return bound[draw_index(len(bound))] if bound and draw_index(4) == 0 else draw_fresh()

    return draw


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(data=st.dictionaries(keys, writable, max_size=6), seed=st.integers(0, 2**32 - 1), choices=st.data())
def test_random_edits_through_names_of_generated_data(data, seed, choices):
    editor = Editor(scoped_document(data, random.Random(seed), indirection=0.5), data)
    draw_index = lambda n: choices.draw(st.integers(0, n - 1))  # noqa: E731
    draw_key = key_drawer(editor, draw_index, lambda: choices.draw(keys))
    for round in range(8):
        edit = random_edit(editor, draw_index, lambda: choices.draw(writable), draw_key, deep=round == 7)
        if edit:
            editor.edit(*edit)
    editor.check_with_nix()


SMALL_VALUES = ["x", "", 7, -3, 2.5, True, None, ["a", "b"], {"k": [1, {"q": "w"}]}, {}]
DATA_FILES = sorted(p.with_suffix(".json") for p in SHARED_DATA.glob("*.nix"))


@pytest.mark.parametrize("json_file", DATA_FILES, ids=[p.stem for p in DATA_FILES])
def test_random_edits_through_names_of_real_data(json_file):
    data = json.loads(json_file.read_text())
    rng = random.Random(json_file.name)
    calls = []
    editor = Editor(scoped_document(data, rng), data, note=calls.append)
    draw_key = key_drawer(editor, rng.randrange, lambda: rng.choice(["new", "a.b", "x y", "rec"]))
    try:
        for round in range(25):
            edit = random_edit(editor, rng.randrange, lambda: rng.choice(SMALL_VALUES), draw_key, deep=round == 24)
            if edit:
                editor.edit(*edit)
    except Exception as error:
        raise AssertionError(calls[-1]) from error
    editor.check_with_nix()
