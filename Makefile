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

# Benchmarks, kept out of `make test`: the product kernels side by side, then whole-program
# runs on generated inputs. bench/check_tools.sh installs missing tools when run as root.
bench:
	bench/check_tools.sh
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	build/bench/bench/kernels_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	bench/whole_program.sh build/bench
