# Front door: every target calls CMake. `make run` lists the sample trace, `make test` runs
# every test in a normal build and in a sanitizer (ASan + UBSan) build, then fuzzes for a minute,
# and ends with one line that says whether every step passed. Both begin by installing the
# Debian packages of packages.txt that the machine lacks: `make run` those of its build part,
# `make test` those of both parts (scripts/packages).
BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE    := $(BUILD)/examples/sample.trc

# `make fuzz`: every fuzz target in turn, FUZZ_SECONDS shared out evenly among them; each one's
# corpus grows from run to run in $(FUZZ_BUILD)/corpus/TARGET and a failing input is kept in
# $(FUZZ_BUILD)/crashes as TARGET-crash-... The targets, their seeds' folders and the build
# targets that make the seeds are listed in $(FUZZ_LIST), whose order the run keeps.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_LIST    := tests/fuzz/targets.txt
FUZZ_TARGETS ?= $(shell awk '/^[a-z]/ { print $$1 }' $(FUZZ_LIST))
# Column $(2) of target $(1)'s line: 2 its seeds' folder, 3 the build target that makes them.
fuzz_column = $(shell awk -v t=$(1) '$$1 == t { print $$$(2) }' $(FUZZ_LIST))
FUZZ_CXX     ?= clang++
# Room for a whole frame longer than 8000 octets, behind its title and record header.
FUZZ_MAX_LEN ?= 9000
# "yes" when FUZZ_CXX links a libFuzzer target (Debian: clang and libclang-rt-14-dev).
HAVE_FUZZER = $(shell printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  | $(FUZZ_CXX) -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null && echo yes)

# `make bench`: a Release build in $(BENCH_BUILD) and the benchmark, whose generated traces stay
# in that folder. BENCH_MB, BENCH_RUNS and BENCH_HUGE_MB set its sizes (see bench/lnkbench.cpp);
# BENCH_INDEX_MB, BENCH_INDEX_FILES and BENCH_INDEX_CALLS those of lnkindex's (bench/indexbench.cpp).
BENCH_BUILD ?= build-bench

# `make install`: the programs, their manual pages and the sample through `cmake --install`;
# a PREFIX written as ~/... is taken as under $(HOME), whichever shell gave it.
PREFIX ?= /usr/local

.PHONY: all build build-san build-fuzz run test test-steps test-normal test-san test-fuzz fuzz bench \
  install clean browser-deps

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-san:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLNK_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)

build-fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLNK_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS) \
	  $(sort $(foreach t,$(FUZZ_TARGETS),$(call fuzz_column,$(t),3)))

run:
	@scripts/packages build
	@$(MAKE) --no-print-directory build
	@for m in 0 1 2; do $(BUILD)/lnkshow -i$(SAMPLE) -m$$m -c || exit $$?; echo; done
	@echo "The tools are in $(BUILD)/ and $(BUILD)/tools/; to use them by name:" \
	  "make install PREFIX=~/.local, and ~/.local/bin in PATH"

install:
	@scripts/packages build
	@$(MAKE) --no-print-directory build
	cmake --install $(BUILD) --prefix $(patsubst ~%,$(HOME)%,$(PREFIX))

# ctest names the tests that failed in Testing/Temporary/LastTestsFailed.log; test-steps repeats
# them at the end, where a log cut to its last lines still shows them.
FAILED_LOG := Testing/Temporary/LastTestsFailed.log

test-normal: build
	cd $(BUILD) && rm -f $(FAILED_LOG) && ctest --output-on-failure -j $(JOBS)

test-san: build-san
	cd $(SAN_BUILD) && rm -f $(FAILED_LOG) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

fuzz: build-fuzz
	@each=$$(( $(FUZZ_SECONDS) / $(words $(FUZZ_TARGETS)) )); [ $$each -ge 1 ] || each=1; \
	for pair in $(foreach t,$(FUZZ_TARGETS),$(t):$(call fuzz_column,$(t),2)); do \
	  t=$${pair%%:*}; seeds=$${pair#*:}; \
	  echo "fuzz: $$t for $$each s"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes || exit 1; \
	  $(FUZZ_BUILD)/tests/fuzz/$$t -max_total_time=$$each -max_len=$(FUZZ_MAX_LEN) \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/tests/fuzz/$$seeds || exit 1; \
	done

test-fuzz:
	@if [ "$(HAVE_FUZZER)" = yes ]; then \
	  $(MAKE) --no-print-directory fuzz FUZZ_SECONDS=60; \
	else \
	  echo "test-fuzz: SKIPPED: $(FUZZ_CXX) cannot link a libFuzzer target" \
	       "(Debian: clang libclang-rt-14-dev)"; \
	fi

# The page tests' browser driver (puppeteer-core), installed from its lock file once it
# changes; npm comes with Node.js or from the [browser] part of packages.txt. Without npm or the
# registry the page tests skip with a line.
BROWSER_DIR := tests/browser
browser-deps:
	@command -v npm >/dev/null 2>&1 || scripts/packages browser || true
	@if [ -f $(BROWSER_DIR)/node_modules/.package-lock.json ] && \
	    [ ! $(BROWSER_DIR)/package-lock.json -nt $(BROWSER_DIR)/node_modules/.package-lock.json ]; then :; \
	elif command -v npm >/dev/null 2>&1; then \
	  (cd $(BROWSER_DIR) && npm ci --no-audit --no-fund --loglevel=error) || \
	    echo "browser-deps: npm ci failed: the page's browser tests will skip"; \
	else \
	  echo "browser-deps: SKIPPED: npm is not installed (Debian: nodejs npm)"; \
	fi

# The packages first, in a make of their own, so that the steps see what they installed. Every
# step runs, even after one has failed; the last line says which failed, if any.
test:
	@scripts/packages build test
	@$(MAKE) --no-print-directory browser-deps
	@$(MAKE) --no-print-directory test-steps

test-steps:
	@failed=; \
	$(MAKE) --no-print-directory test-normal || failed="$$failed normal"; \
	$(MAKE) --no-print-directory test-san || failed="$$failed sanitizer"; \
	if [ "$(HAVE_FUZZER)" = yes ]; then fuzz=fuzz; else fuzz="fuzz SKIPPED"; fi; \
	$(MAKE) --no-print-directory test-fuzz || failed="$$failed fuzz"; \
	for log in $(BUILD)/$(FAILED_LOG) $(SAN_BUILD)/$(FAILED_LOG); do \
	  [ -s $$log ] && sed 's|^|make test: failed in '"$${log%%/*}"': |' $$log; \
	done; \
	if [ -n "$$failed" ]; then echo "make test: FAILED:$$failed"; exit 1; fi; \
	echo "make test: all passed (normal, sanitizer, $$fuzz)"

bench:
	@scripts/packages build test bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target lnkshow lnkbench lnkstat mktrace lnk2json lnk2pcap pcap2lnk \
	  lnkindex indexbench lnkview
	$(BENCH_BUILD)/bench/lnkbench $(BENCH_BUILD)/lnkshow $(BENCH_BUILD)
	$(BENCH_BUILD)/bench/indexbench $(BENCH_BUILD)/tools/lnkindex $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
