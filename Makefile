# Plumo: `make run` starts the standalone with the demo input, `make test` runs every test,
# `make install` puts the plug-ins and programs in the current user's folders, `make package`
# builds the Debian package.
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
	lilv-utils liblilv-dev sordi lv2-dev desktop-file-utils sox \
	xvfb xauth

ARTEFACTS := $(BUILD_DIR)/Plumo_artefacts/$(BUILD_TYPE)
STANDALONE := $(ARTEFACTS)/Standalone/Plumo
RENDER := $(BUILD_DIR)/tools/plumo-render

# Where `make install` puts the plug-ins and programs for the current user.
VST3_DIR ?= $(HOME)/.vst3
LV2_DIR ?= $(HOME)/.lv2
BIN_DIR ?= $(HOME)/.local/bin
SHARE_DIR ?= $(HOME)/.local/share

.PHONY: all setup bench-setup build run test test-sanitize test-tsan bench bench-window bench-window-setup stage install uninstall package-setup package package-check clean

all: build

# Installs the Debian packages given that are missing, as root; as another user it prints
# the one command to run and stops.
define ensure_packages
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
	$(call ensure_packages,$(PACKAGES))

# The peers the benchmark runs beside Plumo (LV2s), for `make bench` only.
PEER_PACKAGES := zam-plugins calf-plugins

bench-setup:
	$(call ensure_packages,$(PEER_PACKAGES))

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

# The open window's CPU as a user meets it: the standalone on a virtual display with a JACK
# server on its dummy back end playing the demo chords, at UI scale 100 % and 200 %, each
# also with the window covered by another window.
# BENCH_SECONDS and BENCH_SCALES choose the stretch measured and the scales.
BENCH_PACKAGES := jackd2 xvfb
BENCH_SECONDS ?= 20
BENCH_SCALES ?= 1 2

bench-window-setup:
	$(call ensure_packages,$(BENCH_PACKAGES))

bench-window: build bench-window-setup
	sh tools/bench-window.sh $(STANDALONE) $(BENCH_SECONDS) "$(BENCH_SCALES)" $(BUILD_DIR)/tools/plumo_cover_screen

# The installed tree, as the package holds it under /usr (see cmake/PlumoPackage.cmake);
# `make install` copies it into the user's folders and `make package` packs it.
STAGE := $(abspath $(BUILD_DIR))/stage
stage: build
	rm -rf "$(STAGE)"
	DESTDIR="$(STAGE)" cmake --install $(BUILD_DIR) --prefix /usr > /dev/null

# Hosts that find the package's copy and this one list Plumo twice or pick one at random.
PACKAGE_INSTALLED = dpkg-query -W -f='$${Status}' plumo 2>/dev/null | grep -q 'install ok installed'

# A bundle is replaced whole, so no file of an older build stays inside it. The desktop
# entry starts the copy in BIN_DIR, which need not be on the desktop's PATH.
install: stage
	@if $(PACKAGE_INSTALLED); then \
		echo "warning: the plumo package is installed too (/usr/lib/vst3, /usr/lib/lv2, /usr/bin):"; \
		echo "warning: hosts will find two copies of Plumo; 'make uninstall' leaves only the package's."; \
	fi
	mkdir -p "$(VST3_DIR)" "$(LV2_DIR)" "$(BIN_DIR)" "$(SHARE_DIR)/applications" "$(SHARE_DIR)/icons" "$(SHARE_DIR)/man/man1"
	rm -rf "$(VST3_DIR)/Plumo.vst3" "$(LV2_DIR)/Plumo.lv2"
	cp -R "$(STAGE)/usr/lib/vst3/Plumo.vst3" "$(VST3_DIR)/"
	cp -R "$(STAGE)/usr/lib/lv2/Plumo.lv2" "$(LV2_DIR)/"
	install -m 755 "$(STAGE)/usr/bin/plumo" "$(STAGE)/usr/bin/plumo-render" "$(BIN_DIR)/"
	rm -f "$(BIN_DIR)/Plumo"
	sed 's|^Exec=plumo$$|Exec="$(BIN_DIR)/plumo"|' "$(STAGE)/usr/share/applications/audio.zintu.plumo.desktop" \
		> "$(SHARE_DIR)/applications/audio.zintu.plumo.desktop"
	cp -R "$(STAGE)/usr/share/icons/hicolor" "$(SHARE_DIR)/icons/"
	install -m 644 "$(STAGE)/usr/share/man/man1/plumo.1" "$(STAGE)/usr/share/man/man1/plumo-render.1" "$(SHARE_DIR)/man/man1/"

# Removes what install put there (and the standalone under its old name, Plumo) and nothing
# else; the folders stay.
uninstall:
	rm -rf "$(VST3_DIR)/Plumo.vst3" "$(LV2_DIR)/Plumo.lv2"
	rm -f "$(BIN_DIR)/plumo" "$(BIN_DIR)/plumo-render" "$(BIN_DIR)/Plumo"
	rm -f "$(SHARE_DIR)/applications/audio.zintu.plumo.desktop" "$(SHARE_DIR)"/icons/hicolor/*/apps/audio.zintu.plumo.png
	rm -f "$(SHARE_DIR)/man/man1/plumo.1" "$(SHARE_DIR)/man/man1/plumo-render.1"
	@if $(PACKAGE_INSTALLED); then \
		echo "The plumo package's copy is the only one now: let the hosts rescan their plug-ins to use it."; \
	else \
		echo "To use the package's copy instead: make package && sudo apt-get install ./$(BUILD_DIR)/plumo_*.deb"; \
	fi

# What building and checking the Debian package needs besides the build.
PACKAGE_TOOLS := dpkg-dev lintian

package-setup:
	$(call ensure_packages,$(PACKAGE_TOOLS))

# plumo_<version>_<arch>.deb in BUILD_DIR, then lintian on it: an error fails the target.
package: build package-setup
	@deb=$$(sh packaging/make-deb.sh $(BUILD_DIR) $(BUILD_DIR)) && echo "$$deb" && \
	lintian --fail-on error --display-info "$$deb"

# The package installed, used and removed again on a brand-new Debian 12 root
# (debootstrap): needs root and the network to Debian's archive, a few minutes.
package-check: package
	$(call ensure_packages,debootstrap)
	sh packaging/check-fresh-root.sh $(BUILD_DIR)/plumo_$$(cat $(BUILD_DIR)/packaging/version)_$$(dpkg --print-architecture).deb

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
