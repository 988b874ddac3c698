# Entry points; see README.md.
JOBS ?= $(shell nproc)
# ThreadSanitizer cannot map its shadow memory with high mmap randomisation.
TSAN_RUN := $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo "setarch $$(uname -m) -R")

.PHONY: deps deps-demo test test-demo test-python test-browser test-asan test-tsan test-release test-clang header-check lint build-win32 test-win32 bench-win32 win32-kit demo build release mingw-check bench bench-db bench-fleet bench-progress bench-serve fuzz docs clean

deps:
	@scripts/install-deps.sh

# Extra cache settings for the demo build. CI gives it
# "-DHEXLANE_WERROR=ON -DHEXLANE_BUILD_TESTS=ON" and runs the optimised suite
# in that same tree (test-demo): one optimised build of the sources, not two.
DEMO_CMAKE_ARGS ?=
DEMO_CONFIGURE = cmake --preset demo $(DEMO_CMAKE_ARGS) >/dev/null

# Only what the demo needs: the library, the tool and the simulator.
deps-demo:
	@scripts/install-deps.sh demo

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test: build-debug
	ctest --preset debug

# The suite under AddressSanitizer and UndefinedBehaviorSanitizer, built with
# clang (the other builds of the suite are GCC's).
test-asan:
	@scripts/install-deps.sh clang
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test-tsan: build-tsan
	$(TSAN_RUN) ctest --preset tsan

release: build-release

# The optimised build and a clang build, both with the suite and warnings as
# errors: each compiler at each level finds warnings the others miss.
test-release: build-ci-release
	ctest --preset ci-release

# The suite in the demo tree, configured with its tests (DEMO_CMAKE_ARGS
# above): everything the demo build left out, then CTest.
test-demo: deps
	$(DEMO_CONFIGURE)
	cmake --build build/demo -j $(JOBS)
	ctest --preset demo

test-clang:
	@scripts/install-deps.sh clang
	cmake --preset clang >/dev/null
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang

# Every header compiles on its own (one translation unit per header).
header-check: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS) --target header-check

# The format check and clang-tidy (.clang-format, .clang-tidy) over the
# debug build's compile commands.
lint:
	@scripts/install-deps.sh lint
	cmake --preset debug >/dev/null
	JOBS=$(JOBS) scripts/lint.sh

demo: deps-demo
	$(DEMO_CONFIGURE)
	cmake --build --preset demo -j $(JOBS)
	./build/demo/cli/hexlane demo

# The Python package: installed with Debian's own Python into a venv that
# sees Debian's setuptools, pytest and mypy (pip may not install into the
# system's Python), the demo build's library installed beside it; its tests
# against the simulator, then the type check.
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
PY_VENV := build/python-venv
test-python:
	@scripts/install-deps.sh python
	$(DEMO_CONFIGURE)
	cmake --build --preset demo -j $(JOBS) --target hexlane hexlane-sim
	rm -rf $(PY_VENV)
	$(PYTHON) -m venv --system-site-packages $(PY_VENV)
	HEXLANE_BUNDLE_LIBRARY=$(CURDIR)/build/demo/lib/libhexlane.so.0 \
	  $(PY_VENV)/bin/python -m pip install --quiet --no-build-isolation --no-index --no-deps ./python
	env -u HEXLANE_LIBRARY HEXLANE_PYTHON_INSTALLED=1 HEXLANE_SIM=$(CURDIR)/build/demo/sim/hexlane-sim \
	  $(PY_VENV)/bin/python -m pytest -q -p no:cacheprovider python/tests
	cd python && $(CURDIR)/$(PY_VENV)/bin/python -m mypy --strict --cache-dir $(CURDIR)/build/mypy-cache hexlane examples tests

# The fleet page in headless Chromium (Selenium, Debian's Python) against
# hexlane serve and simulated terminals of the demo build; screenshots land
# in build/browser.
test-browser:
	@scripts/install-deps.sh browser
	$(DEMO_CONFIGURE)
	cmake --build --preset demo -j $(JOBS) --target hexlane_cli hexlane-sim
	HEXLANE_CLI=$(CURDIR)/build/demo/cli/hexlane HEXLANE_SIM=$(CURDIR)/build/demo/sim/hexlane-sim \
	  HEXLANE_BROWSER_OUT=$(CURDIR)/build/browser \
	  $(PYTHON) -m pytest -q -p no:cacheprovider --basetemp=$(CURDIR)/build/browser/tmp tests/browser

# Only the benchmark programs: the tests are built and run by the debug and
# sanitizer presets.
bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hexlane-bench hexlane-transfer-bench hexlane-scale-bench hexlane-db-bench
	./build/release/bench/hexlane-bench
	./build/release/bench/hexlane-transfer-bench
	./build/release/bench/hexlane-scale-bench
	./build/release/bench/hexlane-db-bench

# The deployment database loaded to 100,000 rows through the exports, against
# plain SQLite doing the same work in the same run.
bench-db: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hexlane-db-bench
	./build/release/bench/hexlane-db-bench

# The tool pushing 1 MiB to 200 simulated terminals, one and 16 at a time
# (a few minutes; not part of make bench or CI).
bench-fleet: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hexlane-fleet-bench
	./build/release/bench/hexlane-fleet-bench

# hexlane serve with 2000 simulated terminals (the demo build, optimised):
# the terminal list's latency while 200 of them take a push, and the event
# stream under 100 inbox messages a second (a few minutes; not part of make
# bench or CI).
bench-serve: deps-demo
	$(DEMO_CONFIGURE)
	cmake --build --preset demo -j $(JOBS) --target hexlane_cli hexlane-sim
	$(PYTHON) bench/serve/serve_load.py --tool build/demo/cli/hexlane --sim build/demo/sim/hexlane-sim

# What showing progress costs: the tool's push against its info, the dialog's
# upload against one without a display (not part of CI).
bench-progress: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hexlane-progress-bench
	./build/release/bench/hexlane-progress-bench

# The same for the Windows DLL's real dialog, under wine (not part of CI).
.PHONY: bench-progress-win32
bench-progress-win32:
	@scripts/install-deps.sh win32
	cmake --preset win32-bench >/dev/null
	cmake --build --preset win32-bench -j $(JOBS) --target hexlane-progress-bench-win32
	$(DEMO_CONFIGURE)
	cmake --build --preset demo -j $(JOBS) --target hexlane-sim
	scripts/bench-progress-win32.sh

# Memory beyond the start of the file-sized calls for a 1 GiB file, encrypt
# and convert against cp, and a 3 GiB download in a 2 GiB address space
# (several minutes; not part of bench).
.PHONY: bench-memory
bench-memory: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hexlane-memory-bench
	./build/release/bench/hexlane-memory-bench 1024 --large

# The scale bench in the 32-bit DLL under wine: 1, 100 and 2000 WiFi
# terminals (the Linux peer) on one listener, all busy (minutes; not part of
# CI). BENCH_ARGS, e.g. "--counts 1,100 --seconds 5", sizes it.
BENCH_ARGS ?=
bench-win32: deps
	@scripts/install-deps.sh win32
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target hexlane-scale-peer
	cmake --preset win32-bench >/dev/null
	cmake --build --preset win32-bench -j $(JOBS) --target hexlane-scale-bench-win32
	scripts/bench-win32.sh $(BENCH_ARGS)

# hexlane.dll and the test program for 32-bit Windows, the suite under wine.
build-win32:
	@scripts/install-deps.sh win32
	cmake --preset win32 >/dev/null
	cmake --build --preset win32 -j $(JOBS)

test-win32: build-win32
	@# The Linux simulator, for the test on a COM port (built already after make demo).
	$(DEMO_CONFIGURE)
	cmake --build --preset demo -j $(JOBS) --target hexlane-sim
	scripts/test-win32.sh

# The kit for Windows developers: build/hexlane-<version>-win32.zip from the
# win32-release preset (scripts/make-win32-kit.sh); then its check in a new
# wine prefix, where clients linked against the kit's import libraries run.
win32-kit:
	@scripts/install-deps.sh win32
	cmake --preset win32-release >/dev/null
	@# Only what the kit holds: the DLL with its import libraries, sqlite3.dll,
	@# the tool and the simulator.
	cmake --build --preset win32-release -j $(JOBS) --target hexlane hexlane_sqlite_dll hexlane_cli hexlane-sim
	scripts/make-win32-kit.sh
	scripts/check-win32-kit.sh

# Each fuzz target for FUZZ_SECONDS (clang, libFuzzer; the fuzz preset).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps.sh fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers.sh $(FUZZ_SECONDS)

# The reference of the C interface and the guide (docs/) as HTML in
# build/docs/html; an undocumented function, parameter or page error fails it.
docs:
	@scripts/install-deps.sh docs
	cmake -DHEXLANE_SOURCE_DIR=$(CURDIR) -DHEXLANE_DOCS_OUT=$(CURDIR)/build/docs -P cmake/docs.cmake

mingw-check: deps
	scripts/mingw-check.sh

clean:
	rm -rf build
