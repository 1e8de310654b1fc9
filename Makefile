# make run   — install what is missing, build, start the application
# make test  — the same set-up, then every native and front-end test
# make bench — the overlay server benchmark
# make fuzz  — the fuzz targets, 30 s each (FUZZ_SECONDS), in $(BUILD_DIR)-fuzz

SHELL := /bin/bash
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
FRONTEND := source/overlay
APP := $(BUILD_DIR)/src/lib/dorvane

.PHONY: all deps frontend native build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

frontend: deps
	cd $(FRONTEND) && npm run build

native: frontend
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD_DIR)

build: native

run: build
	scripts/run-app.sh $(APP)

test: build
	scripts/run-tests.sh $(BUILD_DIR)

bench: build
	bench/run.sh $(BUILD_DIR)

fuzz:
	fuzz/run.sh $(BUILD_DIR)-fuzz

clean:
	rm -rf $(BUILD_DIR) $(FRONTEND)/dist
