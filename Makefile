#!/usr/bin/make -f
# make         installs missing Debian packages (as root) and builds both modules,
#              for Linux and for Windows x64
# make windows builds only the Windows x64 modules (MinGW-w64 cross compiler)
# make test    builds and runs every test suite through CTest, the Windows suite
#              under Wine included
# make bench   builds and runs the benchmarks

JOBS ?= $(shell nproc)
BUILD ?= build

BUILD_PACKAGES = dpf-source patch build-essential pkg-config libgl-dev libx11-dev libxext-dev \
                 libxcursor-dev libxrandr-dev libdbus-1-dev
TEST_PACKAGES  = cmake googletest libgtest-dev xvfb xauth mesa-utils x11-apps xdotool imagemagick \
                 libgl1-mesa-dri clang libclang-rt-14-dev hydrogen-drumkits hydrogen-data libsndfile1-dev
BENCH_PACKAGES = libbenchmark-dev libaubio-dev libsndfile1-dev hydrogen-drumkits hydrogen-data
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix wine64
WINDOWS_TEST_PACKAGES = cmake googletest xvfb xauth

# Debian's framework tree with our patches (patches/dpf) applied: every
# module and test binary is built from this copy.
DPF_SOURCE = /usr/share/dpf
DPF_TREE = $(CURDIR)/$(BUILD)/dpf-patched
MAKE_DPF_TREE = sh patches/make-dpf-tree.sh $(DPF_SOURCE) $(DPF_TREE)
PLUGIN_MAKE_ARGS = DPF_PATH=$(DPF_TREE)
CMAKE_DPF_ARGS = -DDPF_PATH=$(DPF_TREE)

# The Windows modules: the same plug-in Makefile with the MinGW-w64 compilers,
# in build folders and a widget-library tree of their own.
MINGW = x86_64-w64-mingw32
WINDOWS_MAKE_ARGS = WINDOWS=true CC=$(MINGW)-gcc-posix CXX=$(MINGW)-g++-posix \
                    AR=$(MINGW)-ar WINDRES=$(MINGW)-windres PKG_CONFIG=false \
                    DPF_TARGET_DIR=$(CURDIR)/bin/windows DPF_BUILD_DIR=$(CURDIR)/$(BUILD)/windows \
                    DGL_SHADOW=$(CURDIR)/$(BUILD)/dpf-windows

.PHONY: all modules windows deps windows-deps test-deps windows-test-deps bench-deps dpf-tree test test-build \
        windows-test-build bench clean

all: deps modules windows

# Installs what is missing when run as root; otherwise says what to install.
# The package steps take turns (tools/ensure-packages.sh holds a lock), so
# make -j never starts two installs at once.
ensure_packages = @sh tools/ensure-packages.sh $(BUILD) $(1)

deps:
	$(call ensure_packages,$(BUILD_PACKAGES))

test-deps: deps
	$(call ensure_packages,$(TEST_PACKAGES))

windows-deps:
	$(call ensure_packages,$(BUILD_PACKAGES) $(WINDOWS_PACKAGES))

windows-test-deps: windows-deps
	$(call ensure_packages,$(WINDOWS_TEST_PACKAGES))

bench-deps: test-deps
	$(call ensure_packages,$(BENCH_PACKAGES) cmake)

# The patched framework tree, made once however many builds need it.
dpf-tree: deps
	$(MAKE_DPF_TREE)

modules: deps dpf-tree
	$(MAKE) -C plugin -j$(JOBS) $(PLUGIN_MAKE_ARGS)

windows: windows-deps dpf-tree
	$(MAKE) -C plugin -j$(JOBS) $(PLUGIN_MAKE_ARGS) $(WINDOWS_MAKE_ARGS)

test-build: test-deps modules
	cmake -S . -B $(BUILD)/tests -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_DPF_ARGS) $(CMAKE_ARGS)
	cmake --build $(BUILD)/tests -j$(JOBS)

# The Windows suite: its own cross build (GoogleTest from source included),
# run under Wine in a prefix inside the build folder.
windows-test-build: windows-test-deps windows
	cmake -S tests/windows -B $(BUILD)/windows-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake $(CMAKE_DPF_ARGS)
	cmake --build $(BUILD)/windows-tests -j$(JOBS)

# Both suites run even when the first fails; the Windows one (label windows)
# comes last, so CTest's summary of it closes the output.
test: test-build windows-test-build
	@status=0; \
	(cd $(BUILD)/tests && ctest --output-on-failure -j$(JOBS) $(CTEST_ARGS)) || status=1; \
	(cd $(BUILD)/windows-tests && ctest --output-on-failure -j$(JOBS) $(CTEST_ARGS)) || status=1; \
	exit $$status

bench: bench-deps
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DBEATLOOM_BENCH=ON $(CMAKE_DPF_ARGS)
	cmake --build $(BUILD)/bench -j$(JOBS) --target beatloom_bench
	$(BUILD)/bench/bench/beatloom_bench

clean:
	rm -rf $(BUILD) bin
