# Wraps CMake: `make run` builds and starts Kaviplex, `make test` installs what
# is missing, builds and runs every test, `make bench` runs the benchmarks.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DKAVIPLEX_WERROR=ON

MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@scripts/install-deps

configure:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) --parallel $(JOBS)

test: deps build
	@cd $(BUILD) && OMP_THREAD_LIMIT=1 ctest --output-on-failure --parallel $(JOBS) --timeout 300

run: deps build
	@if [ -x $(BUILD)/bin/Kaviplex ]; then \
		exec $(BUILD)/bin/Kaviplex; \
	else \
		echo "make run: the tray program Kaviplex is not built yet; the core library and its tests are."; \
	fi

bench: deps build
	@cmake --build $(BUILD) --target benchmarks --parallel $(JOBS)
	@for b in $(BUILD)/bench/*; do \
		[ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; OMP_THREAD_LIMIT=1 "$$b" || exit 1; \
	done

clean:
	rm -rf $(BUILD)
