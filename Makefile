# The whole set-up: `make run` and `make test`. Both install what is missing first.
PREFIX ?= /usr/local
RELEASE := build/release
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc)

.PHONY: all deps build build-sanitize run test test-release test-sanitize install fuzz clean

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
	./$(RELEASE)/roriv examples/tour.roriv || ./$(RELEASE)/roriv --tokens examples/tour.roriv

test-release: build
	cd $(RELEASE) && ctest --output-on-failure -j $(JOBS)

test-sanitize: build-sanitize
	cd $(SANITIZE) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test: test-release test-sanitize

install: build
	cmake --install $(RELEASE) --prefix $(PREFIX)

fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRORIV_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	@for t in $(FUZZ)/*_fuzz; do \
	  name=$$(basename $$t); mkdir -p tests/fuzz/corpus-$$name; \
	  echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 tests/fuzz/corpus-$$name tests/fuzz/seeds/$$name || exit 1; \
	done

clean:
	rm -rf build
