# The whole set-up: `make run` and `make test`. Both install what is missing first.
PREFIX ?= /usr/local
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
TSAN := build/tsan
FUZZ_SECONDS ?= 600
SEEDS ?= 1000
SEED_START ?= 0
JOBS ?= $(shell nproc)

.PHONY: all deps build build-sanitize run test test-release test-sanitize test-tsan install fuzz clean \
        difftest

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(RELEASE) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANITIZE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)

run: build
	./$(RELEASE)/roriv examples/tour.roriv

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-release test-sanitize

# The evaluator's script tests (tasks and the interpreter lock among them) under
# ThreadSanitizer; a reported race changes standard error and fails the test.
test-tsan: deps
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_TESTS=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	cmake --build $(TSAN) -j $(JOBS) --target roriv
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
	  python3 tests/scripts/run.py --roriv $(TSAN)/roriv tests/scripts/eval tests/scripts/repl

# Random programs on every engine the binary has; differing ones are shrunk into
# build/difftest. `make test` runs a fixed slice of 80 seeds.
difftest: build
	python3 tests/diff/difftest.py --roriv $(RELEASE)/roriv --seeds $(SEEDS) --start $(SEED_START) \
	  -j $(JOBS) --out build/difftest

install: build
	cmake --install $(RELEASE) --prefix $(PREFIX)

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	@for t in $(FUZZ)/*_fuzz; do \
	  name=$$(basename $$t); mkdir -p tests/fuzz/corpus-$$name; \
	  dict=; [ -f tests/fuzz/$$name.dict ] && dict=-dict=tests/fuzz/$$name.dict; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 $$dict tests/fuzz/corpus-$$name tests/fuzz/seeds/$$name || exit 1; \
	done

clean:
	rm -rf build
