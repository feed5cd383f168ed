# The whole set-up: `make run` and `make test`. Both install what is missing first.
PREFIX ?= /usr/local
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
TSAN := build/tsan
WINDOWS := build/windows
# Upstream copies of the libraries that the Windows build compiles (see cmake/WindowsDeps.cmake);
# without them the build fetches the pinned commits.
VENDOR ?= ../shared/vendor
FUZZ_SECONDS ?= 600
SEEDS ?= 1000
SEED_START ?= 0
# What `make test` gives each fuzz target: its seeds and a few seconds of new inputs.
FUZZ_SMOKE_SECONDS ?= 5
JOBS ?= $(shell nproc)

.PHONY: all deps build build-sanitize build-tsan build-fuzz run test test-release test-sanitize \
	test-tsan test-fuzz-smoke test-load test-load-slice engine-growth install fuzz clean difftest windows \
	test-windows test-windows-slice

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_SANITIZE=ON \
	  -DRORIV_VALUE_CHECKS=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

run: build
	./$(RELEASE)/roriv examples/tour.roriv

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Besides the two test suites, `make test` builds the fuzz targets and runs each briefly, so
# that their build does not break unnoticed, and last builds the Windows program and runs a
# slice of the tests under Wine (test-windows-slice). The ThreadSanitizer suite is
# `make test-tsan`: a build of its own that `make test` would only build, not run.
test: test-release test-sanitize test-fuzz-smoke test-load-slice test-windows-slice

# The 64-bit Windows program, cross-built with MinGW-w64: build/windows/roriv.exe, one
# executable that needs only the DLLs every Windows has. Its libraries are built the first time
# and kept in build/windows.
windows: deps
	cmake -S . -B $(WINDOWS) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DRORIV_VENDOR_DIR=$(abspath $(VENDOR)) >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS) --target roriv

# Under Wine: the unit tests, compiled files against the Linux binary's (the same bytes, and
# each runs the other's), and the whole script suite on the evaluator, the machine and
# compiled files, with the Windows expectation files (tests/windows/wine_suite.py).
test-windows: windows build
	cmake --build $(WINDOWS) -j $(JOBS)
	python3 tests/windows/wine_suite.py --build $(WINDOWS) --linux-roriv $(RELEASE)/roriv -j $(JOBS)

# What `make test` runs of it: the examples, compiled files, and the script folders where the
# systems differ most, on both engines.
WINDOWS_SLICE := cli eval vm compiler modules/fs modules/proc modules/net modules/http modules/os
test-windows-slice: windows build
	python3 tests/windows/wine_suite.py --build $(WINDOWS) --no-unit --engines "eval vm" \
	  --linux-roriv $(RELEASE)/roriv -j $(JOBS) --slice $(WINDOWS_SLICE)

# http.serve under wrk while thousands of idle and half-sent connections are held (see the
# script for what it checks); `make test` runs a small slice of it.
test-load: build
	python3 tests/load/http_slow_clients.py --roriv $(RELEASE)/roriv --idle 5000 --half 1000 \
	  --seconds 10

test-load-slice: build
	python3 tests/load/http_slow_clients.py --roriv $(RELEASE)/roriv --idle 300 --half 100 \
	  --seconds 2

# Memory and time of the machine against the tree-walker: 20,000 definitions piped to the
# interactive loop and a chain of 30,000 nested imports (about a minute).
engine-growth: build
	python3 tests/load/engine_growth.py --roriv $(RELEASE)/roriv --defs 20000 --modules 30000 \
	  --max-ratio 2

build-tsan: deps
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_TESTS=OFF \
	  -DRORIV_TSAN=ON >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target roriv

# The script tests of tasks, awaits, imports and the interpreter lock, the loops and the native
# modules (which let the lock go while they block; http and net run threads of their own) under
# ThreadSanitizer, on the evaluator, the machine and as compiled files; a reported race changes
# standard error and fails the test.
TSAN_SCRIPTS := tests/scripts/eval tests/scripts/vm tests/scripts/repl tests/scripts/modules
test-tsan: build-tsan
	for engine in eval vm compiled; do \
	  TSAN_OPTIONS="halt_on_error=1 exitcode=66" python3 tests/scripts/run.py \
	    --roriv $(TSAN)/roriv --engine $$engine $(TSAN_SCRIPTS) || exit 1; \
	done

# Random programs on every engine the binary has; differing ones are shrunk into
# build/difftest. `make test` runs a fixed slice of 120 seeds.
difftest: build
	python3 tests/diff/difftest.py --roriv $(RELEASE)/roriv --seeds $(SEEDS) --start $(SEED_START) \
	  -j $(JOBS) --out build/difftest

# Checks the differential runner itself: a test build whose machine answers integer < wrongly
# for equal operands (only there, and only with RORIV_DIFF_MUTATE=lt) must be caught and the
# difference shrunk to a few lines.
difftest-mutate: deps
	cmake -S . -B build/mutate -G Ninja -DCMAKE_BUILD_TYPE=Release -DRORIV_TESTS=OFF \
	  -DRORIV_DIFF_MUTATE=ON >/dev/null
	cmake --build build/mutate -j $(JOBS) --target roriv
	RORIV_DIFF_MUTATE=lt python3 tests/diff/difftest.py --roriv build/mutate/roriv --seeds 200 \
	  -j $(JOBS) --expect-difference 12 --out build/difftest-mutate

install: build
	cmake --install $(RELEASE) --prefix $(PREFIX)

build-fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)

# Each target over its seeds and then for FUZZ_SMOKE_SECONDS on new inputs, which go to a
# scratch folder (the seeds stay as they are).
test-fuzz-smoke: build-fuzz
	@for t in $(FUZZ)/*_fuzz; do \
	  name=$$(basename $$t); scratch=$$(mktemp -d); \
	  dict=; [ -f tests/fuzz/$$name.dict ] && dict=-dict=tests/fuzz/$$name.dict; \
	  echo "fuzzing $$name for $(FUZZ_SMOKE_SECONDS)s"; \
	  $$t -max_total_time=$(FUZZ_SMOKE_SECONDS) -max_len=4096 $$dict $$scratch tests/fuzz/seeds/$$name \
	    >$$scratch.log 2>&1 || { tail -50 $$scratch.log; rm -rf $$scratch $$scratch.log; exit 1; }; \
	  rm -rf $$scratch $$scratch.log; \
	done

fuzz: build-fuzz
	@for t in $(FUZZ)/*_fuzz; do \
	  name=$$(basename $$t); mkdir -p tests/fuzz/corpus-$$name; \
	  dict=; [ -f tests/fuzz/$$name.dict ] && dict=-dict=tests/fuzz/$$name.dict; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $$dict tests/fuzz/corpus-$$name tests/fuzz/seeds/$$name || exit 1; \
	done

clean:
	rm -rf build
