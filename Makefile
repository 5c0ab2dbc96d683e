# The two commands: `make run` serves the chat, `make test` builds and runs every test.
# The builds here treat warnings as errors; `make run WERROR=OFF` builds past a
# newer compiler's warnings.
BUILD ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
CLANGXX ?= clang++-14
JOBS ?= $(shell nproc)
WERROR ?= ON

.PHONY: all setup build build-asan build-tsan test run deb bench format clean

all: build

setup:
	@tools/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The library, the command line and the C++ tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; the benchmarks are left out. Without -Werror: the
# instrumentation brings false warnings (GCC advises against the pair).
build-asan: setup
	@cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALO_WERROR=OFF \
	  -DCORVALO_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS) --target corvalo_cli unit_tests e2e_tests

# The library, the command line and the C++ tests built by Clang, which checks
# the locks against their thread-safety marks (-Wthread-safety, as errors),
# with ThreadSanitizer: tools/run-tests runs the tests of the threads there.
build-tsan: setup
	@cmake -S . -B $(BUILD_TSAN) -DCMAKE_CXX_COMPILER=$(CLANGXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVALO_WERROR=$(WERROR) -DCORVALO_THREAD_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD_TSAN) -j $(JOBS) --target corvalo_cli unit_tests e2e_tests

test: build build-asan build-tsan
	@JOBS=$(JOBS) tools/run-tests $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)

run: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target corvalo_cli
	@$(BUILD)/corvalo serve --config site/run.ini --listen 127.0.0.1:8080 --db sqlite3://db=corvalo.db

# The Debian package, in $(BUILD)/package/ (cmake/Packaging.cmake): the
# executable and its pages are built, not the tests.
deb: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALO_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target corvalo_cli corvalo_package_docs
	@cd $(BUILD) && cpack

bench: build
	@tools/with-postgres $(BUILD)/corvalo_bench

# Formats every C++ file of src/, include/ and tests/ as .clang-format says;
# the check_layers test fails on any difference.
format: setup
	@find src include tests -name '*.cc' -o -name '*.h' | xargs clang-format-14 -i --style=file

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
