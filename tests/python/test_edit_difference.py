"""`set` of data onto a set or a list written out in the text changes only
what differs: the members that stay keep their bytes and comments. Cases
before and after, byte for byte (real Nix reads each text after as we do),
refusals that leave the text as it was, and properties on generated
documents with comments between their members."""

import copy
import random

import pytest
import test_edit_layout
import test_edit_scope
from checkout import SHARED_DATA, nix_eval_many
from conftest import plain, same_data
from edit_model import at, expected_after, paths_in
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from scoped_documents import key_text, scoped_document
from strategies import keys, unwritable, values

import codec_vop.nix as nix

writable = values(nix_literals_only=True).filter(lambda v: not unwritable(v))

COMMENTED_SET = """\
{
  # the name
  name = "demo"; # as published
  version = "1.0"; # bumped by the script
  ports = [
    80 # plain
    # the secure one
    443
  ];
  meta = {
    broken = false; # for now
    tags = [ "a" "b" ];
  };
}
"""

# (id, text before, path, value, text after)
CASES = [
    (
        "member-changed-in-a-commented-set",
        COMMENTED_SET,
        (),
        {**nix.loads(COMMENTED_SET), "version": "1.1"},
        COMMENTED_SET.replace('"1.0"', '"1.1"'),
    ),
    (
        "member-added",
        COMMENTED_SET,
        "meta",
        {"broken": False, "tags": ["a", "b"], "homepage": "x"},
        COMMENTED_SET.replace('"b" ];\n', '"b" ];\n    homepage = "x";\n'),
    ),
    (
        "member-removed-with-its-comment",
        COMMENTED_SET,
        (),
        {k: v for k, v in nix.loads(COMMENTED_SET).items() if k != "version"},
        COMMENTED_SET.replace('  version = "1.0"; # bumped by the script\n', ""),
    ),
    (
        "same-members-in-another-order-change-nothing",
        COMMENTED_SET,
        (),
        dict(reversed(list(nix.loads(COMMENTED_SET).items()))),
        COMMENTED_SET,
    ),
    (
        "int-onto-float-and-bool-onto-int-are-changes",
        "{ a = 1.0; b = 1; c = 0; }",
        (),
        {"a": 1, "b": True, "c": 0},
        "{ a = 1; b = true; c = 0; }",
    ),
    (
        "list-element-inserted-in-the-middle",
        COMMENTED_SET,
        "ports",
        [80, 8080, 443],
        COMMENTED_SET.replace("80 # plain\n", "80 # plain\n    8080\n"),
    ),
    (
        "list-elements-inserted-first-and-last",
        COMMENTED_SET,
        "ports",
        [22, 80, 443, 9000, 9001],
        COMMENTED_SET.replace("    80 # plain\n", "    22\n    80 # plain\n").replace(
            "    443\n", "    443\n    9000\n    9001\n"
        ),
    ),
    (
        "list-element-removed-with-its-comment",
        COMMENTED_SET,
        "ports",
        [443],
        COMMENTED_SET.replace("    80 # plain\n", ""),
    ),
    (
        "list-element-replaced",
        COMMENTED_SET,
        "ports",
        [81, 443],
        COMMENTED_SET.replace("80 # plain", "81 # plain"),
    ),
    (
        "one-line-list",
        "{ l = [ 1 2 3 ]; }",
        "l",
        [0, 1, 3, 4],
        "{ l = [ 0 1 3 4 ]; }",
    ),
    (
        "list-emptied-and-filled",
        "{ l = [ 1 2 ]; m = [ ]; }",
        (),
        {"l": [], "m": [1, 2]},
        "{ l = [ ]; m = [ 1 2 ]; }",
    ),
    (
        "nested-sets-and-lists",
        "{\n  a = {\n    b = [ { c = 1; d = 2; } { e = 3; } ]; # keep\n  };\n}\n",
        (),
        {"a": {"b": [{"c": 1, "d": 5}, {"e": 3}, {"f": 4}]}},
        "{\n  a = {\n    b = [ { c = 1; d = 5; } { e = 3; } { f = 4; } ]; # keep\n  };\n}\n",
    ),
    (
        "scalar-onto-a-set-is-a-replacement",
        "{ a = { b = 1; }; c = 2; }",
        (),
        {"a": 3, "c": 2},
        "{ a = 3; c = 2; }",
    ),
    (
        "set-spread-over-dotted-bindings",
        "{\n  a = { b = 1; }; # first\n  a.c = 2; # second\n  x = 1;\n}\n",
        "a",
        {"b": 1, "c": 3, "d": 4},
        "{\n  a = { b = 1; d = 4; }; # first\n  a.c = 3; # second\n  x = 1;\n}\n",
    ),
    (
        "set-of-dotted-bindings-only",
        "{\n  a.b = 1; # first\n  a.c = 2;\n  x = 1;\n}\n",
        "a",
        {"b": 1, "d": 4},
        "{\n  a.b = 1; # first\n  a.d = 4;\n  x = 1;\n}\n",
    ),
    (
        "dotted-member-becomes-a-scalar",
        "{\n  a.b = 1;\n  x = 1; # kept\n}\n",
        (),
        {"a": 5, "x": 1},
        "{\n  x = 1; # kept\n  a = 5;\n}\n",
    ),
    (
        "set-inside-a-let",
        'let\n  srcs = {\n    x86_64-linux = { url = "a"; hash = "h1"; }; # intel\n  };\n'
        "in\n{ src = srcs.x86_64-linux; }\n",
        "srcs",
        {"x86_64-linux": {"url": "a", "hash": "h2"}, "aarch64-linux": {"url": "b", "hash": "h3"}},
        'let\n  srcs = {\n    x86_64-linux = { url = "a"; hash = "h2"; }; # intel\n'
        '    aarch64-linux = {\n      url = "b";\n      hash = "h3";\n    };\n  };\nin\n{ src = srcs.x86_64-linux; }\n',
    ),
    (
        "a-call-around-the-set-stays",
        '{ fetchurl }: {\n  src = fetchurl {\n    url = "u"; # mirror\n    hash = "h";\n  };\n}\n',
        "src",
        {"url": "u", "hash": "h2"},
        '{ fetchurl }: {\n  src = fetchurl {\n    url = "u"; # mirror\n    hash = "h2";\n  };\n}\n',
    ),
    (
        "a-member-through-inherit",
        'let version = "1"; in { inherit version; pname = "p"; }',
        (),
        {"version": "2", "pname": "p"},
        'let version = "2"; in { inherit version; pname = "p"; }',
    ),
    (
        "a-new-member-of-the-value-not-the-let",
        "let x = 1; in { a = x; }",
        (),
        {"a": 1, "x": 2},
        "let x = 1; in { a = x; x = 2; }",
    ),
]


@pytest.mark.parametrize("before, path, value, after", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_set_changes_only_what_differs(before, path, value, after):
    document = nix.parse(before)
    document.set(path, value)
    assert document.text == after
    assert str(nix.parse(after)) == after


@pytest.mark.nix
def test_texts_after_mean_to_nix_what_we_read():
    data = [after for _, _, _, _, after in CASES if is_data(after)]
    assert nix_eval_many(data) == [nix.loads(text) for text in data]


def is_data(text):
    try:
        nix.loads(text, strict=True)
    except nix.NixNotDataError:
        return False
    return True


# (id, text, path, value, error words): each refused as a whole, the text left as it was.
REFUSALS = [
    (
        "removing-a-call",
        '{ a = 1; src = fetch { }; z = "x"; }',
        (),
        {"a": 2, "z": "y"},
        "src: the value is not data .*force replaces it",
    ),
    (
        # The member changed first is restored too.
        "replacing-a-call-after-a-change",
        '{ a = 1; src = fetch { }; z = "x"; }',
        (),
        {"a": 2, "src": "s", "z": "y"},
        "src: the value is not data",
    ),
    (
        "removing-an-element-that-is-not-data",
        "{ pkgs }: { l = [ 1 pkgs.git 3 ]; }",
        "l",
        [1, 3],
        r"l\[1\]: the value is not data",
    ),
    (
        # Changing `b` changes the `a` it names, which then no longer reads as 1.
        "a-member-that-names-another",
        "rec { a = 1; b = a; }",
        (),
        {"a": 1, "b": 2},
        "would not read back",
    ),
    ("a-name-that-needs-evaluation", '{ a = 1; ${"b"} = 2; }', (), {"a": 1}, "needs evaluation"),
]


@pytest.mark.parametrize("text, path, value, words", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_a_refused_part_refuses_the_whole(text, path, value, words):
    document = nix.parse(text)
    with pytest.raises(nix.NixEditError, match=words):
        document.set(path, value)
    assert document.text == text


@pytest.mark.parametrize(
    "text, value, after",
    [
        pytest.param(
            '{ a = 1; src = fetch { }; z = "x"; }',
            {"a": 2, "z": "x"},
            '{ a = 2; z = "x"; }',
            id="a-call-removed",
        ),
        # What cannot change member by member is replaced whole, as without the difference.
        pytest.param("rec { a = 1; b = a; }", {"a": 1, "b": 2}, "{\n  a = 1;\n  b = 2;\n}", id="replaced-whole"),
    ],
)
def test_force_changes_what_is_not_data(text, value, after):
    document = nix.parse(text)
    document.set((), value, force=True)
    assert document.text == after


def test_a_regenerated_data_file_keeps_its_comments():
    """One field changed in the data of a whole file writes what setting
    that field alone writes."""
    text = (SHARED_DATA / "maintainer-list.nix").read_text()
    data = nix.loads(text)
    member = next(name for name, fields in data.items() if "email" in fields and name in text[text.find("#") :])
    regenerated = copy.deepcopy(data)
    regenerated[member]["email"] = "new@example.org"
    document, alone = nix.parse(text), nix.parse(text)
    document.set((), regenerated)
    alone.set((member, "email"), "new@example.org")
    assert document.text == alone.text
    assert document.text.count("#") == text.count("#")


def identity_holds(document, paths):
    """`set(p, get(p))` changes nothing at each of `paths` that reads as data."""
    text = document.text
    for path in paths:
        try:
            value = document.get(path)
        except nix.NixNotDataError, nix.NixEditError, KeyError:
            continue
        document.set(path, value)
        assert document.text == text, path


@pytest.mark.parametrize(
    "text",
    [
        pytest.param("{ a = 1.50; b = 1e3; }", id="floats-as-written"),
        pytest.param("{ s = ''\n  x\n''; t = ''y''; }", id="indented-strings"),
        pytest.param('{ u = "\\u{e9}"; v = "\\$"; }', id="escapes"),
        pytest.param("[ (-1) (2) ]", id="parentheses"),
        pytest.param('{ "a" = { }; b.c = [ ]; }', id="quoted-and-dotted-names"),
    ],
)
def test_setting_what_get_reads_changes_nothing_in_any_layout(text):
    identity_holds(nix.parse(text), list(paths_in(nix.loads(text))))


def test_a_list_too_long_to_align_is_still_set():
    """Past the size of the table of common runs, the elements between the
    equal ends are replaced one for one; what is written still reads back."""
    document = nix.parse(nix.dumps(list(range(3000))))
    wanted = [0, *reversed(range(1, 2999)), 2999, 3000]
    document.set((), wanted)
    assert nix.loads(document.text) == wanted


@pytest.mark.parametrize("nix_file", sorted(SHARED_DATA.glob("*.nix")), ids=lambda p: p.stem)
def test_setting_what_get_reads_changes_nothing_in_data_files(nix_file):
    text = nix_file.read_text()
    paths = list(paths_in(nix.loads(text)))
    identity_holds(nix.parse(text), [(), *random.Random(nix_file.name).sample(paths, min(len(paths), 300))])


def edit_fixture_texts():
    """The texts before and after of the cases of the other edit tests, with
    the paths their edits name and the paths above those."""
    cases = [
        (name, before, [path for _, path, *_ in edits], after) for name, before, edits, after in test_edit_layout.CASES
    ]
    cases += [
        (name, before, [arguments[0] for _, arguments in edits], after)
        for name, before, edits, after, _ in test_edit_scope.FIXTURES
    ]
    for name, before, edited, after in cases:
        paths = {()}
        for path in edited:
            segments = tuple(path.split(".")) if isinstance(path, str) else tuple(path)
            paths.update(segments[:i] for i in range(len(segments) + 1))
        for which, text in [("before", before), ("after", after)]:
            yield pytest.param(text, sorted(paths, key=len), id=f"{name}-{which}")


@pytest.mark.parametrize("text, paths", list(edit_fixture_texts()))
def test_setting_what_get_reads_changes_nothing_in_the_edit_fixtures(text, paths):
    identity_holds(nix.parse(text), paths)


@settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.dictionaries(keys, writable, max_size=6), seed=st.integers(0, 2**32 - 1))
def test_setting_what_get_reads_changes_nothing_through_names(data, seed):
    scoped = scoped_document(plain(data), random.Random(seed), indirection=0.5)
    identity_holds(nix.parse(scoped.text), list(paths_in(plain(data))))


class Commented:
    """Multi-line text of data with a comment before and after every member
    and element, and the text of each member (with its comment after it)
    and its comments, by path."""

    def __init__(self, data):
        self.count = 0
        self.members = {}
        self.comments = {}
        self.text = self.value(data, (), 0) + "\n"

    def comment(self):
        self.count += 1
        return f"# c{self.count}"

    def value(self, value, path, depth):
        if isinstance(value, dict) and value:
            members = [(key, member, f"{key_text(key)} = ", ";") for key, member in value.items()]
            return self.lines("{", members, "}", path, depth)
        if isinstance(value, list) and value:
            return self.lines("[", [(i, element, "", "") for i, element in enumerate(value)], "]", path, depth)
        return nix.dumps(value)

    def lines(self, opening, members, closing, path, depth):
        indentation = "  " * (depth + 1)
        out = [opening]
        for segment, member, prefix, suffix in members:
            before, after = self.comment(), self.comment()
            text = self.value(member, (*path, segment), depth + 1)
            if opening == "[" and text.startswith("-"):
                text = f"({text})"  # else it would subtract from the element before
            written = prefix + text + suffix + " " + after
            self.members[(*path, segment)] = written
            self.comments[(*path, segment)] = [before, after]
            out += [indentation + before, indentation + written]
        return "\n".join([*out, "  " * depth + closing])


def containers(data):
    return [path for path in paths_in(data) if isinstance(at(data, path), (dict, list))]


def mutation(draw_index, draw_value, draw_key, value):
    """A change of `value`, a dict or a list: (kind, segment, new member);
    the member changed, added, removed, or an element inserted."""
    if isinstance(value, dict):
        kinds = ["add"] + (["change", "remove"] if value else [])
        kind = kinds[draw_index(len(kinds))]
        if kind == "add":
            key = draw_key()
            while key in value:
                key += "_"
            return kind, key, draw_value()
        return kind, list(value)[draw_index(len(value))], draw_value()
    kinds = ["insert"] + (["change", "remove"] if value else [])
    kind = kinds[draw_index(len(kinds))]
    index = draw_index(len(value) + (kind == "insert"))
    return kind, index, draw_value()


def mutated(value, kind, segment, member):
    value = copy.deepcopy(value)
    if kind == "remove":
        del value[segment]
    elif kind == "insert":
        value.insert(segment, member)
    else:
        value[segment] = member
    return value


def has_equal_elements(value):
    return isinstance(value, list) and any(same_data(a, b) for i, a in enumerate(value) for b in value[i + 1 :])


def same_edit_alone(text, path, kind, segment, member, old):
    """The text of the one edit that makes the same change, where the plain
    edits make it and the list has no two equal elements (which a longest
    common run may pair either way); None elsewhere, and for a set or list
    written empty, which is replaced whole."""
    if has_equal_elements(old) or not old:
        return None
    document = nix.parse(text)
    if kind == "remove":
        document.delete((*path, segment))
    elif kind == "insert":
        if segment != len(old):
            return None
        document.append(path, member)
    else:
        document.set((*path, segment), member)
    return document.text


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.dictionaries(keys, writable, max_size=6), choices=st.data())
def test_changes_by_difference_keep_what_stays(data, choices):
    data = plain(data)
    written = Commented(data)
    document = nix.parse(written.text)
    identity_holds(document, list(paths_in(data)))
    path = choices.draw(st.sampled_from(containers(data)))
    old = at(data, path)
    kind, segment, member = mutation(
        lambda n: choices.draw(st.integers(0, n - 1)),
        lambda: plain(choices.draw(writable)),
        lambda: choices.draw(keys),
        old,
    )
    new = mutated(old, kind, segment, member)
    document.set(path, new)
    expected = expected_after(data, "set", path, new)
    assert same_data(nix.loads(document.text), expected)
    alone = same_edit_alone(written.text, path, kind, segment, member, old)
    assert alone is None or document.text == alone
    # Whatever is not the member changed, nor holds it, stays byte for byte with its comments.
    changed = (*path, segment)
    for member_path, member_text in written.members.items():
        if member_path[: len(changed)] == changed or changed[: len(member_path)] == member_path:
            continue
        if has_equal_elements(old) and member_path[: len(path)] == path:
            continue  # equal elements, which a longest common run may pair either way
        assert member_text in document.text, (member_path, written.text, document.text)
        for comment in written.comments[member_path]:
            assert comment + "\n" in document.text or document.text.endswith(comment)


def several_changes(draw_index, draw_value, draw_key, value, count):
    """`value`, a dict or a list, after `count` changes, and the names or
    indexes of the members of `value` that none touched (none of a list whose
    elements, old and new, are not all different, since a longest common
    run may then pair equal ones either way)."""
    if isinstance(value, dict):
        new, untouched = copy.deepcopy(value), set(value)
        for _ in range(count):
            kind, key, member = mutation(draw_index, draw_value, draw_key, new)
            new = mutated(new, kind, key, member)
            untouched.discard(key)
        return new, untouched
    entries = list(enumerate(value))  # (index in `value`, or None for a new element; element)
    for _ in range(count):
        kind, index, member = mutation(draw_index, draw_value, draw_key, [e for _, e in entries])
        if kind == "remove":
            del entries[index]
        elif kind == "insert":
            entries.insert(index, (None, member))
        else:
            entries[index] = (None, member)
    untouched = {i for i, _ in entries if i is not None}
    if has_equal_elements(list(value) + [e for i, e in entries if i is None]):
        untouched = set()
    return copy.deepcopy([e for _, e in entries]), untouched


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.dictionaries(keys, writable, max_size=6), count=st.integers(1, 4), choices=st.data())
def test_several_changes_keep_what_none_touched(data, count, choices):
    data = plain(data)
    written = Commented(data)
    document = nix.parse(written.text)
    path = choices.draw(st.sampled_from(containers(data)))
    new, untouched = several_changes(
        lambda n: choices.draw(st.integers(0, n - 1)),
        lambda: plain(choices.draw(writable)),
        lambda: choices.draw(keys),
        at(data, path),
        count,
    )
    document.set(path, new)
    assert same_data(nix.loads(document.text), expected_after(data, "set", path, new))
    for member_path, member_text in written.members.items():
        if path[: len(member_path)] == member_path:
            continue  # it holds what changed
        if member_path[: len(path)] == path and member_path[len(path)] not in untouched:
            continue
        assert member_text in document.text, (member_path, written.text, document.text)
        for comment in written.comments[member_path]:
            assert comment + "\n" in document.text or document.text.endswith(comment)
