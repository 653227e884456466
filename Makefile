# The project's commands. `make test` is what CI runs.
BUILD    ?= build
SANITIZE ?= OFF
WERROR   ?= OFF
JOBS     ?= $(shell nproc)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DVELORIN_SANITIZE=$(SANITIZE) -DVELORIN_WERROR=$(WERROR)

.PHONY: deps configure build test run clean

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
