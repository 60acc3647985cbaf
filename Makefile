# QuorVista: `make run` (offline demo against the simulator) and `make test` (every suite).
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
SERVICE ?= simulator
TWITCH_CLIENT_ID ?=
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= $(HOME)/.local

export QV_SERVICE := $(SERVICE)
export QV_TWITCH_CLIENT_ID := $(TWITCH_CLIENT_ID)

.PHONY: all setup build ui host check test test-host test-lint test-units test-ui test-sim test-flavour test-browser \
        test-desktop test-package run simulator bench soak fuzz install package format clean

all: build

setup:
	@scripts/setup.sh

ui: setup
	@scripts/build-ui.sh

host: ui
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DQV_TEST_BUILD=$(if $(QV_TEST_BUILD),$(QV_TEST_BUILD),OFF) >/dev/null
	cmake --build $(BUILD_DIR) -j$(JOBS)

build: host

# Every suite, each reported even when an earlier one failed (the run still fails), with a table of
# results and times at the end (scripts/test.sh). The first list runs while the host builds and
# needs no executable; the second after the build. A new suite: a test-<name> target below, named
# in one of the lists. `check` comes first: the type check, the lint and the formatters.
TESTS_BESIDE_BUILD := check test-units test-sim test-flavour test-browser
TESTS_AFTER_BUILD := test-host test-desktop test-package
# The window suites: they open the fixed ports, a display and /tmp/qv-ports.lock, so no two may
# share a network. Where the run may make namespaces (root, or unprivileged user namespaces), each
# of their jobs runs in a network namespace of its own with a private /tmp, side by side with the
# others (TEST_WORKERS at a time, default a third of the cores): <target>=<folder> makes each test
# file in the folder a job (the target runs it given TEST_FILES), a bare <target> is one job. The
# browser suite needs the UI only, so it starts beside the host's build. Elsewhere the window
# suites run one after another, as a whole suite each.
WINDOW_SUITES := test-browser=ui/tests/browser test-desktop=tests/desktop test-package

test: setup
	@scripts/test.sh "$(TESTS_BESIDE_BUILD)" "$(TESTS_AFTER_BUILD)" "$(WINDOW_SUITES)"

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -LE desktop

# The type check of every TypeScript package, ESLint over them, Prettier and clang-format in check
# mode (scripts/check.sh).
check: setup
	@scripts/check.sh

# ESLint alone, over every TypeScript package (eslint.config.js).
test-lint:
	@scripts/check.sh lint

test-units:
	npm run --silent test -w ui

test-ui: test-lint test-units

test-sim:
	npm run --silent test -w simulator

# The real-service flavour of the UI builds, and nothing in it points at the simulator.
test-flavour:
	@scripts/tests/service_flavour_test.sh

# Runs against the UI `make build` embeds when that is the simulator's flavour, instead of
# building its own. TEST_FILES (paths) runs only those files of a suite.
test-browser: $(if $(filter simulator,$(SERVICE)),ui)
	$(if $(filter simulator,$(SERVICE)),QV_BROWSER_UI_DIR=$(CURDIR)/ui/dist) npm run --silent test:browser -w ui $(if $(TEST_FILES),-- $(abspath $(TEST_FILES)))

test-desktop:
	@tests/desktop/run.sh $(abspath $(TEST_FILES))

# Installs the package into a throw-away root (no system change) and starts it.
test-package: package
	@tests/package/run.sh $(BUILD_DIR)/$(PACKAGE_FILE)

run: build
	@scripts/demo.sh

simulator: setup
	npm run --silent start -w simulator

bench: build
	@bench/run.sh

# An evening in the real window (bench/soak): QV_SOAK_MINUTES (default 60). Not part of `make bench`.
soak: build
	@bench/soak/soak.sh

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

# Formats the C++ by .clang-format and the TypeScript, CSS, HTML and JSON by .prettierrc: the files
# `make check` checks.
format: setup
	@scripts/check.sh --format

clean:
	rm -rf $(BUILD_DIR) ui/dist .stamps
