# Lumorel: the two commands a newcomer needs are `make run` and `make test`.
# Both first install whatever is missing (scripts/deps is idempotent).

SHELL := /bin/bash
BUILD_DIR ?= build
# The built-in dictionary data files live outside the repository.
export LUMOREL_DATA_DIR ?= $(abspath ../shared/data)
JOBS ?= $(shell nproc)

.PHONY: run test deps fonts serve host build-host check-data install win32 test-unit test-e2e test-host test-win32 bench bench-host bench-window clean

deps:
	@bash scripts/deps

# The phonetic font files (Charis SIL cut to the IPA letters) in build/fonts/; rebuilt
# only when missing or older than their sources.
fonts:
	@bash tools/build-fonts.sh

# A program without the built-in data files has no dictionary: `run` and `host` stop
# first, naming the folder they looked in (LUMOREL_DATA_DIR).
check-data:
	@node tools/check-data.mjs

# Builds and starts the desktop program. Without a display (a server, CI) it says how
# to use the browser mode instead.
run: deps check-data fonts
	@if [ -f CMakeLists.txt ]; then \
	  $(MAKE) --no-print-directory host && \
	  if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(BUILD_DIR)/lumorel; \
	  else echo "No display: run 'xvfb-run -a $(BUILD_DIR)/lumorel' for a headless window, or 'make serve' and open the printed address in a browser."; \
	       exec node tools/static-server.mjs; fi; \
	else exec node tools/static-server.mjs; fi

# Serves the page for an ordinary browser on 127.0.0.1 and prints its address.
serve: deps fonts
	@exec node tools/static-server.mjs

host: check-data
	@$(MAKE) --no-print-directory build-host

# The build itself; CMAKE_OPTIONS adds configuration (the tests turn on LUMOREL_E2E_PROBE).
build-host: fonts
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DLUMOREL_DATA_DIR=$(LUMOREL_DATA_DIR) $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)

test: deps fonts
	@$(MAKE) --no-print-directory test-unit test-e2e test-host test-win32

test-unit:
	@node scripts/run-tests.mjs unit

test-e2e: fonts
	@node scripts/run-tests.mjs e2e

# Host unit tests and end-to-end tests of the real window, under a virtual display. The
# end-to-end tests run lumorel-e2e, the program with its test observer, which only this
# configuration builds; the tests need no dictionary data. Where it may, it runs in a
# network namespace of its own (loopback only), so the windows under test and a copy of
# the program open on the desktop cannot meet through the instance guard's abstract socket.
HOST_TEST_RUN = xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)
test-host:
	@if [ -f CMakeLists.txt ]; then \
	  $(MAKE) --no-print-directory build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON && \
	  if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then unshare -n sh -c 'ip link set lo up && exec $(HOST_TEST_RUN)'; \
	  else $(HOST_TEST_RUN); fi; \
	else echo "host: not built yet"; fi

# Installs the program for the current user (PREFIX=~/.local unless given): the program,
# its icon in the desktop sizes and a desktop entry, so launchers and docks show the owl.
PREFIX ?= $(HOME)/.local
install: deps host
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Windows build, cross-compiled with mingw-w64: the executable's resources and the
# Windows operating-system layer with its tests (windows/CMakeLists.txt).
WIN32_BUILD_DIR ?= $(BUILD_DIR)/win32
win32:
	@cmake -S windows -B $(WIN32_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=$(abspath windows/mingw-w64.cmake) >/dev/null
	@cmake --build $(WIN32_BUILD_DIR) -j$(JOBS)

# Its tests: the resources read back from the built object, and the Windows layer under
# wine in a fresh private prefix on a private virtual X server.
test-win32: win32
	@ctest --test-dir $(WIN32_BUILD_DIR) --output-on-failure -j2

bench: deps
	@node scripts/run-bench.mjs

# Host benchmarks (Google Benchmark); they print figures and assert nothing.
bench-host: host
	@$(BUILD_DIR)/lumorel_bench

# The real window with banks of 10,000 and 50,000 real words (BENCH_WINDOW_SIZES), every
# figure next to its floor from the same run; the test build with its page observer
# drives the page. Needs the dictionary data. Takes about a quarter of an hour on an idle
# machine. Where it may, it runs in a network namespace of its own, so the program's
# instance guard (an abstract socket) cannot meet another copy running on the machine.
BENCH_WINDOW_RUN = xvfb-run -a -s "-screen 0 1280x1024x24" node tests/bench/window/run.mjs
bench-window: deps check-data
	@$(MAKE) --no-print-directory build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON
	@if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then unshare -n sh -c 'ip link set lo up && exec $(BENCH_WINDOW_RUN)'; \
	else $(BENCH_WINDOW_RUN); fi

clean:
	rm -rf $(BUILD_DIR)
