# The README's commands. `make test` and `make demo` configure and build as
# needed; the preset (release by default) picks the build folder.
PRESET ?= release
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)
# CI treats warnings as errors.
CMAKE_FLAGS ?= $(if $(CI),-DQUELM_WERROR=ON,)

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@scripts/install-deps.sh --check 2>/dev/null || scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake --preset $(PRESET) $(CMAKE_FLAGS)

configure: deps
	cmake --preset $(PRESET) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	scripts/bench.sh $(BUILD)

clean:
	rm -rf build
