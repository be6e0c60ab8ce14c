BUILD ?= build
CMAKE_BUILD_TYPE ?= RelWithDebInfo
ORVANE := $(BUILD)/src/cli/orvane

.PHONY: setup configure build run test bench clean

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

bench: build
	$(BUILD)/bench/orvane_bench

clean:
	rm -rf $(BUILD)
