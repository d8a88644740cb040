# Plumo: `make run` starts the standalone with the demo input, `make test` runs every test,
# `make install` puts the plug-ins and programs in the current user's folders.
# Each first installs what is missing (as root; otherwise it prints the command to run).

BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# What the build, the tests and the headless display need from Debian.
PACKAGES := \
	cmake g++ make pkg-config \
	juce-modules-source juce-tools \
	libasound2-dev libjack-jackd2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev \
	libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev \
	libxrender-dev libgl-dev libxtst-dev \
	libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev \
	googletest libgtest-dev libbenchmark-dev libxsimd-dev \
	lilv-utils \
	xvfb xauth

ARTEFACTS := $(BUILD_DIR)/Plumo_artefacts/$(BUILD_TYPE)
STANDALONE := $(ARTEFACTS)/Standalone/Plumo
RENDER := $(BUILD_DIR)/tools/plumo-render

# Where `make install` puts the plug-ins and programs for the current user.
VST3_DIR ?= $(HOME)/.vst3
LV2_DIR ?= $(HOME)/.lv2
BIN_DIR ?= $(HOME)/.local/bin

.PHONY: all setup bench-setup build run test test-sanitize test-tsan bench install uninstall clean

all: build

# Installs the Debian packages named in $(1) that are missing (as root; otherwise prints the
# command to run).
define install_missing
	@missing=""; \
	for p in $(1); do \
		dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
		if [ "$$(id -u)" = "0" ]; then \
			echo "Installing:$$missing"; \
			DEBIAN_FRONTEND=noninteractive apt-get update -q && \
			DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing || exit 1; \
		else \
			echo "Plumo needs Debian packages that are not installed. Run:"; \
			echo "  sudo apt-get install -y --no-install-recommends$$missing"; \
			echo "then run make again."; \
			exit 1; \
		fi; \
	fi
endef

setup:
	$(call install_missing,$(PACKAGES))

# The peers the benchmark runs beside Plumo (LV2s), for `make bench` only.
BENCH_PACKAGES := zam-plugins calf-plugins

bench-setup:
	$(call install_missing,$(BENCH_PACKAGES))

$(BUILD_DIR)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: setup $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	PLUMO_DEMO=1 $(STANDALONE)

# Without a display the tests run on a virtual one, so the window tests and the
# standalone start work on a headless machine.
test: build
	@cd $(BUILD_DIR) && if [ -n "$$DISPLAY" ]; then \
		ctest --output-on-failure --parallel $(JOBS); \
	else \
		xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --parallel $(JOBS); \
	fi

# The test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer: a test
# passes only when it causes no report (leaks included). What is suppressed, and why, is
# in tests/sanitize/.
SANITIZE_DIR ?= build-sanitize
SANITIZE_SUPP := $(CURDIR)/tests/sanitize
SANITIZE_ENV := \
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_odr_violation=0 \
	LSAN_OPTIONS=suppressions=$(SANITIZE_SUPP)/leaks.supp:print_suppressions=0 \
	UBSAN_OPTIONS=suppressions=$(SANITIZE_SUPP)/undefined.supp:print_stacktrace=1:halt_on_error=1

# -O1 with line tables only: the build is the larger part of the time, and a report still
# names file and line.
SANITIZE_FLAGS := -O1 -g1 -DNDEBUG

# The two tables that render every preset over seconds of sound (the pinned renders and the
# preset sweep) would be four fifths of the sanitized run's time, about 50 CPU minutes;
# there they run for the first preset of each family, which takes every unit of the engine
# through the checkers, so the whole CI run stays well inside an hour on two cores. The
# normal run has all of them.
SANITIZE_SWEEPS := AllPresets/PinnedOutput|Presets/EveryPreset
SANITIZE_SAMPLE := PinnedOutput\.MatchesThePinnedHash/(0|6|12|18|24|30|36|42)$$|EveryPreset\..*/(0|6|12|18|24|30|36|42)_

test-sanitize: setup
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMO_SANITIZE=address,undefined \
		"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SANITIZE_FLAGS)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SANITIZE_FLAGS)" $(CMAKE_ARGS)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)
	@cd $(SANITIZE_DIR) && export $(SANITIZE_ENV) && \
	if [ -n "$$DISPLAY" ]; then display=""; else display="xvfb-run -a -s \"-screen 0 1920x1200x24\""; fi && \
	eval $$display ctest --output-on-failure --parallel $(JOBS) -E "'$(SANITIZE_SWEEPS)'" && \
	eval $$display ctest --output-on-failure --parallel $(JOBS) -R "'$(SANITIZE_SAMPLE)'"

# The tests where threads meet (the audio thread, the window, many instances), built with
# ThreadSanitizer: they pass only without a reported data race. Not part of CI (slow).
TSAN_DIR ?= build-tsan
test-tsan: setup
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMO_SANITIZE=thread $(CMAKE_ARGS)
	cmake --build $(TSAN_DIR) --parallel $(JOBS) --target plumo_tests
	@cd $(TSAN_DIR) && export TSAN_OPTIONS="halt_on_error=1 suppressions=$(SANITIZE_SUPP)/threads.supp" && \
	if [ -n "$$DISPLAY" ]; then \
		ctest --output-on-failure --parallel $(JOBS) -R 'Threads\.'; \
	else \
		xvfb-run -a -s "-screen 0 1920x1200x24" ctest --output-on-failure --parallel $(JOBS) -R 'Threads\.'; \
	fi

# The engine's rows against its scalar reference, then Plumo beside its peers.
bench: build bench-setup
	$(BUILD_DIR)/bench/plumo_bench
	$(BUILD_DIR)/bench/plumo_peer_bench_artefacts/$(BUILD_TYPE)/plumo_peer_bench

# A bundle is replaced whole, so no file of an older build stays inside it.
install: build
	mkdir -p "$(VST3_DIR)" "$(LV2_DIR)" "$(BIN_DIR)"
	rm -rf "$(VST3_DIR)/Plumo.vst3" "$(LV2_DIR)/Plumo.lv2"
	cp -R "$(ARTEFACTS)/VST3/Plumo.vst3" "$(VST3_DIR)/"
	cp -R "$(ARTEFACTS)/LV2/Plumo.lv2" "$(LV2_DIR)/"
	install -m 755 "$(STANDALONE)" "$(BIN_DIR)/Plumo"
	install -m 755 "$(RENDER)" "$(BIN_DIR)/plumo-render"

# Removes what install put there and nothing else; the folders stay.
uninstall:
	rm -rf "$(VST3_DIR)/Plumo.vst3" "$(LV2_DIR)/Plumo.lv2"
	rm -f "$(BIN_DIR)/Plumo" "$(BIN_DIR)/plumo-render"

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
