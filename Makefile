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

.PHONY: all deps frontend configure native app build run demo-build demo test bench fuzz clean

# Every build step prints its wall time (scripts/timed.sh); under `make test` the steps and the
# suites after them are recorded in one table that scripts/run-tests.sh prints at the end.
TIMED := scripts/timed.sh
ifneq ($(filter test,$(MAKECMDGOALS)),)
export DORVANE_STAGE_TIMES := $(CURDIR)/$(BUILD_DIR)/stage-times.tsv
export DORVANE_RUN_STARTED := $(shell date +%s)
$(shell mkdir -p $(BUILD_DIR) && : >$(DORVANE_STAGE_TIMES))
endif

# A compiler cache for the builds of this clone, unless the environment names a launcher of its
# own: the test variant shares all but a few objects with the shipped build. Expanded when a
# recipe runs, so after `deps` has installed ccache.
CCACHE_ENV = $(if $(CMAKE_CXX_COMPILER_LAUNCHER),,$(if $(shell command -v ccache),\
  CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=$${CCACHE_DIR:-$(CURDIR)/.cache/ccache} \
  CCACHE_BASEDIR=$${CCACHE_BASEDIR:-$(CURDIR)} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1))

all: build

deps:
	@$(TIMED) "packages" scripts/install-deps.sh

frontend: deps
	$(TIMED) "front-end build" bash -c "cd $(FRONTEND) && npm run build"

configure: frontend
	$(CCACHE_ENV) cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

native: configure
	$(CCACHE_ENV) $(TIMED) "native build" cmake --build $(BUILD_DIR)

# The application and the feed server that the browser tests use, without the other tests
# (`make test` builds those beside the in-app and browser tests).
app: configure
	$(CCACHE_ENV) $(TIMED) "native build: the application" cmake --build $(BUILD_DIR) --target dorvane overlay_feed_server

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
	$(TIMED) "test variant: front-end build" bash -c "cd $(FRONTEND) && DORVANE_REGIONS_FILE=tests/service/regions.json \
	  DORVANE_TEST_VARIANT=1 DORVANE_DIST_DIR=$(CURDIR)/$(DEMO_DIR)/dist npm run build"
	touch $@

demo-build: deps $(DEMO_DIST_STAMP)
	$(CCACHE_ENV) cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DDORVANE_TEST_VARIANT=ON \
	  -DDORVANE_TESTS=OFF -DDORVANE_FRONTEND_DIST=$(CURDIR)/$(DEMO_DIR)/dist
	$(CCACHE_ENV) $(TIMED) "test variant: native build" cmake --build $(DEMO_DIR) --target dorvane

demo: demo-build
	scripts/with-fixed-ports.sh scripts/run-demo.sh $(DEMO_DIR)

# The application and the test variant first: the in-app tests start on them while the native
# tests, the sanitizer builds and the fuzz targets build beside them (scripts/run-tests.sh).
test: app demo-build
	$(CCACHE_ENV) DORVANE_VARIANT_BIN=$(CURDIR)/$(DEMO_APP) scripts/run-tests.sh $(BUILD_DIR)

bench: build
	bench/run.sh $(BUILD_DIR)

fuzz:
	fuzz/run.sh $(BUILD_DIR)-fuzz

clean:
	rm -rf $(BUILD_DIR) $(DEMO_DIR) $(FRONTEND)/dist
