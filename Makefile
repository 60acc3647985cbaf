# QuorVista: `make run` (offline demo against the simulator) and `make test` (every suite).
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
SERVICE ?= simulator
TWITCH_CLIENT_ID ?=
BUILD_DIR ?= build
JOBS ?= 2
PREFIX ?= $(HOME)/.local

export QV_SERVICE := $(SERVICE)
export QV_TWITCH_CLIENT_ID := $(TWITCH_CLIENT_ID)

.PHONY: all setup build ui host test test-host test-ui test-sim test-browser test-desktop \
        test-package run simulator bench fuzz install package format clean

all: build

setup:
	@scripts/setup.sh

ui: setup
	@scripts/build-ui.sh

host: ui
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQV_TEST_BUILD=$(if $(QV_TEST_BUILD),$(QV_TEST_BUILD),OFF) >/dev/null
	cmake --build $(BUILD_DIR) -j$(JOBS)

build: host

test: build
	$(MAKE) --no-print-directory test-host test-ui test-sim test-browser test-desktop test-package

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -LE desktop

test-ui:
	npm run --silent lint -w ui
	npm run --silent test -w ui

test-sim:
	npm run --silent test -w simulator

test-browser:
	npm run --silent test:browser -w ui

test-desktop:
	@tests/desktop/run.sh

# Installs the package into a throw-away root (no system change) and starts it.
test-package: package
	@tests/package/run.sh $(BUILD_DIR)/$(PACKAGE_FILE)

run: build
	@scripts/demo.sh

simulator: setup
	npm run --silent start -w simulator

bench: build
	@bench/run.sh

# libFuzzer (clang) over the readers of untrusted input (request paths and heads, the
# nettop output, bridge messages, /proc/<pid>/stat, sock_diag answers, the second launch's
# message); FUZZ_SECONDS per target. Not part of `make test`.
FUZZ_SECONDS ?= 60
fuzz: setup
	FUZZ_OUT=$(CURDIR)/$(BUILD_DIR)/fuzz host/core/fuzz/run.sh $(FUZZ_SECONDS)

# The Debian package of the build's flavour (SERVICE, TWITCH_CLIENT_ID as for `make build`).
PACKAGE_FILE = quorvista$(if $(filter simulator,$(SERVICE)),-simulator)_$(shell grep -m1 -o 'QuorVista VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)_$(shell dpkg --print-architecture 2>/dev/null || echo amd64).deb
package: build
	cd $(BUILD_DIR) && cpack -G DEB >/dev/null
	@echo "package: $(BUILD_DIR)/$(PACKAGE_FILE)"

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	-update-desktop-database $(PREFIX)/share/applications 2>/dev/null

# Formats the C++ by .clang-format (skipped while there is none) and the UI by .prettierrc.
format: setup
	@if [ -f .clang-format ]; then \
	  git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 -r clang-format -i --style=file; \
	else echo "format: no .clang-format; C++ left as it is"; fi
	node_modules/.bin/prettier --write --log-level warn 'ui/**/*.{ts,tsx,css,html}'

clean:
	rm -rf $(BUILD_DIR) ui/dist .stamps
