"""Eight threads share the module's one reader: the interpreter lock
serialises it, so every result is right. A subinterpreter may not import
the module and is told so with an exception."""

import os
import sys
import threading
import time

import pytest

from codec_vop.nix._cpp import nix_bindings as nb

THREADS = 8
SECONDS = float(os.environ.get("CODEC_VOP_CONCURRENCY_SECONDS", "10"))


def document(n):
    """A value of its own for thread `n`, large enough that a read is
    interrupted by thread switches, with its text."""
    value = {
        "thread": n,
        "name": f"worker-{n}",
        "items": [{"id": i, "tag": f"t{n}-{i}", "ratio": n + i / 8} for i in range(50 + n)],
        "nested": {"a": {"b": [n] * (n + 1)}, "flag": n % 2 == 0, "none": None},
    }
    return value, nb.dumps(value)


def worker(n, folder, start, failures, rounds):
    value, text = document(n)
    path = str(folder / f"doc-{n}.nix")
    start.wait()
    deadline = time.monotonic() + SECONDS
    done = 0
    try:
        while done == 0 or time.monotonic() < deadline:
            assert nb.loads(text) == value
            assert nb.dumps(value) == text
            nb.dump(value, path)
            with open(path) as f:
                assert f.read() == text
            assert nb.load(path) == value
            done += 1
    except Exception as error:  # reported by the main thread
        failures.append((n, error))
    rounds[n] = done


def test_eight_threads_read_and_write_at_once(tmp_path):
    start = threading.Barrier(THREADS)
    failures, rounds = [], [0] * THREADS
    # Switching threads as often as possible puts reads in every other thread's way.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(n, tmp_path, start, failures, rounds)) for n in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert failures == []
    assert all(rounds)


def test_a_subinterpreter_cannot_import_the_module():
    interpreters = pytest.importorskip("concurrent.interpreters")
    interpreter = interpreters.create()
    try:
        with pytest.raises(interpreters.ExecutionFailed, match="ImportError"):
            interpreter.exec("from codec_vop.nix._cpp import nix_bindings")
    finally:
        interpreter.close()
    assert nb.loads("{ a = 1; }") == {"a": 1}
