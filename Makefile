# Every target runs in the project's environment (tools/in-env), which it
# creates on first use.
IN_ENV := tools/in-env

.PHONY: run test test-python test-cpp test-grammar test-sanitize fuzz lint clean bench

## The main job: a round trip of Nix data, checked by real Nix.
run:
	$(IN_ENV) python3 tools/demo.py

## Everything CI runs.
test: lint test-cpp test-grammar test-python test-sanitize

test-python:
	$(IN_ENV) python3 -m pytest

test-cpp:
	$(IN_ENV) tools/cpp-tests

test-grammar:
	$(IN_ENV) tools/grammar-tests

## Both suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(IN_ENV) tools/sanitize

## The libFuzzer targets, one after another, FUZZ_SECONDS each (default 60).
fuzz:
	$(IN_ENV) fuzz/run

lint:
	$(IN_ENV) tools/lint

clean:
	rm -rf build tesk/libs/nix_parser*

## Speed and memory beside json, orjson and real Nix (a few minutes).
bench:
	$(IN_ENV) python3 bench/run.py
