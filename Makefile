# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands of the README, and a few more. Each installs what is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)
SUDO  := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

# Debian packages the build, the tests and the benchmarks need.
DEPS := cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins \
        libgl-dev libturbojpeg0-dev libjpeg-dev libbenchmark-dev fonts-dejavu-core fonts-liberation \
        desktop-file-utils appstream xvfb libheif-dev libde265-dev libraw-dev libexiv2-dev zlib1g-dev libpng-dev \
        pngcheck python3
# The Slurm job-array test starts a one-node cluster of its own (as root).
TEST_DEPS := slurm-wlm munge
SANITIZE_DEPS := clang libclang-rt-14-dev
FORMAT_DEPS := clang-format-14
TIDY_DEPS := clang-tidy-14

.PHONY: all deps build run test test-fast bench install screenshot sanitize fuzz format-check tidy clean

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
	$(call install_missing,$(TEST_DEPS))
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

## Build, then run the tests labelled unit, which take seconds (the slow ones are labelled slow).
test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L unit

bench: build
	./$(BUILD)/bench/vellumo-bench

install: build
	cmake --install $(BUILD)

screenshot: build
	tools/screenshot.sh $(BUILD)/vellumo docs/screenshot.png --click 240,140

## Build Debug with AddressSanitizer and UndefinedBehaviorSanitizer, then run every test there.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

sanitize: deps
	$(call install_missing,$(TEST_DEPS))
	cmake --preset asan
	cmake --build build-asan -j$(JOBS)
	cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)

## Feed the photo loader and the keying mutated photos for FUZZ_SECONDS; fails on any finding,
## which is kept in build-fuzz/artifacts/ (replay it: build-fuzz/fuzz/fuzz_load FILE). Half the
## time goes to the loader, a quarter each to the HEIF and RAW decoders (fuzz_heif, fuzz_raw).
## The fuzz target caps photos at 1 MP, so no single allocation needs more than a few MB: one
## over 512 MB means a file got past the cap.
FUZZ_SECONDS ?= 300
FUZZ_FLAGS := -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
              -print_final_stats=1 -dict=fuzz/photo.dict -artifact_prefix=build-fuzz/artifacts/
FUZZ_TARGETS := load:$(shell expr $(FUZZ_SECONDS) / 2) heif:$(shell expr $(FUZZ_SECONDS) / 4) \
                raw:$(shell expr $(FUZZ_SECONDS) / 4)

fuzz: deps
	$(call install_missing,$(SANITIZE_DEPS))
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(JOBS)
	mkdir -p build-fuzz/artifacts
	@for target in $(FUZZ_TARGETS); do \
	  name=$${target%%:*}; seconds=$$(( $${target#*:} > 0 ? $${target#*:} : 1 )); \
	  mkdir -p build-fuzz/corpus-$$name; \
	  echo "Fuzzing fuzz_$$name for $$seconds s; the whole log goes to build-fuzz/fuzz-$$name.log"; \
	  if LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	     build-fuzz/fuzz/fuzz_$$name -max_total_time=$$seconds $(FUZZ_FLAGS) build-fuzz/corpus-$$name \
	       build-fuzz/fuzz/seeds >build-fuzz/fuzz-$$name.log 2>&1; then \
	    tail -n 7 build-fuzz/fuzz-$$name.log; \
	  else \
	    tail -n 60 build-fuzz/fuzz-$$name.log; echo "fuzz: a finding is in build-fuzz/artifacts/"; exit 1; \
	  fi; \
	done

## Check that every C++ file under src, tests, bench, fuzz and tools is laid out as .clang-format
## says; lists those that are not (clang-format-14 -i FILE mends one).
FORMAT_DIRS := src tests bench fuzz tools

format-check:
	$(call install_missing,$(FORMAT_DEPS))
	@files=$$(find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.h' \) | sort); \
	bad=$$(for f in $$files; do clang-format-14 --dry-run --Werror "$$f" >/dev/null 2>&1 || echo "$$f"; done); \
	if [ -n "$$bad" ]; then \
	  echo "Not laid out as .clang-format says ($$(echo "$$bad" | wc -l) of $$(echo "$$files" | wc -w) files):"; \
	  echo "$$bad"; exit 1; \
	fi; \
	echo "$$(echo "$$files" | wc -w) files laid out as .clang-format says"

## Check the programs' sources with clang-tidy (.clang-tidy: its checks, warnings as errors); with
## TIDY_SINCE=REF only the files changed since REF.
tidy: build
	$(call install_missing,$(TIDY_DEPS))
	tools/tidy.sh $(BUILD) $(if $(TIDY_SINCE),--changed $(TIDY_SINCE))

clean:
	rm -rf $(BUILD)
