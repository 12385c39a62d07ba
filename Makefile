# Drives CMake. `make run` builds the program alone and computes pi (g++, make and cmake
# suffice); `make test` builds and runs every test (GoogleTest too);
# `make test-asan` the unit tests in a Debug build under ASan and UBSan; `make test-tsan` the
# tests that start threads (label threads) under ThreadSanitizer; `make test-aarch64`
# cross-builds for 64-bit ARM and runs the unit tests and one program run under QEMU;
# `make test-windows` cross-builds agmpi.exe with MinGW-w64 and runs the unit tests and
# whole runs, checked against the Linux build, under Wine.
DIGITS ?= 1000000
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in CI (CI=true in its environment).
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_ARGS ?=
AARCH64_EMULATOR ?= qemu-aarch64 -L /usr/aarch64-linux-gnu
REFERENCE ?= tests/data/pi_decimals_1100000.txt
# Wine with a prefix of the Windows build folder's own, as the toolchain file sets it.
WINDOWS_EMULATOR ?= env WINEPREFIX=$(abspath $(BUILD)-windows)/wine-prefix WINEDEBUG=-all /usr/lib/wine/wine64

.PHONY: all configure build build-program run test test-asan test-tsan build-aarch64 test-aarch64 build-windows test-windows bench compare format clean

all: build

# CTest is told that a run without tests fails (--no-tests=error): a build folder
# configured without them must never pass for a tested one.
CTEST = ctest --no-tests=error --output-on-failure -j $(JOBS)
# The tests are built where GoogleTest is installed; `make test` insists on it.
REQUIRE_GTEST ?= OFF

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DAGMPI_WERROR=$(WERROR) \
	  -DAGMPI_REQUIRE_GTEST=$(REQUIRE_GTEST) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-program: configure
	cmake --build $(BUILD) -j $(JOBS) --target agmpi

run: build-program
	$(BUILD)/agmpi $(DIGITS)

test: REQUIRE_GTEST = ON
test: build
	$(CTEST) --test-dir $(BUILD)

# Debug keeps the precondition checks (AGMPI_CHECK) on; the long runs stay in `make test`.
test-asan:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DAGMPI_SANITIZE=ON -DAGMPI_WERROR=$(WERROR) \
	  -DAGMPI_REQUIRE_GTEST=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	$(CTEST) --test-dir $(BUILD)-asan -LE long

# The worker pool's tests and the driver's, whose runs start the pool, under TSan; only
# their binaries are built, since the other layers start no thread.
test-tsan:
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGMPI_TSAN=ON -DAGMPI_WERROR=$(WERROR) \
	  -DAGMPI_REQUIRE_GTEST=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)-tsan -j $(JOBS) --target test_run test_apnum_threads test_fft_shared test_fftmul_threads \
	  test_newton_shared test_driver
	$(CTEST) --test-dir $(BUILD)-tsan -L threads -LE long

# Needs g++-aarch64-linux-gnu, qemu-user and googletest (the sources of GoogleTest).
build-aarch64:
	cmake -S . -B $(BUILD)-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD)-aarch64 -j $(JOBS)

test-aarch64: build-aarch64
	$(CTEST) --test-dir $(BUILD)-aarch64 -LE long
	bash tools/check_pi_run.sh 100000 $(REFERENCE) -- $(AARCH64_EMULATOR) $(BUILD)-aarch64/agmpi

# Needs g++-mingw-w64-x86-64-posix, wine64 and googletest. The Linux program is built
# first: the whole runs of agmpi.exe are checked against it.
build-windows:
	cmake -S . -B $(BUILD)-windows --toolchain cmake/x86_64-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD)-windows -j $(JOBS)

test-windows: build-windows build-program
	$(CTEST) --test-dir $(BUILD)-windows -LE long
	bash tools/check_pi_run.sh 100000 $(REFERENCE) -- $(WINDOWS_EMULATOR) $(BUILD)-windows/agmpi.exe
	bash tools/check_windows_runs.sh $(BUILD)/agmpi $(BUILD)-windows -- $(WINDOWS_EMULATOR)

bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DAGMPI_BENCH=ON -DAGMPI_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	./$(BUILD)-bench/bench/agmpi_bench

compare: build
	bash tools/compare.sh --build-dir $(BUILD) $(COMPARE_ARGS)

format:
	find simd run driver apnum fftmul newton fft tests bench tools -name '*.h' -o -name '*.cpp' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-aarch64 $(BUILD)-windows

# Installs agmpi and its manual page under PREFIX (bin/, share/man/man1/).
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The release build with clang (Debian's clang, on the GNU C++ library) in $(BUILD)-clang,
# warnings as errors where WERROR says so, and its tests without the label long.
CLANG_CXX ?= clang++
.PHONY: build-clang test-clang clean-clang
build-clang:
	cmake -S . -B $(BUILD)-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CLANG_CXX) \
	  -DAGMPI_WERROR=$(WERROR) -DAGMPI_REQUIRE_GTEST=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)-clang -j $(JOBS)

test-clang: build-clang
	$(CTEST) --test-dir $(BUILD)-clang -LE long

clean: clean-clang
clean-clang:
	rm -rf $(BUILD)-clang

# The packages of the program (CPack): agmpi_VERSION_ARCH.deb and agmpi-VERSION-Linux.tar.gz
# in $(BUILD), and the Windows zip, agmpi-VERSION-win64.zip, in $(BUILD)-windows. The .deb
# needs dpkg-dev and file (its Depends are computed).
.PHONY: package package-windows
package: build
	cd $(BUILD) && cpack

package-windows: build-windows
	cd $(BUILD)-windows && cpack
