# Wraps CMake: `make run` builds and starts Kaviplex, `make test` installs what
# is missing, builds and runs every test, `make bench` runs the benchmarks.
# `make install` installs the build under PREFIX (else the prefix the build
# was configured with, /usr/local), `make uninstall` removes what it put there.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?= -DKAVIPLEX_WERROR=ON

MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test run bench install uninstall clean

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

# Not after `build`: run as root (sudo make install), a build would leave
# files in the build folder that only root can write. The list of installed
# files is kept apart from CMake's own, which every `cmake --install` (the
# installation test's too) writes over.
install:
	@[ -f $(BUILD)/CMakeCache.txt ] || { echo "make install: nothing built in $(BUILD) yet; run make first"; exit 1; }
	@cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")
	@cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt

uninstall:
	@[ -f $(BUILD)/installed-files.txt ] || { echo "make uninstall: make install left no list in $(BUILD)"; exit 1; }
	@xargs -d '\n' rm -fv -- <$(BUILD)/installed-files.txt
	@grep '/share/kaviplex/' $(BUILD)/installed-files.txt | head -n1 | xargs -r -d '\n' dirname | \
		xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
	@rm -f $(BUILD)/installed-files.txt

clean:
	rm -rf $(BUILD)
