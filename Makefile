# The two commands of the README, and a few more. Each installs what is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)
SUDO  := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Debian packages the build, the tests and the benchmarks need.
DEPS := cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins \
        libgl-dev libbenchmark-dev fonts-dejavu-core fonts-liberation
SANITIZE_DEPS := clang libclang-rt-14-dev

.PHONY: all deps build run test bench install screenshot sanitize fuzz clean

all: build

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(DEPS))

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

## Build, then open the window on the bundled sample photographs.
run: build
	./$(BUILD)/vellumo

## Build, then run every test (no display needed).
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L unit

bench: build
	./$(BUILD)/bench/vellumo-bench

install: build
	cmake --install $(BUILD)

screenshot: build
	tools/screenshot.sh $(BUILD)/vellumo docs/screenshot.png --click 240,140

clean:
	rm -rf $(BUILD)
