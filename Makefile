# Quick start: `make demo` runs the tool on the demo bench, `make test` runs the whole suite.
# Both install the Debian packages they need when they are missing (run as root). The demo
# builds only the program and the image builder, with the flags the tests use, so a `make test`
# after it compiles only the suites and benchmarks.

BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
PKG_BUILD ?= build-package
JOBS ?= $(shell nproc)
# Warnings are errors where we test (make test, make demo, make test-asan, CI: one set of flags,
# so the demo's objects serve the tests); a plain build leaves the choice already in the build
# directory (off in a new one).
WERROR ?=
werror_flag = $(if $(WERROR),-DNIMBREL_WERROR=$(WERROR))

# What the program and the image builder need; the tests and benchmarks need the rest.
DEMO_DEPS := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev nlohmann-json3-dev libgcrypt20-dev \
             zlib1g-dev libxcb1-dev fonts-wqy-microhei
DEPS := $(DEMO_DEPS) libgtest-dev libgmock-dev libbenchmark-dev python3-jsonschema ansible minisign \
        ansible-lint
CLANG_DEPS := clang libclang-rt-14-dev
PACKAGE_DEPS := dpkg-dev file lintian
# The real-kernel test; it installs the headers of the kernel it boots itself (their version is
# known only when it runs).
KERNEL_DEPS := qemu-system-x86 busybox-static

.PHONY: deps demo-deps clang-deps package-deps kernel-deps build test test-kernel demo test-asan test-tsan package benchmarks \
        fuzz-build fuzz format format-check clean windows-deps windows test-windows \
        windows-dist ci-times pictures

install_missing = @missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; fi

deps:
	$(call install_missing,$(DEPS))

demo-deps:
	$(call install_missing,$(DEMO_DEPS))

clang-deps: deps
	$(call install_missing,$(CLANG_DEPS))

package-deps: deps
	$(call install_missing,$(PACKAGE_DEPS))

kernel-deps: deps
	$(call install_missing,$(KERNEL_DEPS))

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=ON \
	  -DNIMBREL_BENCHMARKS=ON $(werror_flag)
	cmake --build $(BUILD) -j $(JOBS)

test: WERROR = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The program on Debian's own kernel in a QEMU guest (TCG), against Orvik functions a test
# module adds on a PCI bus of its own, their registers served by the bench's models; each case
# compared with the bench (tests/kernel/run.sh). Its work folder is build-kernel.
test-kernel: WERROR = ON
test-kernel: kernel-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=ON \
	  -DNIMBREL_BENCHMARKS=ON $(werror_flag)
	cmake --build $(BUILD) -j $(JOBS) --target nimbrelwin-cli mkimage kernel_window_host \
	  kernel_device_console
	bash tests/kernel/run.sh $(BUILD)

# clang here, so that every file is also compiled by the second compiler. -O1 with frame
# pointers: the sanitizers see the same faults as at -O0 and the suite runs far faster.
test-asan: clang-deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DNIMBREL_SANITIZE=ON -DNIMBREL_BENCHMARKS=OFF -DNIMBREL_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 900

# The suites that drive scans and runs on worker threads, under ThreadSanitizer. Qt is not built
# with the sanitizer and synchronises its own pooled threads in ways it cannot see, so accesses
# made by uninstrumented libraries are not checked; no suppression hides a frame of ours, so a
# race between a worker and the window's thread is reported even under Qt's event dispatch.
# Case by case through ctest, so both cores work; the cases labelled `long` (full-size bench
# runs that drive threads no differently from the shorter ones) are left to the other builds.
TSAN_SUITES := sim app run update qt e2e linux
TSAN_OPTIONS_CI := halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
empty :=
space := $(empty) $(empty)
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TSAN=ON -DNIMBREL_BENCHMARKS=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(addprefix test_,$(TSAN_SUITES)) nimbrelwin mkimage
	cd $(TSAN_BUILD) && TSAN_OPTIONS=$(TSAN_OPTIONS_CI) ctest --output-on-failure -j $(JOBS) \
	  --timeout 900 -L '^($(subst $(space),|,$(TSAN_SUITES)))$$' -LE '^long$$'

# The suites and benchmarks are left out of the configuration until make test asks for them;
# switching them on later compiles them alone.
demo: WERROR = ON
demo: demo-deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=OFF \
	  -DNIMBREL_BENCHMARKS=OFF $(werror_flag)
	cmake --build $(BUILD) -j $(JOBS) --target nimbrelwin mkimage
	@bash examples/run-demo.sh $(BUILD)

# The Google Benchmark programs (benchmarks/), one after the other.
benchmarks: build
	@for b in $(BUILD)/benchmark_*; do echo "== $$b"; $$b; done

# The Debian packages (nimbrelwin-cli and nimbrelwin): a Release build with Debian's hardening
# flags, without the test suites; then lintian on them, failing on errors.
package: package-deps
	CFLAGS="$$(dpkg-buildflags --get CFLAGS)" \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PKG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DNIMBREL_TESTS=OFF \
	  -DNIMBREL_BENCHMARKS=OFF $(werror_flag)
	cmake --build $(PKG_BUILD) -j $(JOBS) --target package
	lintian --fail-on error --info $(PKG_BUILD)/nimbrelwin-cli_*.deb $(PKG_BUILD)/nimbrelwin_*.deb

fuzz-build: clang-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNIMBREL_FUZZ=ON -DNIMBREL_TESTS=OFF -DNIMBREL_BENCHMARKS=OFF -DNIMBREL_QT=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (make fuzz FUZZ_SECONDS=600 for a long campaign), on a
# working copy of its seed corpus in $(FUZZ_BUILD)/fuzz-work; prints runs, coverage and findings.
FUZZ_SECONDS ?= 20
FUZZ_TARGETS ?= $(sort $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp))))
fuzz: fuzz-build
	@bash tools/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Windows programs, cross-built with MinGW-w64: build-windows/x64 and build-windows/x86.
WIN_BUILD ?= build-windows
WIN_WERROR ?= OFF
# xauth: xvfb-run needs it, and xvfb only recommends it.
WIN_DEPS := cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools \
            libz-mingw-w64-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev nlohmann-json3-dev \
            googletest wine wine64 xvfb \
            fonts-wqy-microhei xauth zip
win_configure = cmake -S . -B $(WIN_BUILD)/$(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$(1).cmake -DNIMBREL_WERROR=$(WIN_WERROR)

windows-deps:
	@missing=""; for p in $(WIN_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; fi

windows: windows-deps
	$(call win_configure,x64)
	cmake --build $(WIN_BUILD)/x64 -j $(JOBS) --target nimbrelwin nimbrelwin_console mkimage
	$(call win_configure,x86) -DNIMBREL_TESTS=OFF
	cmake --build $(WIN_BUILD)/x86 -j $(JOBS) --target nimbrelwin nimbrelwin_console mkimage

# The toolkit-free suites built for x64 and run under 64-bit Wine (its prefix lives in the
# build directory), the x86 program built with warnings as errors too, then the Windows
# program compared with the Linux one on the same bench.
test-windows: WIN_WERROR = ON
test-windows: deps windows
	cmake --build $(WIN_BUILD)/x64 -j $(JOBS)
	# Verbose, with each suite's output cut to its failures and its summary line, so that the
	# number of cases run under Wine is seen (one ctest entry is a whole suite there).
	cd $(WIN_BUILD)/x64 && GTEST_BRIEF=1 ctest -V -j $(JOBS) --timeout 900
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target nimbrelwin mkimage
	bash tests/wine/same-bytes.sh $(BUILD) $(WIN_BUILD)/x64

# The packages to copy onto Windows machines: build-windows/dist/NimbrelWin-VERSION-x64.zip and
# -x86.zip (both programs, the image builder, the README for Windows, the licence, the docs and
# a demo that updates the demo bench; its images are made and its run checked under Wine).
windows-dist: windows
	bash tools/windows-dist.sh $(WIN_BUILD)

# The pictures of both windows in docs/ after an update of the demo bench: the Qt window on the
# offscreen platform, the Win32 window under Wine on a virtual display (x64 build).
pictures: deps windows
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBREL_TESTS=ON \
	  -DNIMBREL_BENCHMARKS=ON $(werror_flag)
	bash tools/take-pictures.sh $(BUILD) $(WIN_BUILD)/x64

# The step table of the last `.ci/run` on this checkout: seconds and tests run per step.
ci-times:
	@cat $(BUILD)/ci-times.md 2>/dev/null || echo "no CI run recorded in $(BUILD)/ci-times.md" >&2

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails on any tracked source that clang-format would change.
format-check:
	$(call install_missing,clang-format)
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PKG_BUILD) $(WIN_BUILD)
