# Thin wrapper over CMake. `make demo` and `make test` each build first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test bench fuzz clean

all: build

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j $(JOBS)

demo: build
	bash scripts/demo.sh

test:
	bash scripts/run-tests.sh

# Configures build/ with the benches on (SV_BENCH) and builds it first.
bench:
	bash scripts/bench.sh

# FUZZ_SECONDS per target; targets are built with clang into build-fuzz/.
fuzz:
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
