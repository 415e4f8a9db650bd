# Front door: every target calls CMake. `make run` lists the sample trace, `make test` runs
# every test in a normal build and in a sanitizer (ASan + UBSan) build.
BUILD     ?= build
SAN_BUILD ?= build-san
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE    := $(BUILD)/examples/sample.trc

.PHONY: all build build-san run test test-normal test-san clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-san:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLNK_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)

run: build
	@for m in 0 1 2; do $(BUILD)/lnkshow -i$(SAMPLE) -m$$m -c || exit $$?; echo; done

test-normal: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-san: build-san
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test: test-normal test-san

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
