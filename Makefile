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
        run simulator bench fuzz install clean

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
	$(MAKE) --no-print-directory test-host test-ui test-sim test-browser test-desktop

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -LE desktop

test-ui:
	npm run --silent test -w ui

test-sim:
	npm run --silent test -w simulator

test-browser:
	npm run --silent test:browser -w ui

test-desktop:
	@tests/desktop/run.sh

run: build
	@scripts/demo.sh

simulator: setup
	npm run --silent start -w simulator

bench: build
	@bench/run.sh

# libFuzzer (clang) over the request-path resolver and the nettop parser;
# FUZZ_SECONDS per target. Not part of `make test`.
FUZZ_SECONDS ?= 60
fuzz: setup
	FUZZ_OUT=$(CURDIR)/$(BUILD_DIR)/fuzz host/core/fuzz/run.sh $(FUZZ_SECONDS)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	-update-desktop-database $(PREFIX)/share/applications 2>/dev/null

clean:
	rm -rf $(BUILD_DIR) ui/dist .stamps
