# Every target runs in the project's environment (tools/in-env), which it
# creates on first use. `make help` lists them.
IN_ENV := tools/in-env

.PHONY: help run test test-python test-cpp test-cpp-oldest test-grammar test-sanitize test-install wheel fuzz lint format clean bench bench-instructions

## This list.
help:
	@awk '/^## /{doc=substr($$0, 4); next} /^[a-z-]+:/{if (doc) printf "  %-19s %s\n", substr($$1, 1, length($$1)-1), doc; doc=""}' $(MAKEFILE_LIST)

## The main job: a round trip of Nix data, checked by real Nix.
run:
	$(IN_ENV) python3 tools/demo.py

## Everything CI runs.
test: lint test-cpp test-cpp-oldest test-grammar test-python test-sanitize test-install

## The Python suite (one test: make test-python ARGS='-k name').
test-python:
	$(IN_ENV) python3 -m pytest $(ARGS)

## The C++ library's GoogleTest suite, warnings as errors.
test-cpp:
	$(IN_ENV) tools/cpp-tests

## The module and the GoogleTest suite again with the oldest GCC supported (12).
test-cpp-oldest:
	$(IN_ENV) tools/cpp-tests g++-12

## The grammar's corpus, and its CMake project built alone.
test-grammar:
	$(IN_ENV) tools/grammar-tests

## Both suites again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(IN_ENV) tools/sanitize

## The libFuzzer targets, one after another, FUZZ_SECONDS each (default 60).
fuzz:
	$(IN_ENV) fuzz/run

## Formatting, static checks, generated files up to date.
lint:
	$(IN_ENV) tools/lint

## Formats the C++ (clang-format) and the Python (ruff format).
format:
	$(IN_ENV) tools/format

## The binary wheel, with the tree-sitter runtime inside, repaired into dist/.
wheel:
	$(IN_ENV) tools/wheel

## The wheel and the sdist installed on bare Debian roots, and used (needs root).
test-install: wheel
	tools/test-install

## Removes everything built.
clean:
	rm -rf build dist tesk/libs/nix_parser*

## Speed and memory beside json, orjson and real Nix (a few minutes).
bench:
	$(IN_ENV) python3 bench/run.py

## Instructions of one loads and dumps of 1 MB, beside json and orjson (callgrind).
bench-instructions:
	$(IN_ENV) python3 bench/instructions.py
