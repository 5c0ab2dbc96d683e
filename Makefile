# The two commands: `make run` serves the chat, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build test run bench clean

all: build

setup:
	@tools/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@tools/run-tests $(BUILD)

run: build
	@$(BUILD)/corvalo serve --listen 127.0.0.1:8080 --db sqlite3://db=corvalo.db

bench: build
	@tools/with-postgres $(BUILD)/corvalo_bench

clean:
	rm -rf $(BUILD)
