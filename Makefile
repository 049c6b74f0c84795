# Korvel's set-up commands: `make demo` decodes the bundled capture, `make test` builds and runs
# every test; `make check` (what CI runs) adds the format check, the sanitizer builds and short
# fuzz runs. Each installs what the machine is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The project's own builds treat warnings as errors; a plain CMake build only warns.
WERROR := -DKORVEL_WERROR=ON
SANITIZER_TESTS ?= .

.PHONY: all deps configure build test demo check format-check test-release test-asan test-tsan \
  fuzz bench package configure-windows test-windows package-windows clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_CHECKED=ON $(WERROR) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/bin/korvel decode examples/trf7970a_iso15693_inventory.vcd

# The Debian package of the build (CPack), in the build folder.
package: build
	cd $(BUILD) && cpack -G DEB

# A plain Release build, as most users build a CMake project, with the whole suite.
test-release: deps
	cmake -S . -B $(BUILD)-release -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-release -j $(JOBS)
	ctest --test-dir $(BUILD)-release --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer, each in a build folder of its own.
test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_CHECKED=ON \
	  -DKORVEL_SANITIZE=address -DKORVEL_BENCHMARKS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -R '$(SANITIZER_TESTS)'

test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_CHECKED=ON \
	  -DKORVEL_SANITIZE=thread -DKORVEL_BENCHMARKS=OFF $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -R '$(SANITIZER_TESTS)'

# The SDK, the host library and the plug-in cross-built for 64-bit Windows (MinGW-w64) into
# build-windows/, with their tests run under Wine; the zip of the DLLs and the README.
WINDOWS_BUILD ?= $(BUILD)-windows
configure-windows: deps
	cmake -S . -B $(WINDOWS_BUILD) --toolchain cmake/toolchains/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKORVEL_CHECKED=ON -DKORVEL_BENCHMARKS=OFF $(WERROR) $(CMAKE_FLAGS)

test-windows: configure-windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

package-windows: configure-windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target package_windows

# Short runs of every fuzz target (clang, with the address and undefined sanitizers), FUZZ_SECONDS
# each; `make fuzz FUZZ_SECONDS=600` for a longer run.
FUZZ_SECONDS ?= 15
fuzz: deps
	FUZZ_BUILD=$(BUILD)-fuzz scripts/fuzz $(FUZZ_SECONDS)

# Every tracked C++ source as .clang-format has it, and no line over 100 columns.
format-check: deps
	scripts/check-format

check: format-check test test-release test-asan test-tsan test-windows fuzz

# Korvel beside sigrok-cli and beside its own floors on long generated captures, in a Release
# build.
BENCH_BUILD ?= build-release
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target korvel korvel_plugin capture_bench \
	  results_bench host_bench scale_bench newline_floor
	python3 bench/run_bench.py --build $(BENCH_BUILD) $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD) $(BUILD)-release $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(WINDOWS_BUILD)
