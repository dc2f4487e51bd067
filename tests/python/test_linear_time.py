"""The grammar parses any text in time linear in its length.

A token whose longest match looks far ahead before falling back to a short
token makes each token after it look as far again, and text made of such
tokens parses in quadratic time. Each family below once did: runs of name
characters that a `/` or `:` further on could still have made a path or a
URI, and comments that never end. Each is parsed at two sizes, four times
apart, in one process; the larger may take at most 6 times as long:
linear time measures 4.0 to 4.4 here (larger trees fall out of the caches),
quadratic time 16, and the margin keeps a shared machine from failing it.
The ratio is the median over several rounds of the CPU times of the two
parses taken in turn, so that other work on the machine moves it little;
absolute speed is the business of the benchmarks.

Malformed text is held to the same bound through the reader: the runtime's
recovery from some errors once took time quadratic or worse in the text
after them.
"""

import statistics
import time

import pytest
import tree_sitter
from checkout import nix_language

from codec_vop.nix import NixSyntaxError, loads

SMALL, LARGE = 5_000, 20_000
ROUNDS = 7

# Text of about a given size: head, the unit repeated, tail.
FAMILIES = [
    pytest.param("", "-", "1", id="negations"),
    pytest.param("", "a.", "a", id="selections"),
    pytest.param("", "1+", "1", id="sums"),
    pytest.param("[ ", "1.", "1 ]", id="floats-in-a-list"),
    pytest.param("", "a+", "a", id="uri-scheme-characters"),
    pytest.param("", "-", "/", id="run-before-a-trailing-slash"),
    pytest.param("", "1.5e+", "1", id="exponent-signs"),
    # Runs under the bound before a `:` are looked through again at each token.
    pytest.param("", "1+" * 124 + "a:b ", "1", id="runs-of-250-before-uris"),
    pytest.param("", "1/*", "", id="unterminated-comments-after-values"),
    pytest.param("{ a ", "/* a ", "", id="unterminated-comments-among-bindings"),
    pytest.param("{ a, ", "/* a, ", "", id="unterminated-comments-among-formals"),
]


MALFORMED = [
    pytest.param("{ a = ", ",!", "", id="recovery-against-a-deepening-stack"),
    pytest.param("", "++~<!e", "", id="recovery-among-operators"),
    pytest.param("", "{", "", id="unclosed-sets"),
    pytest.param("", '"${', "", id="unclosed-interpolations"),
    pytest.param("", "a b = ", "", id="misplaced-bindings"),
]


def text(head: str, unit: str, tail: str, size: int) -> bytes:
    return (head + unit * ((size - len(head) - len(tail)) // len(unit)) + tail).encode()


def cpu_time(parse, source: bytes) -> float:
    start = time.thread_time()
    parse(source)
    return time.thread_time() - start


def assert_linear(parse, head: str, unit: str, tail: str) -> None:
    small, large = text(head, unit, tail, SMALL), text(head, unit, tail, LARGE)
    ratio = statistics.median(cpu_time(parse, large) / cpu_time(parse, small) for _ in range(ROUNDS))
    assert ratio <= 6, f"{LARGE} bytes took {ratio:.1f} times as long as {SMALL}"


@pytest.mark.parametrize("head, unit, tail", FAMILIES)
def test_parse_time_grows_linearly(head, unit, tail):
    assert_linear(tree_sitter.Parser(nix_language()).parse, head, unit, tail)


# Within a long run of name characters, no token looks through the run again
# for a `/` or `:`: the run parses about as fast as its tokens set apart.
RUNS = [
    pytest.param("-", "- ", id="negations"),
    pytest.param("1+", "1 + ", id="sums"),
    pytest.param("a.", "a . ", id="selections"),
    pytest.param("a+", "a + ", id="uri-scheme-characters"),
]


@pytest.mark.parametrize("glued, apart", RUNS)
def test_run_costs_what_its_tokens_cost_apart(glued, apart):
    parse = tree_sitter.Parser(nix_language()).parse
    run, tokens = text("", glued, "1", LARGE), text("", apart, "1", LARGE * len(apart) // len(glued))
    ratio = statistics.median(cpu_time(parse, run) / cpu_time(parse, tokens) for _ in range(ROUNDS))
    assert ratio <= 2, f"the run took {ratio:.1f} times as long as its tokens apart"


def refused(source: bytes) -> None:
    with pytest.raises(NixSyntaxError):
        loads(source.decode())


@pytest.mark.parametrize("head, unit, tail", MALFORMED)
def test_refusal_time_grows_linearly(head, unit, tail):
    assert_linear(refused, head, unit, tail)
