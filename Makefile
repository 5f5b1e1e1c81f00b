#!/usr/bin/make -f
# make        installs missing Debian packages (as root) and builds both modules
# make test   builds and runs every test suite through CTest
# make bench  builds and runs the benchmarks

JOBS ?= $(shell nproc)
BUILD ?= build

BUILD_PACKAGES = dpf-source build-essential pkg-config libgl-dev libx11-dev libxext-dev \
                 libxcursor-dev libxrandr-dev libdbus-1-dev
TEST_PACKAGES  = cmake googletest libgtest-dev xvfb xauth mesa-utils x11-apps xdotool imagemagick \
                 libgl1-mesa-dri clang libclang-rt-14-dev
BENCH_PACKAGES = libbenchmark-dev

.PHONY: all modules deps test-deps bench-deps test test-build bench clean

all: deps modules

# Installs what is missing when run as root; otherwise says what to install.
define ensure_packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    if [ ! -f $(BUILD)/.apt-updated ]; then apt-get update && mkdir -p $(BUILD) && touch $(BUILD)/.apt-updated; fi; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || exit 1; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi
endef

deps:
	$(call ensure_packages,$(BUILD_PACKAGES))

test-deps: deps
	$(call ensure_packages,$(TEST_PACKAGES))

bench-deps: deps
	$(call ensure_packages,$(BENCH_PACKAGES) cmake)

modules: deps
	$(MAKE) -C plugin -j$(JOBS)

test-build: test-deps modules
	cmake -S . -B $(BUILD)/tests -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(BUILD)/tests -j$(JOBS)

test: test-build
	cd $(BUILD)/tests && ctest --output-on-failure -j$(JOBS) $(CTEST_ARGS)

bench: bench-deps
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DBEATLOOM_BENCH=ON
	cmake --build $(BUILD)/bench -j$(JOBS) --target beatloom_bench
	$(BUILD)/bench/bench/beatloom_bench

clean:
	rm -rf $(BUILD) bin
