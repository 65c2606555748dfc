# Entry points. Each installs the Debian packages that are missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
SANITIZE ?= OFF
JOBS ?= $(shell nproc)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQM_WERROR=$(WERROR) -DQM_SANITIZE=$(SANITIZE)

.PHONY: deps configure build test demo bench fuzz package clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The main job on the built-in simulated logger: read it, report its newest trip, check the report's key.
DEMO_DIR ?= demo
demo: build
	@mkdir -p $(DEMO_DIR)
	@$(BUILD_DIR)/cli/quellmark-cli --simulate demo info
	@cd $(DEMO_DIR) && ../$(BUILD_DIR)/cli/quellmark-cli --simulate demo trips
	@cd $(DEMO_DIR) && ../$(BUILD_DIR)/cli/quellmark-cli --simulate demo report > .report-path
	@cd $(DEMO_DIR) && ../$(BUILD_DIR)/cli/quellmark-cli verify "$$(cat .report-path)" && rm -f .report-path
	@echo "The report is in $(DEMO_DIR)/; open it with any PDF viewer."

bench:
	make build BUILD_TYPE=Release BUILD_DIR=build-release
	build-release/bench/bench_log_parse
	build-release/bench/bench_log_read
	build-release/bench/bench_report --benchmark_filter=BM_FullReport65k
	build-release/bench/bench_report --benchmark_filter=BM_BareLibharuBaseline

# A short run of the log parser under libFuzzer; the corpus it grows stays in build-fuzz/corpus.
FUZZ_SECONDS ?= 30
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_FUZZ=ON \
		-DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF > /dev/null
	@cmake --build build-fuzz --target log_parser_fuzz
	@mkdir -p build-fuzz/corpus
	build-fuzz/fuzz/log_parser_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus

# A Debian package of the programs, icons, desktop files, settings and udev rule.
package:
	$(MAKE) build BUILD_TYPE=Release BUILD_DIR=build-release
	cd build-release && cpack
	@ls build-release/*.deb

clean:
	rm -rf $(BUILD_DIR)
