# Lumorel: the two commands a newcomer needs are `make run` and `make test`.
# Both first install whatever is missing (scripts/deps is idempotent).

SHELL := /bin/bash
BUILD_DIR ?= build
# The built-in dictionary data files live outside the repository.
export LUMOREL_DATA_DIR ?= $(abspath ../shared/data)
JOBS ?= $(shell nproc)

.PHONY: run test deps fonts serve host build-host build-host-e2e check-data install win32 test-unit test-e2e test-host run-host-tests test-win32 run-win32-tests test-journal-full bench bench-host bench-window clean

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

# Every part of the tests (scripts/test-all.mjs): the parts that share no display and no
# port side by side, then the time each part took. Fails when any part failed.
test: deps fonts
	@node scripts/test-all.mjs

test-unit:
	@node scripts/run-tests.mjs unit

test-e2e: fonts
	@node scripts/run-tests.mjs e2e

# Host unit tests and end-to-end tests of the real window, under a virtual display. The
# end-to-end tests run lumorel-e2e, the program with its test observer, which only this
# configuration builds; the tests need no dictionary data. Where it may, it runs in a
# network namespace of its own (loopback only), so the windows under test and a copy of
# the program open on the desktop cannot meet through the instance guard's abstract socket.
# Each end-to-end test has a display and a namespace of its own besides
# (tests/e2e/support/isolated.sh); HOST_E2E_SLOTS of them (one per two processors) run
# at once, as the resource "program" of the resources file ctest is given (below).
# A virtual display for a test or benchmark run; its server never resets when its last
# client goes (see tests/support/private-display.sh).
XVFB_RUN = xvfb-run -a -s "-screen 0 1280x1024x24 -noreset"
HOST_E2E_SLOTS ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -gt 0 ] || n=1; echo $$n)
HOST_TEST_RESOURCES = $(abspath $(BUILD_DIR))/host-test-resources.json
HOST_TEST_RUN = $(XVFB_RUN) ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS) --resource-spec-file $(HOST_TEST_RESOURCES)
test-host: build-host-e2e
	@$(MAKE) --no-print-directory run-host-tests

# The build the host tests run: the program, its test build and the tests.
build-host-e2e:
	@$(MAKE) --no-print-directory build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON

# The host tests of the last build-host-e2e.
run-host-tests:
	@printf '{"version":{"major":1,"minor":0},"local":[{"program":[{"id":"0","slots":%s}]}]}\n' $(HOST_E2E_SLOTS) > $(HOST_TEST_RESOURCES)
	@if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then unshare -n sh -c 'ip link set lo up && exec $(HOST_TEST_RUN)'; \
	else $(HOST_TEST_RUN); fi

# The host's unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/). UBSan's vptr check passes over the script engine's types, and leaks are
# looked for in our code only (tests/sanitize/).
.PHONY: test-asan fuzz
ASAN_BUILD_DIR ?= build-asan
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$(abspath tests/sanitize/lsan.supp):print_suppressions=0 \
  UBSAN_OPTIONS=suppressions=$(abspath tests/sanitize/ubsan.supp):print_stacktrace=1:halt_on_error=1
test-asan: deps fonts
	@cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Sanitize -DLUMOREL_SANITIZE=ON -DLUMOREL_DATA_DIR=$(LUMOREL_DATA_DIR) >/dev/null
	@cmake --build $(ASAN_BUILD_DIR) -j$(JOBS) --target lumorel_unit_tests
	@$(SANITIZE_ENV) $(XVFB_RUN) ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure -j$(JOBS) -E '^(e2e|tools)[.]'

# The fuzz targets of tests/fuzz (clang with libFuzzer, ASan and UBSan; build-fuzz/), each
# run for FUZZ_SECONDS over its seed corpus; what a run finds new stays in build-fuzz/corpus.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_CXX ?= clang++-14
fuzz: deps fonts
	@cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DLUMOREL_FUZZ=ON -DLUMOREL_DATA_DIR=$(LUMOREL_DATA_DIR) >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j$(JOBS) --target lumorel_fuzz_targets
	@set -e; for target in $(FUZZ_BUILD_DIR)/fuzz/*_fuzz; do \
	  name=$$(basename $$target _fuzz); mkdir -p $(FUZZ_BUILD_DIR)/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  status=0; (cd $(FUZZ_BUILD_DIR) && $(SANITIZE_ENV) fuzz/$${name}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    corpus/$$name $(abspath tests/fuzz/corpus)/$$name > $$name.log 2>&1) || status=$$?; \
	  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==|property broken|SUMMARY)' $(FUZZ_BUILD_DIR)/$$name.log || true; \
	  if [ $$status -ne 0 ]; then echo "$$name: the fuzzer ended with exit $$status (its output: $(FUZZ_BUILD_DIR)/$$name.log)"; exit 1; fi; \
	done

# The change journal's window tests at their full round counts: 25 kills at 10,000 and at
# 50,000 words, 10 closes at 50,000 words on two cores with CPU hogs, 20 starts with the
# keyring locked (test-host runs fewer rounds of each). About half an hour on two cores.
JOURNAL_FULL_RUN = env LUMOREL_JOURNAL_KILL_ROUNDS=25 LUMOREL_JOURNAL_CLOSE_ROUNDS=10 LUMOREL_LOCKED_KEYRING_ROUNDS=20 \
  $(XVFB_RUN) node --test --test-concurrency=1 tests/e2e/desktop_journal_kill.test.mjs \
  tests/e2e/desktop_journal_close.test.mjs tests/e2e/desktop_key_locked_keyring.test.mjs
test-journal-full:
	@$(MAKE) --no-print-directory build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON
	@if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then unshare -n sh -c 'ip link set lo up && exec $(JOURNAL_FULL_RUN)'; \
	else $(JOURNAL_FULL_RUN); fi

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
	@$(MAKE) --no-print-directory run-win32-tests

run-win32-tests:
	@ctest --test-dir $(WIN32_BUILD_DIR) --output-on-failure -j2

bench: deps
	@node scripts/run-bench.mjs

# Host benchmarks (Google Benchmark); they print figures and assert nothing.
bench-host: host
	@$(BUILD_DIR)/lumorel_bench

# The real window with banks of 10,000, 50,000 and 100,000 real words (BENCH_WINDOW_SIZES),
# every figure next to its floor from the same run and its goal; the test build with its
# page observer drives the page, from the programs of BUILD_DIR. Needs the dictionary data.
# CORES=2 pins the whole run (the program, the bare window, the floors measured in Node and
# the display server) to the first two cores it may use, the smallest machine the program
# serves: the reference setting for its figures. Takes about an hour and a half at CORES=2 on an idle
# machine. Where it may, it runs in a network namespace of its own, so the program's
# instance guard (an abstract socket) cannot meet another copy running on the machine.
# The first CORES processors of those this make may use (a make run under taskset keeps to them).
BENCH_CPUS = $(shell python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:$(CORES)])))')
BENCH_PIN = $(if $(CORES),taskset -c $(BENCH_CPUS),)
BENCH_WINDOW_RUN = $(BENCH_PIN) env LUMOREL_BUILD_DIR=$(abspath $(BUILD_DIR)) BENCH_WINDOW_CORES=$(CORES) \
  $(XVFB_RUN) node tests/bench/window/run.mjs
bench-window: deps check-data
	@$(MAKE) --no-print-directory build-host CMAKE_OPTIONS=-DLUMOREL_E2E_PROBE=ON
	@if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then unshare -n sh -c 'ip link set lo up && exec $(BENCH_WINDOW_RUN)'; \
	else $(BENCH_WINDOW_RUN); fi

clean:
	rm -rf $(BUILD_DIR)
