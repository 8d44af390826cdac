# The two commands of the README: `make run` opens the studio, `make test` runs every test.
# Both install what is missing first.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test bench run clean fuzz-build fuzz soak

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

# Every fuzz target briefly on its seed corpus (a fixed number of inputs from a fixed seed, so
# the run is the same every time), then the suite.
test: build fuzz-build
	FUZZ_RUNS=$(FUZZ_SHORT_RUNS) scripts/run_fuzz.sh
	ctest --preset default -j $(JOBS)

FUZZ_SHORT_RUNS ?= 400
FUZZ_SECONDS ?= 300

# The libFuzzer targets (fuzz/) with AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build of their own with clang 14.
fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DKIVO_BUILD_FUZZ=ON \
	  -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target kivo_fuzz

# Every fuzz target for FUZZ_SECONDS (5 minutes) each.
fuzz: fuzz-build
	scripts/run_fuzz.sh $(FUZZ_SECONDS)

# The long forms of the reliability tests: 1000 saves killed at random moments; 100 writes
# through the fault relay at 1% corruption, each checked on the board (100 here); 10 minutes
# ONLINE through the relay at 1% corruption; 30 minutes ONLINE against the realistic project
# with a write or force every second; 10 minutes of kivoplc trend on a virtual board.
soak: build
	KIVO_SAVE_KILLS=1000 ./build/tests/reliability/kivo_reliability_tests --gtest_filter='-OnlineUnderCorruption.*'
	KIVO_CORRUPTION_SECONDS=600 ./build/tests/reliability/kivo_reliability_tests --gtest_filter='OnlineUnderCorruption.*'
	KIVO_SOAK_SECONDS=1800 ./build/tests/cli/kivo_cli_tests --gtest_filter='OnlineSoak.*'
	KIVO_FAULT_WRITES=100 ./build/tests/cli/kivo_cli_tests --gtest_filter='OnlineThroughFaults.Writes*'
	KIVO_TREND_SECONDS=600 ./build/tests/cli/kivo_cli_tests --gtest_filter='TrendVirtualBoard.*'
	KIVO_RETAIN_LIVES=360 ./build/tests/cli/kivo_cli_tests --gtest_filter='RetainVirtualUno.AValueChangingEveryScan*'

# The benchmarks: flash and SRAM of the benchmark projects on the AVR toolchain and the longest
# interval between two PLC scans on a virtual Uno while ONLINE; then the studio's figures, each
# with its budget and ratio, and the trend chart's paint time. Both run; the target fails when either misses a budget.
bench: build
	@status=0; \
	./build/bench/kivo_board_bench || status=1; \
	QT_QPA_PLATFORM=offscreen ./build/bench/kivo_studio_bench || status=1; \
	./build/bench/kivo_link_bench || status=1; \
	QT_QPA_PLATFORM=offscreen ./build/bench/kivo_trend_paint_bench || status=1; \
	exit $$status

# Without a display (no $DISPLAY or $WAYLAND_DISPLAY) the studio runs inside xvfb-run, so the
# command also works on a headless machine. Extra arguments: make run ARGS=planta.kivoplc
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  ./build/app/kivo-plc-studio $(ARGS); \
	else \
	  echo "make run: no display found, starting the studio under xvfb-run"; \
	  xvfb-run -a -s '-screen 0 1600x1000x24' ./build/app/kivo-plc-studio $(ARGS); \
	fi

clean:
	rm -rf build build-debug build-fuzz
