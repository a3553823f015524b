# Front door: `make run` builds and starts the program, `make test` builds and runs every test;
# both first install the Debian packages the preset needs and lacks (.ci/debian-packages), or
# say how, and stop.
# PRESET=windows cross-builds for Windows and runs the tests under wine; PRESET=aarch64
# cross-builds for Linux on ARM64 and runs the tests under qemu; PRESET=wasm builds the
# WebAssembly module and runs it under node.
PRESET ?= release
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: run build test sanitize bench fuzz clean web serve debian-packages

build: $(BUILD)/build.ninja
	cmake --build --preset $(PRESET) -j $(JOBS)

# Checked on every build, before the configure step: a tree configured without GoogleTest
# builds no tests.
$(BUILD)/build.ninja: CMakeLists.txt CMakePresets.json | debian-packages
	cmake --preset $(PRESET)

debian-packages:
	@.ci/install-debian-packages $(PRESET)

run: build
ifeq ($(PRESET),windows)
	@WINEPREFIX=$(CURDIR)/$(BUILD)/wineprefix cmake/wine-run $(BUILD)/dialogue/matpow.exe
else ifeq ($(PRESET),aarch64)
	@cmake/qemu-run $(BUILD)/dialogue/matpow
else ifeq ($(PRESET),wasm)
	@cmake/wasm-run $(BUILD)/dialogue/matpow.wasm
else
	@$(BUILD)/dialogue/matpow
endif

test: build
	ctest --preset $(PRESET) -j $(JOBS)

sanitize:
	$(MAKE) test PRESET=sanitize

# The web page: the wasm preset's module and the page's static files, made into build/web/.
# `make serve` shows it at http://127.0.0.1:8000/ (any static file server will do).
web:
	$(MAKE) build PRESET=wasm

serve: web
	python3 -m http.server --bind 127.0.0.1 --directory build/web 8000

clean:
	rm -rf build

# Benchmarks, kept out of `make test`: the product kernels side by side, then whole-program
# runs on generated inputs. bench/check_tools.sh installs missing tools when run as root.
bench:
	@.ci/install-debian-packages bench
	bench/check_tools.sh
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	build/bench/bench/kernels_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	bench/whole_program.sh build/bench

# Installs the build: `make install PREFIX=/opt/matpow` (default /usr/local); DESTDIR stages
# it below another root.
PREFIX ?= /usr/local
.PHONY: install package
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The packages of the build, written to $(BUILD): a .deb on Linux (for arm64 with
# PRESET=aarch64); with PRESET=windows a ZIP and a 64-bit installer.
package: build
	cd $(BUILD) && cpack

# Builds the libFuzzer targets (clang) and runs each for FUZZ_SECONDS over a copy of its
# checked-in corpus in build/fuzz/corpus/, which the run may extend; the checked-in corpus is
# never written. Inputs that fail are kept in build/fuzz/findings/.
FUZZ_SECONDS ?= 60
# Each target is folder/name: the fuzzer build/fuzz/folder/name_fuzz, its corpus
# folder/fuzz/corpus/name and, if present, its dictionary folder/fuzz/name.dict.
FUZZ_TARGETS := console/read_numbers console/format_real dialogue/dialogue matrix/kernels extended/soft
fuzz:
	@.ci/install-debian-packages fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@set -e; for path in $(FUZZ_TARGETS); do \
	  folder=$${path%/*}; target=$${path#*/}; \
	  corpus=build/fuzz/corpus/$$target; findings=build/fuzz/findings/$$target; \
	  mkdir -p $$corpus $$findings; cp $$folder/fuzz/corpus/$$target/* $$corpus/; \
	  options="-max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$$findings/"; \
	  if [ -f $$folder/fuzz/$$target.dict ]; then options="$$options -dict=$$folder/fuzz/$$target.dict"; fi; \
	  if [ $$target = format_real ]; then options="$$options -max_len=16"; fi; \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	  build/fuzz/$$folder/$${target}_fuzz $$options $$corpus; \
	done
