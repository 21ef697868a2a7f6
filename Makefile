# Quick start: `make demo` runs the tool on the demo bench, `make test` runs the whole suite.
# Both install the Debian packages they need when they are missing (run as root).

BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)

DEPS := cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev \
        libbenchmark-dev nlohmann-json3-dev zlib1g-dev libxcb1-dev fonts-wqy-microhei
FUZZ_DEPS := clang libclang-rt-14-dev

.PHONY: deps build test demo test-asan bench fuzz-build format clean windows-deps windows \
        test-windows

deps:
	@missing=""; for p in $(DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBREL_SANITIZE=ON -DNIMBREL_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	@bash examples/run-demo.sh $(BUILD)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

fuzz-build:
	@missing=""; for p in $(FUZZ_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then apt-get update && apt-get install -y $$missing; fi
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DNIMBREL_FUZZ=ON -DNIMBREL_TESTS=OFF -DNIMBREL_BENCH=OFF -DNIMBREL_QT=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Windows programs, cross-built with MinGW-w64: build-windows/x64 and build-windows/x86.
WIN_BUILD ?= build-windows
WIN_WERROR ?= OFF
WIN_DEPS := cmake ninja-build g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools \
            libz-mingw-w64-dev nlohmann-json3-dev googletest wine wine64 xvfb
win_configure = cmake -S . -B $(WIN_BUILD)/$(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$(1).cmake -DNIMBREL_WERROR=$(WIN_WERROR)

windows-deps:
	@missing=""; for p in $(WIN_DEPS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; fi

windows: windows-deps
	$(call win_configure,x64)
	cmake --build $(WIN_BUILD)/x64 -j $(JOBS) --target nimbrelwin
	$(call win_configure,x86) -DNIMBREL_TESTS=OFF
	cmake --build $(WIN_BUILD)/x86 -j $(JOBS) --target nimbrelwin

# The toolkit-free suites built for x64 and run under 64-bit Wine (its prefix lives in the
# build directory), the x86 program built with warnings as errors too, then the Windows
# program compared with the Linux one on the same bench.
test-windows: WIN_WERROR = ON
test-windows: deps windows
	cmake --build $(WIN_BUILD)/x64 -j $(JOBS)
	cd $(WIN_BUILD)/x64 && ctest --output-on-failure -j $(JOBS) --timeout 900
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target nimbrelwin mkimage
	bash tests/wine/same-bytes.sh $(BUILD) $(WIN_BUILD)/x64

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WIN_BUILD)
