# SPDX-License-Identifier: GPL-3.0-or-later
# Tidewell: `make run` and `make test` are the whole set-up on a fresh machine.
SHELL := /bin/bash
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# Most of the suite's time is spent waiting, on the console's real pauses and
# bounds and on the programs it talks to (each such test in a network namespace
# of its own): the whole suite uses about 0.4 of a processor on average. So
# four times as many tests as processors run at once; the CPU-heavy capture
# tests count double.
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 4 )))

# Debian packages the build, the tests and the tools use.
DEB_PACKAGES := cmake ninja-build g++ make pkg-config \
	qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev \
	libqcustomplot-dev \
	clang-14 libclang-rt-14-dev llvm-14 \
	xvfb xauth x11-utils xdotool fonts-dejavu-core \
	tshark tcpdump python3 python3-pandas \
	dpkg-dev debhelper file lintian desktop-file-utils appstream iproute2 util-linux \
	at-spi2-core dbus python3-gi clang-format-14

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps configure build programs test run clean format format-check sanitize fuzz fuzz-smoke bench package \
	package-test

deps:
	@missing=""; \
	for p in $(DEB_PACKAGES); do \
		dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		echo "Installing:$$missing"; \
		$(SUDO) apt-get update && \
		$(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DTIDEWELL_WERROR=ON $(CMAKE_FLAGS)

# Everything: the programs, the tests and the benchmarks.
build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The programs alone (about a third of the build), all that `make run` needs.
programs: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target programs

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(TEST_JOBS)

# The suite under AddressSanitizer + UndefinedBehaviorSanitizer, then under
# ThreadSanitizer, built with clang. Suppressions cover Qt's and the system's
# uninstrumented libraries only; see tests/sanitizers/.
SAN_SUPP := $(CURDIR)/tests/sanitizers
SAN_CMAKE := -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_BUILD_BENCH=OFF \
	-DTIDEWELL_WERROR=ON
sanitize: deps
	cmake -S . -B build-asan $(SAN_CMAKE) -DTIDEWELL_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
	LSAN_OPTIONS=suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	cmake -S . -B build-tsan $(SAN_CMAKE) -DTIDEWELL_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=suppressions=$(SAN_SUPP)/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# Coverage-guided fuzzing of the frame reader, the hex rendering, the decoder,
# the simulator's sonar model and the capture reader (listed in fuzz/CMakeLists.txt).
FUZZ_SECONDS ?= 300
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DTIDEWELL_WERROR=ON \
		-DTIDEWELL_BUILD_CONSOLE=OFF -DTIDEWELL_BUILD_TESTS=OFF -DTIDEWELL_BUILD_BENCH=OFF \
		-DTIDEWELL_BUILD_FUZZ=ON -DTIDEWELL_SANITIZE=address,undefined
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	scripts/fuzz.sh $(FUZZ_SECONDS) build-fuzz

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=60

# The console's figures against reference programs measured in the same run,
# one table of ratios; a few minutes, in a network namespace of its own when
# one can be made. BENCH_FLAGS=--quick checks that everything runs.
BENCH_FLAGS ?=
bench: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DTIDEWELL_BUILD_CONSOLE=ON -DTIDEWELL_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tidewell_bench
	@echo "commit: $$(git describe --always --dirty 2>/dev/null || echo unknown)"
	$(BUILD_DIR)/bin/tidewell_bench $(BENCH_FLAGS)

# The Debian package, built the one way there is: dpkg-buildpackage with
# debian/, on the source package made from the tree (a clone or an unpacked
# tarball alike); the source package, the .deb and the .changes listing both
# land in $(PACKAGE_DIR), the same bytes each time for one debian/changelog.
PACKAGE_DIR ?= build-package
package: deps
	scripts/build-package.sh $(PACKAGE_DIR) $(JOBS)
	@ls -1 $(PACKAGE_DIR)/*.deb

# make package and plain dpkg-buildpackage on its tarball compared byte for
# byte; then lintian on the source and binary packages, and the package
# installed, run and removed.
package-test: package
	tests/packaging/reproducible_test.sh $(PACKAGE_DIR)
	tests/packaging/package_test.sh $(PACKAGE_DIR)/tidewell_*.changes

# The simulator and the console against it; when port 1700 is taken already,
# the console alone, against whatever listens there.
run: programs
	scripts/run.sh $(BUILD_DIR)/bin

FORMATTED = $$(git ls-files '*.cpp' '*.h')
format: deps
	clang-format-14 -i $(FORMATTED)

# Fails, naming each place, when a file differs from what `make format` makes of it.
format-check: deps
	clang-format-14 --dry-run -Werror $(FORMATTED)

# Every build folder: build/, the sanitizer and fuzzing builds, any other build-*.
clean:
	rm -rf -- $(BUILD_DIR) $(PACKAGE_DIR) build build-*
