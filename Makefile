# Drives CMake. `make run` computes pi; `make test` builds and runs every test;
# `make test-asan` the unit tests in a Debug build under ASan and UBSan; `make test-tsan` the
# tests that start threads (label threads) under ThreadSanitizer; `make test-aarch64`
# cross-builds for 64-bit ARM and runs the unit tests and one program run under QEMU.
DIGITS ?= 1000000
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in CI (CI=true in its environment).
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_ARGS ?=
AARCH64_EMULATOR ?= qemu-aarch64 -L /usr/aarch64-linux-gnu
REFERENCE ?= tests/data/pi_decimals_1100000.txt

.PHONY: all configure build run test test-asan test-tsan build-aarch64 test-aarch64 bench compare format clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/agmpi $(DIGITS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Debug keeps the precondition checks (AGMPI_CHECK) on; the long runs stay in `make test`.
test-asan:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DAGMPI_SANITIZE=ON -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -LE long

# The worker pool's tests and the driver's, whose runs start the pool, under TSan; only
# their binaries are built, since the other layers start no thread.
test-tsan:
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGMPI_TSAN=ON -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target test_simd test_apnum_threads test_fft_shared test_fftmul_threads \
	  test_newton_shared test_driver
	ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -L threads -LE long

# Needs g++-aarch64-linux-gnu, qemu-user and googletest (the sources of GoogleTest).
build-aarch64:
	cmake -S . -B $(BUILD)-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD)-aarch64 -j $(JOBS)

test-aarch64: build-aarch64
	ctest --test-dir $(BUILD)-aarch64 --output-on-failure -j $(JOBS) -LE long
	bash tools/check_pi_run.sh 100000 $(REFERENCE) -- $(AARCH64_EMULATOR) $(BUILD)-aarch64/agmpi

bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DAGMPI_BENCH=ON -DAGMPI_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	./$(BUILD)-bench/bench/agmpi_bench

compare: build
	bash tools/compare.sh --build-dir $(BUILD) $(COMPARE_ARGS)

format:
	find simd driver apnum fftmul newton fft tests bench tools -name '*.h' -o -name '*.cpp' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-aarch64

# Installs agmpi and its manual page under PREFIX (bin/, share/man/man1/).
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
