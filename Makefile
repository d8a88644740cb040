# Plumo: `make run` starts the standalone with the demo input, `make test` runs every test.
# Both install what is missing first (as root; otherwise they print the command to run).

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
	libxrender-dev libgl-dev \
	libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev \
	googletest libgtest-dev libbenchmark-dev libxsimd-dev \
	xvfb xauth

STANDALONE := $(BUILD_DIR)/Plumo_artefacts/$(BUILD_TYPE)/Standalone/Plumo

.PHONY: all setup build run test bench clean

all: build

setup:
	@missing=""; \
	for p in $(PACKAGES); do \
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

bench: build
	$(BUILD_DIR)/bench/plumo_bench

clean:
	rm -rf $(BUILD_DIR)
