# Entry points. `make test` is the one command that, on a fresh machine,
# installs the dependencies, builds everything and runs every test: the normal
# build runs the Python tests and the resource tests (limits a sanitizer
# build cannot measure), the AddressSanitizer + UndefinedBehaviorSanitizer
# build every C++ test. Both builds treat warnings as errors and fail on any
# warning printed (scripts/build-warning-free). Compiling the
# C++ tests once instead of twice keeps `make test` within its time on a
# two-core machine; `make unit-test` still builds and runs them all in the
# normal build. For the same reason `make test` leaves the benchmarks out;
# `make build`, `make unit-test` and `make bench` build them.
JOBS ?= $(shell nproc)
CXX_TESTS ?= all
BENCH ?= ON
BUILD ?= build
ASAN_BUILD ?= build-asan
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 900
# The sanitizer tests run one process more than there are cores: each spends
# a share of its time waiting on fsync, sockets and the child processes it
# kills, and on two cores the extra process fills those waits (a sixth off
# the storage tests' wall time).
ASAN_CTEST_FLAGS ?= --output-on-failure -j $(shell echo $$(( $(JOBS) + 1 ))) --timeout 900

.PHONY: deps configure build unit-test asan-build asan-test test bench example commands-doc clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_UNITY=ON -DMORVEX_WERROR=ON \
	  -DMORVEX_CXX_TESTS=$(CXX_TESTS) -DMORVEX_BUILD_BENCH=$(BENCH)

build: configure
	scripts/build-warning-free $(BUILD) -j $(JOBS)

unit-test: build
	cd $(BUILD) && ctest $(CTEST_FLAGS)

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVEX_SANITIZE=ON -DMORVEX_BUILD_BENCH=OFF -DMORVEX_UNITY=ON \
	  -DMORVEX_WERROR=ON -DMORVEX_CXX_TESTS=all
	scripts/build-warning-free $(ASAN_BUILD) -j $(JOBS)

asan-test: asan-build
	cd $(ASAN_BUILD) && MORVEX_PYTHON_MODULE_DIR=$(CURDIR)/$(BUILD)/python \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ctest $(ASAN_CTEST_FLAGS)

test: CXX_TESTS = resources
test: BENCH = OFF
test: unit-test asan-test

bench: build
	@ls $(BUILD)/bench/*_bench

# Builds the native Python module (and the bundle writer the quickstart's
# loopback hub serves) and runs the quickstart.
example: configure
	cmake --build $(BUILD) -j $(JOBS) --target _morvexdb make_hub_bundle
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 examples/quickstart.py

# Runs the examples of docs/command_examples.jsonl against an in-memory
# database, records their answers and writes docs/commands.md from the code.
commands-doc: configure
	cmake --build $(BUILD) -j $(JOBS) --target commands_doc

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
