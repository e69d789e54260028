# The two commands that matter: `make demo` and `make check`. See README.md.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
RELEASE_BUILD ?= build-release
# Where `make install` puts the program; polkit reads its action only under /usr.
PREFIX ?= /usr
FUZZ_BUILD ?= build-fuzz
CMAKE_FLAGS ?=

.PHONY: all deps configure build build-asan build-windows build-fuzz release install package check test test-asan test-windows test-ui ui format format-check demo demo-build deps-app deps-tests deps-windows bench clean

all: build

# Every package of every part; each target below asks only for the parts it needs.
deps:
	@./scripts/install-deps all

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# Line tables only: a sanitizer's report still names file and line, at a shorter build.
$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARROWLYNE_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 $(CMAKE_FLAGS)

# The Windows backend, cross-built with mingw-w64 and tested under Wine: one lean configuration
# (no optimisation, no debug information) of the layers it has.
$(WINDOWS_BUILD)/build.ninja:
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
	  -DHARROWLYNE_NATIVE_BUILD=$(abspath $(BUILD))

# The fuzz targets (fuzz/): clang with libFuzzer and both sanitizers, optimised as fuzzing wants it
# (-O1, line tables only), and only what the targets link.
$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG='-O1 -gline-tables-only' -DCMAKE_C_FLAGS_DEBUG='-O1 -gline-tables-only' \
	  -DHARROWLYNE_FUZZ=ON $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

deps-app:
	@./scripts/install-deps app

deps-tests:
	@./scripts/install-deps app tests

deps-windows:
	@./scripts/install-deps app windows

build: deps-tests $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps-tests $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-windows: deps-windows $(WINDOWS_BUILD)/build.ninja
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# What users install: the release build (no test hooks), configured each time for PREFIX.
release: deps-app
	./scripts/configure-release $(RELEASE_BUILD) $(PREFIX) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Configures only a missing release build, so that `make release && sudo make install` leaves no
# root-owned files in it; an install under another PREFIX than the build's stops (make release PREFIX=...).
install:
	@[ -f $(RELEASE_BUILD)/build.ninja ] || $(MAKE) --no-print-directory release
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_BUILD) --prefix $(PREFIX) --strip

# The Debian package (and its -dbgsym companion) in $(RELEASE_BUILD).
package: release
	cd $(RELEASE_BUILD) && cpack
	@ls $(RELEASE_BUILD)/*.deb $(RELEASE_BUILD)/*.ddeb

build-fuzz: deps-tests $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

# Every test layer this machine can run; fails on the first failing layer.
check: deps format-check build build-asan build-windows build-fuzz
	./scripts/run-tests $(BUILD) $(ASAN_BUILD) $(WINDOWS_BUILD) $(FUZZ_BUILD)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

test-asan: build-asan
	cd $(ASAN_BUILD) && ctest -j $(JOBS) --output-on-failure -LE 'window'

# The Windows build's tests under Wine, in a network namespace of their own when run as root
# (scripts/wine-run).
test-windows: build-windows
	@[ "$$(id -u)" -eq 0 ] || echo "test-windows: not root, so the Wine tests run in this machine's network namespace: its devices may change their outcome"
	cd $(WINDOWS_BUILD) && ctest -j $(JOBS) --output-on-failure --no-tests=error

ui: deps-app
	@if [ -f ui/package.json ]; then ./scripts/build-ui; fi

format:
	@git ls-files '*.cpp' '*.h' | xargs -r clang-format -i

format-check:
	@files=$$(git ls-files '*.cpp' '*.h'); \
	if [ -n "$$files" ]; then clang-format --dry-run --Werror $$files; fi

# The demo builds and installs only what it runs: the application, the service stand-in and the
# walk through the window. Run by root in a user's checkout, the build is the user's.
demo: deps-app
	@./scripts/as-owner $(MAKE) --no-print-directory demo-build
	@./scripts/demo $(BUILD)

demo-build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target harrowlyne fake-service harrowlyne-demo

bench: build
	./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-release-check $(ASAN_BUILD) $(WINDOWS_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
