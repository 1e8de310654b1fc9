# make run   — install what is missing, build, start the application
# make demo  — build or update the test variant in build-demo/ and run it against the stand-in service,
#              under the machine-wide lock of the fixed ports
# make test  — the same set-up, both builds, then every native and front-end test
# make bench — the overlay server benchmark
# make fuzz  — the fuzz targets, 30 s each (FUZZ_SECONDS), in $(BUILD_DIR)-fuzz

SHELL := /bin/bash
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
FRONTEND := source/overlay
APP := $(BUILD_DIR)/src/lib/dorvane
DEMO_DIR := build-demo
DEMO_APP := $(DEMO_DIR)/src/lib/dorvane

.PHONY: all deps frontend native build run demo-build demo test bench fuzz clean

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

# The test variant: the front-end built with the stand-in's regions file and the test switch,
# the application allowing the stand-in's certificate (made in $(DEMO_DIR)) for localhost.
# The front-end is built again only when one of its inputs is newer than the last build.
FRONTEND_INPUTS = $(shell find $(FRONTEND)/src $(FRONTEND)/index.html $(FRONTEND)/vite.config.ts \
  $(FRONTEND)/package.json $(FRONTEND)/package-lock.json $(FRONTEND)/tsconfig.json \
  $(FRONTEND)/tests/service/regions.json src/app_config/settings.hpp -type f)
DEMO_DIST_STAMP := $(DEMO_DIR)/dist/.built

$(DEMO_DIST_STAMP): $(FRONTEND_INPUTS) | deps
	cd $(FRONTEND) && DORVANE_REGIONS_FILE=tests/service/regions.json DORVANE_TEST_VARIANT=1 \
	  DORVANE_DIST_DIR=$(CURDIR)/$(DEMO_DIR)/dist npm run build
	touch $@

demo-build: deps $(DEMO_DIST_STAMP)
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DDORVANE_TEST_VARIANT=ON \
	  -DDORVANE_TESTS=OFF -DDORVANE_FRONTEND_DIST=$(CURDIR)/$(DEMO_DIR)/dist
	cmake --build $(DEMO_DIR) --target dorvane

demo: demo-build
	scripts/with-fixed-ports.sh scripts/run-demo.sh $(DEMO_DIR)

test: build demo-build
	DORVANE_VARIANT_BIN=$(CURDIR)/$(DEMO_APP) scripts/run-tests.sh $(BUILD_DIR)

bench: build
	bench/run.sh $(BUILD_DIR)

fuzz:
	fuzz/run.sh $(BUILD_DIR)-fuzz

clean:
	rm -rf $(BUILD_DIR) $(DEMO_DIR) $(FRONTEND)/dist
