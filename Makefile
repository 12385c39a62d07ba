# Drives CMake. `make run` computes pi; `make test` builds and runs every test.
DIGITS ?= 1000000
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in CI (CI=true in its environment).
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: all configure build run test bench compare format clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DAGMPI_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/agmpi $(DIGITS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DAGMPI_BENCH=ON -DAGMPI_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	./$(BUILD)-bench/bench/agmpi_bench

compare: build
	bash tools/compare.sh --build-dir $(BUILD) $(COMPARE_ARGS)

format:
	find driver apnum fftmul newton fft tests bench tools -name '*.h' -o -name '*.cpp' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan

# Installs agmpi and its manual page under PREFIX (bin/, share/man/man1/).
PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)
