BUILD ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
ORVANE := $(BUILD)/src/cli/orvane

.PHONY: setup configure build run test test-asan bench clean fuzz fuzz-build

setup:
	scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE)

build: configure
	cmake --build $(BUILD)

# The main job.
run: build
	$(ORVANE) deploy examples/web-with-db.yaml

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j4 --timeout 600

# The whole suite built with AddressSanitizer in its own directory, for the memory faults a plain
# run does not show; not part of `test`, as it doubles the build. Leaks are not reported: a
# blocking step that outlives the shutdown limit is left allocated on purpose.
ASAN_BUILD ?= build-asan

test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j4 --timeout 600

bench: build
	$(BUILD)/bench/orvane_bench

clean:
	rm -rf $(BUILD)

# The readers under libFuzzer (tests/fuzz), built by clang with ASan and UBSan in their own
# directory; not part of `test`. Each harness runs FUZZ_TIME seconds over its seeds, keeping
# what it learns in $(FUZZ_BUILD)/run/<name>/corpus, its output in fuzz.log and its findings
# (crash-*, leak-*, timeout-*) beside it; `make -j3 fuzz` runs three at a time.
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
FUZZERS := yaml_spec json_spec cron reference jwt docker_config layer
fuzz_build := $(abspath $(FUZZ_BUILD))

fuzz-build:
	scripts/setup fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DORVANE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) --target orvane_fuzzers

fuzz: $(addprefix fuzz-,$(FUZZERS))

$(addprefix fuzz-,$(FUZZERS)): fuzz-%: fuzz-build
	mkdir -p $(fuzz_build)/run/$*/corpus
	cd $(fuzz_build)/run/$* && ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer \
	  UBSAN_OPTIONS=print_stacktrace=1 $(fuzz_build)/tests/fuzz/$*_fuzzer corpus $(CURDIR)/tests/fuzz/corpus/$* \
	  $(if $(wildcard tests/fuzz/$*.dict),-dict=$(CURDIR)/tests/fuzz/$*.dict) \
	  -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 >fuzz.log 2>&1 \
	  && grep -a -m1 DONE fuzz.log || (tail -n 40 fuzz.log; exit 1)
