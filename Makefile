# The two commands of the README: `make run` opens the studio, `make test` runs every test.
# Both install what is missing first.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test bench run clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset default

build: configure
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

# The benchmarks: flash and SRAM of the benchmark projects on the AVR toolchain and the longest
# interval between two PLC scans on a virtual Uno while ONLINE; then the studio's figures, each
# with its budget and ratio. Both run; the target fails when either misses a budget.
bench: build
	@status=0; \
	./build/bench/kivo_board_bench || status=1; \
	QT_QPA_PLATFORM=offscreen ./build/bench/kivo_studio_bench || status=1; \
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
	rm -rf build build-debug
