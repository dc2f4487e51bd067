"""Edits done on plain Python data, as the document should do them, and
the paths and places the property tests draw and check."""

import copy

from conftest import plain


def paths_in(value, prefix=()):
    yield prefix
    children = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for key, child in children:
        yield from paths_in(child, (*prefix, key))


def at(value, path):
    for segment in path:
        value = value[segment]
    return value


def by_difference(old, new):
    """Whether a `set` of `new` onto `old` changes only what differs: a dict
    onto a set, a list onto a list."""
    return (isinstance(old, dict) and isinstance(new, dict)) or (
        isinstance(old, list) and isinstance(new, (list, tuple))
    )


def expected_after(data, method, path, value):
    """`data` after the edit, done on plain Python data."""
    data, value = copy.deepcopy(data), plain(value)
    if method == "append":
        at(data, path).append(value)
        return data
    if not path:
        return value
    parent = data
    for segment in path[:-1]:
        parent = parent.setdefault(segment, {}) if isinstance(parent, dict) else parent[segment]
    if method == "delete":
        del parent[path[-1]]
    else:
        parent[path[-1]] = value
    return data


def offset(text, line, column):
    lines = text.split("\n")
    return sum(len(line) + 1 for line in lines[: line - 1]) + column - 1


def span_of(document, path, whole_lines):
    """The characters of the value at `path`, or of the lines it stands on."""
    text = document.text
    start_line, start_column, end_line, end_column = document.locate(path)
    start, end = offset(text, start_line, start_column), offset(text, end_line, end_column)
    if whole_lines:
        start = text.rfind("\n", 0, start) + 1
        end = len(text) if text.find("\n", end) < 0 else text.find("\n", end) + 1
    return start, end


def choose_edit(draw_index, draw_value, draw_key, data, deep):
    """An edit of `data`: set, delete or append at a path it has, or set at a
    path below a set it has; with `deep`, also two names below it, which
    writes a dotted binding. A set that only dotted bindings define cannot be
    set as a whole, and goes when its last member goes, so that edit comes
    last."""
    paths = list(paths_in(data))
    path = paths[draw_index(len(paths))]
    target = at(data, path)
    kinds = ["set"] + (["delete"] if path else []) + (["append"] if isinstance(target, list) else [])
    if isinstance(target, dict):
        kinds += ["add", "add-deep"] if deep else ["add"]
    kind = kinds[draw_index(len(kinds))]
    if kind == "add":
        return "set", (*path, draw_key()), draw_value()
    if kind == "add-deep":
        fresh = draw_key()
        while fresh in target:
            fresh += "_"
        return "set", (*path, fresh, draw_key()), draw_value()
    return kind, path, None if kind == "delete" else draw_value()
