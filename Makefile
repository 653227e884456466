# The project's commands. `make test` is what CI runs.
BUILD    ?= build
SANITIZE ?= OFF
WERROR   ?= OFF
JOBS     ?= $(shell nproc)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DVELORIN_SANITIZE=$(SANITIZE) -DVELORIN_WERROR=$(WERROR)

.PHONY: deps configure build test clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
