# The project's commands. `make test` is what CI runs.
BUILD    ?= build
SANITIZE ?= OFF
WERROR   ?= OFF
TSAN     ?= OFF
JOBS     ?= $(shell nproc)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DVELORIN_SANITIZE=$(SANITIZE) -DVELORIN_WERROR=$(WERROR) \
              -DVELORIN_TSAN=$(TSAN)

.PHONY: deps configure build test run clean fuzz fuzz-configure fuzz-seeds

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds, then runs tessor connected to the NETCONF test server (scripts/run-demo).
run: build
	scripts/run-demo $(BUILD)

clean:
	rm -rf $(BUILD)

# Builds the libFuzzer targets with clang (address and undefined sanitizers on) in
# $(FUZZ_BUILD), and only the libraries they need; with FUZZ_TARGET=<name> also runs
# fuzz/<name>.cpp for FUZZ_SECONDS. `make fuzz-seeds` runs every target once over its
# seed corpus (fuzz/corpus/<name>), as CI does.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGET  ?=
fuzz-configure: deps
	@command -v clang++ >/dev/null || { echo "make fuzz: needs clang and libclang-rt-dev (scripts/install-deps installs them)"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DVELORIN_FUZZ=ON -DVELORIN_SANITIZE=ON -DVELORIN_TESTS=OFF \
	      -DVELORIN_FUZZ_SECONDS=$(FUZZ_SECONDS)

fuzz: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(if $(FUZZ_TARGET),fuzz_run_$(FUZZ_TARGET),fuzz_targets)

fuzz-seeds: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_seeds
