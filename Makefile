# Entry points. Each installs the Debian packages that are missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
WERROR ?= OFF
SANITIZE ?= OFF
JOBS ?= $(shell nproc)

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQM_WERROR=$(WERROR) -DQM_SANITIZE=$(SANITIZE)

.PHONY: deps configure build test demo bench fuzz fuzz-seeds tsan soak package package-check clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The main job on the built-in simulated logger: read it, report its newest trip, check the report's key.
# Only the command line and the libraries it links are built; `make test` builds the rest.
DEMO_DIR ?= demo
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quellmark-cli
	@mkdir -p $(DEMO_DIR)
	@$(BUILD_DIR)/cli/quellmark-cli --simulate demo info
	@cd $(DEMO_DIR) && ../$(BUILD_DIR)/cli/quellmark-cli --simulate demo trips
	@cd $(DEMO_DIR) && ../$(BUILD_DIR)/cli/quellmark-cli --simulate demo report > .report-path
	@cd $(DEMO_DIR) && ../$(BUILD_DIR)/cli/quellmark-cli verify "$$(cat .report-path)" && rm -f .report-path
	@echo "The report is in $(DEMO_DIR)/; open it with any PDF viewer. Kept in the records archive:"
	@$(BUILD_DIR)/cli/quellmark-cli archive list --serial 0042 --limit 3

bench:
	make build BUILD_TYPE=Release BUILD_DIR=build-release
	build-release/bench/bench_log_parse
	build-release/bench/bench_log_read
	build-release/bench/bench_report
	build-release/bench/bench_station
	build-release/bench/bench_radio_timer
	build-release/bench/bench_archive

# A short run of each decoder of outside bytes under libFuzzer, from the seed corpora kept in fuzz/corpus and
# the dictionaries in fuzz/dict. What a run finds goes to build-fuzz/corpus: the checkout stays as it is.
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = log_parser_fuzz:4096 radio_frames_fuzz:160 settings_fuzz:64 dev_info_fuzz:4096 \
	reply_stream_fuzz:4096 app_config_fuzz:1024
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_FUZZ=ON \
		-DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=OFF > /dev/null
	@cmake --build build-fuzz --target $(foreach t,$(FUZZ_TARGETS),$(firstword $(subst :, ,$(t))))
	@for t in $(FUZZ_TARGETS); do \
		name=$${t%%:*}; len=$${t##*:}; mkdir -p build-fuzz/corpus/$$name; \
		dict=; [ -f fuzz/dict/$$name.dict ] && dict=-dict=fuzz/dict/$$name.dict; \
		build-fuzz/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -max_len=$$len $$dict -artifact_prefix=build-fuzz/ \
			build-fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

# Writes the seed corpora anew from the simulated loggers of every scenario.
fuzz-seeds: build
	rm -rf fuzz/corpus
	$(BUILD_DIR)/fuzz/seeds/fuzz-seeds fuzz/corpus

# The threads of the channels, the timer, the radio engine, the lister, the forwards and the archive's
# writers under ThreadSanitizer.
TSAN_THREADS = Station|Channel|Communication|DeviceLister|SharedLogger|TimerFixture|MMTimer|RadioEngine|Hopping|Reports
TSAN_TESTS = $(TSAN_THREADS)|WialonMonitor|StationsWritingAtOnce|ReadingsWaitInTheSpool
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TSAN=ON -DQM_WERROR=$(WERROR) \
		-DQM_BUILD_BENCHMARKS=OFF > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target device_tests radio_tests station_tests telematics_tests \
		archive_tests
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Thousands of plug and unplug cycles with random link faults through the lister, under ASan and UBSan.
SOAK_CYCLES ?= 3000
soak: deps
	@$(MAKE) build SANITIZE=ON BUILD_DIR=build-sanitize BUILD_TYPE=Debug > /dev/null
	build-sanitize/tests/soak/lifecycle_soak $(SOAK_CYCLES)

# A Debian package of the programs, icons, desktop files, settings and udev rule.
package:
	$(MAKE) build BUILD_TYPE=Release BUILD_DIR=build-release
	cd build-release && cpack
	@ls build-release/*.deb

# The package installed into a fresh minimal Debian 12 system, the command line run there (root).
package-check: package
	scripts/package-check

clean:
	rm -rf $(BUILD_DIR)
