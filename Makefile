# Front door: `make run` builds and starts the program, `make test` builds and runs every test.
PRESET ?= release
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: run build test sanitize bench fuzz clean

build: $(BUILD)/build.ninja
	cmake --build --preset $(PRESET) -j $(JOBS)

$(BUILD)/build.ninja: CMakeLists.txt CMakePresets.json
	cmake --preset $(PRESET)

run: build
	@$(BUILD)/dialogue/matpow

test: build
	ctest --preset $(PRESET) -j $(JOBS)

sanitize:
	$(MAKE) test PRESET=sanitize

clean:
	rm -rf build
