# Everyday commands: install what is missing, build, and run the tests.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build test test32 build32 bench release clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build -DZELK_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j$(JOBS)

test: build
	cd build && ctest --output-on-failure -j$(JOBS)
	cmake -S . -B build-tsan -DZELK_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-tsan -j$(JOBS) --target thread_tests
	cd build-tsan && ctest --output-on-failure -j$(JOBS) -L threads

build32: deps
	cmake -S . -B build32 -DZELK_ARCH=32 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake $(CMAKE_FLAGS) >/dev/null
	cmake --build build32 -j$(JOBS)

test32: build32
	cd build32 && ctest --output-on-failure -j$(JOBS)

# The benchmarks, in a plain optimised native build: each hot path beside its usual alternative.
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build-bench -j$(JOBS) --target benchmarks
	build-bench/bin/bench_pixtrel
	build-bench/bin/bench_sketch

# The shipped files: i386 deliverables from a plain i386 build, the _x64 ones from a plain native build.
release: deps
	cmake -S . -B release64 -DZELK_TESTS=OFF >/dev/null
	cmake --build release64 -j$(JOBS) --target deliverables
	cmake -S . -B release32 -DZELK_ARCH=32 -DZELK_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake >/dev/null
	cmake --build release32 -j$(JOBS) --target deliverables

clean:
	rm -rf build build32 build-tsan build-bench release32 release64
