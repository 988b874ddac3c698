# Entry points; see README.md.
JOBS ?= $(shell nproc)
# ThreadSanitizer cannot map its shadow memory with high mmap randomisation.
TSAN_RUN := $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo "setarch $$(uname -m) -R")

.PHONY: deps test test-asan test-tsan test-win32 demo build release mingw-check bench clean

deps:
	@scripts/install-deps.sh

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test: build-debug
	ctest --preset debug

test-asan: build-asan
	ctest --preset asan

test-tsan: build-tsan
	$(TSAN_RUN) ctest --preset tsan

release: build-release

demo: build-release
	./build/release/cli/hexlane demo

bench: build-release
	./build/release/bench/hexlane-bench

# hexlane.dll and the test program for 32-bit Windows, the suite under wine.
test-win32: build-win32
	scripts/test-win32.sh

mingw-check: deps
	scripts/mingw-check.sh

clean:
	rm -rf build
