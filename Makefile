# Everyday commands: install what is missing, build, and run the tests.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The builds' own makes say nothing of the folders they enter and leave.
MAKEFLAGS += --no-print-directory

.PHONY: demo deps build test test32 build32 bench fuzz soak release clean

# The demo: a simulated scanner feeds two duplex sheets of generated pages through a driver build,
# and the example host writes the four page images and report.txt into out/; then a second
# simulated scanner sends one device-JPEG page through a build that binds the image library, which
# decodes it, and the host writes that page and its report into out/device-jpeg/. It installs and
# builds only what it needs (a plain native tree of those targets, build-demo/), and says one line
# per step; the configure and build output goes to build-demo/demo.log, shown when a step fails.
DEMO_BUILD ?= Goler_x64-0.9.2015.423
DEMO_JPEG_BUILD ?= Darul-0.9.2015.707
demo_target = deliv_$(subst +,_,$(subst .,_,$(subst -,_,$(1))))
DEMO_TARGET = $(call demo_target,$(DEMO_BUILD))
DEMO_JPEG_TARGET = $(call demo_target,$(DEMO_JPEG_BUILD))
DEMO_LOG = build-demo/demo.log
demo:
	@echo "demo 1/4: the packages it needs (scripts/install-deps demo)"
	@scripts/install-deps demo
	@echo "demo 2/4: configuring build-demo/ (output in $(DEMO_LOG))"
	@mkdir -p build-demo
	@cmake -S . -B build-demo -DZELK_DEMO=ON $(CMAKE_FLAGS) >$(DEMO_LOG) 2>&1 || { cat $(DEMO_LOG); exit 1; }
	@echo "demo 3/4: building scanhost, the scanner simulator, lib$(DEMO_BUILD).so, lib$(DEMO_JPEG_BUILD).so and libPixtrel (about a minute the first time)"
	@cmake --build build-demo -j$(JOBS) --target scanhost usbsim $(DEMO_TARGET) $(DEMO_JPEG_TARGET) deliv_Pixtrel \
	  >>$(DEMO_LOG) 2>&1 || { tail -n 60 $(DEMO_LOG); echo "demo: the build failed; all of its output is in $(DEMO_LOG)"; exit 1; }
	@echo "demo 4/4: scanning two duplex sheets (tools/host/demo.usbsim) into out/, then one device-JPEG page (tools/host/demo-jpeg.usbsim) into out/device-jpeg/"
	@DEMO_BUILD=$(DEMO_BUILD) DEMO_JPEG_BUILD=$(DEMO_JPEG_BUILD) tools/host/run-demo build-demo out
	@echo "demo: done; the pages and report.txt are in out/ and out/device-jpeg/ (make clean removes them)"

# Every package of every target (make test and CI); make demo, bench and fuzz install their own set.
deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build -DZELK_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build -j$(JOBS)

# The tests of both native trees; the last two lines say how long each tree's tests took.
test: build
	@scripts/timed-ctest build "ASan and UBSan" -j$(JOBS)
	cmake -S . -B build-tsan -DZELK_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build build-tsan -j$(JOBS) --target thread_tests
	@scripts/timed-ctest build-tsan "ThreadSanitizer, tests of threaded code" -j$(JOBS) -L threads
	@cat build/test-time.txt build-tsan/test-time.txt

# The i386 tree: natively where the kernel runs i386 programs, else under qemu-i386;
# I386_EMULATOR=qemu-i386 forces the emulated way on any machine.
I386_EMULATOR ?=
export I386_EMULATOR JOBS CMAKE_FLAGS
build32: deps
	@scripts/i386-tree build

test32: deps
	@scripts/i386-tree test

# The benchmarks, in an optimised native build without sanitizers.
bench:
	@scripts/install-deps bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build-bench -j$(JOBS) --target benchmarks
	for b in build-bench/bin/bench_*; do "$$b"; done
	# libjpeg-turbo once more without its SIMD paths, for the plain-C comparison.
	JSIMD_FORCENONE=1 build-bench/bin/bench_jpeg_decode --benchmark_report_aggregates_only=true
	JSIMD_FORCENONE=1 build-bench/bin/bench_jpeg_encode --benchmark_report_aggregates_only=true

# The fuzz targets (clang, libFuzzer) for FUZZ_TIME seconds each; a crash input lands in the target's
# crashes/ folder, which the test trees replay.
FUZZ_TIME ?= 60
fuzz:
	@scripts/install-deps fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZELK_FUZZ=ON -DZELK_SANITIZE=ON -DZELK_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-fuzz -j$(JOBS) --target fuzz_jpeg_decode fuzz_jpeg_decode_seeds fuzz_jfif_assemble
	cmake --build build-fuzz -j$(JOBS) --target fuzz_enhance_exports fuzz_enhance_exports_seeds
	mkdir -p build-fuzz/corpus/jpeg_decode
	build-fuzz/bin/fuzz_jpeg_decode_seeds build-fuzz/corpus/jpeg_decode
	build-fuzz/bin/fuzz_jpeg_decode -max_total_time=$(FUZZ_TIME) -dict=fuzz/jpeg_decode/jpeg.dict \
	  -artifact_prefix=fuzz/jpeg_decode/crashes/ build-fuzz/corpus/jpeg_decode
	cmake --build build-fuzz -j$(JOBS) --target fuzz_jpeg_crop fuzz_jpeg_crop_seeds
	mkdir -p build-fuzz/corpus/jpeg_crop
	build-fuzz/bin/fuzz_jpeg_crop_seeds build-fuzz/corpus/jpeg_crop
	build-fuzz/bin/fuzz_jpeg_crop -max_total_time=$(FUZZ_TIME) -dict=fuzz/jpeg_decode/jpeg.dict \
	  -artifact_prefix=fuzz/jpeg_crop/crashes/ build-fuzz/corpus/jpeg_crop
	mkdir -p build-fuzz/corpus/jfif_assemble
	build-fuzz/bin/fuzz_jfif_assemble -max_total_time=$(FUZZ_TIME) build-fuzz/corpus/jfif_assemble
	mkdir -p build-fuzz/corpus/enhance_exports
	build-fuzz/bin/fuzz_enhance_exports_seeds build-fuzz/corpus/enhance_exports
	build-fuzz/bin/fuzz_enhance_exports -max_total_time=$(FUZZ_TIME) \
	  -artifact_prefix=fuzz/enhance_exports/crashes/ build-fuzz/corpus/enhance_exports
	cmake --build build-fuzz -j$(JOBS) --target fuzz_binarize_exports fuzz_binarize_exports_seeds
	mkdir -p build-fuzz/corpus/binarize_exports
	build-fuzz/bin/fuzz_binarize_exports_seeds build-fuzz/corpus/binarize_exports
	build-fuzz/bin/fuzz_binarize_exports -max_total_time=$(FUZZ_TIME) \
	  -artifact_prefix=fuzz/binarize_exports/crashes/ build-fuzz/corpus/binarize_exports
	cmake --build build-fuzz -j$(JOBS) --target fuzz_cleanup_exports fuzz_cleanup_exports_seeds
	mkdir -p build-fuzz/corpus/cleanup_exports
	build-fuzz/bin/fuzz_cleanup_exports_seeds build-fuzz/corpus/cleanup_exports
	build-fuzz/bin/fuzz_cleanup_exports -max_total_time=$(FUZZ_TIME) \
	  -artifact_prefix=fuzz/cleanup_exports/crashes/ build-fuzz/corpus/cleanup_exports
	cmake --build build-fuzz -j$(JOBS) --target fuzz_settings_files fuzz_settings_files_seeds
	mkdir -p build-fuzz/corpus/settings_files
	build-fuzz/bin/fuzz_settings_files_seeds build-fuzz/corpus/settings_files
	build-fuzz/bin/fuzz_settings_files -max_total_time=$(FUZZ_TIME) -timeout=10 \
	  -artifact_prefix=fuzz/settings_files/crashes/ build-fuzz/corpus/settings_files
	cmake --build build-fuzz -j$(JOBS) --target fuzz_scanner_replies fuzz_scanner_replies_seeds
	mkdir -p build-fuzz/corpus/scanner_replies
	build-fuzz/bin/fuzz_scanner_replies_seeds build-fuzz/corpus/scanner_replies
	build-fuzz/bin/fuzz_scanner_replies -max_total_time=$(FUZZ_TIME) -timeout=30 -max_len=4096 \
	  -artifact_prefix=fuzz/scanner_replies/crashes/ build-fuzz/corpus/scanner_replies
	cmake --build build-fuzz -j$(JOBS) --target fuzz_single_replies fuzz_single_replies_seeds
	mkdir -p build-fuzz/corpus/single_replies
	build-fuzz/bin/fuzz_single_replies_seeds build-fuzz/corpus/single_replies
	build-fuzz/bin/fuzz_single_replies -max_total_time=$(FUZZ_TIME) -timeout=30 -max_len=4096 \
	  -artifact_prefix=fuzz/single_replies/crashes/ build-fuzz/corpus/single_replies
	cmake --build build-fuzz -j$(JOBS) --target fuzz_job_parameter fuzz_job_parameter_seeds
	mkdir -p build-fuzz/corpus/job_parameter
	build-fuzz/bin/fuzz_job_parameter_seeds build-fuzz/corpus/job_parameter
	build-fuzz/bin/fuzz_job_parameter -max_total_time=$(FUZZ_TIME) \
	  -artifact_prefix=fuzz/job_parameter/crashes/ build-fuzz/corpus/job_parameter
	cmake --build build-fuzz -j$(JOBS) --target fuzz_job_replies fuzz_job_replies_seeds
	mkdir -p build-fuzz/corpus/job_replies
	build-fuzz/bin/fuzz_job_replies_seeds build-fuzz/corpus/job_replies
	build-fuzz/bin/fuzz_job_replies -max_total_time=$(FUZZ_TIME) -timeout=30 -max_len=4096 \
	  -artifact_prefix=fuzz/job_replies/crashes/ build-fuzz/corpus/job_replies

# The soak: 1,000 A4 duplex sheets through Goler_x64 on the scanner simulator, in one job and in
# 100 jobs of 10, in an optimised tree without sanitizers; it prints the memory, descriptor and
# thread figures every 100 sheets and fails when any grows. SOAK_SHEETS shortens it.
SOAK_SHEETS ?= 1000
soak: deps
	cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	cmake --build build-soak -j$(JOBS) --target soak_goler
	build-soak/bin/soak_goler $(SOAK_SHEETS)


# The shipped files: i386 deliverables from a plain i386 build, the _x64 ones from a plain native build.
release: deps
	cmake -S . -B release64 -DZELK_TESTS=OFF >/dev/null
	cmake --build release64 -j$(JOBS) --target deliverables
	cmake -S . -B release32 -DZELK_ARCH=32 -DZELK_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake >/dev/null
	cmake --build release32 -j$(JOBS) --target deliverables

clean:
	rm -rf build build32 build-tsan build-bench build-fuzz build-soak build-demo release32 release64 out
