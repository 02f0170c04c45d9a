# The two commands of the README, `make run` and `make test`, and `make demo`.
BUILD ?= build
TEST_BUILD ?= build-test
JOBS ?= $(shell nproc)

.PHONY: deps build run test test-build demo

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVANO_TESTS=OFF -DBRELVANO_WERROR=OFF
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run $(BUILD)

# The program against the loopback service, in a temporary home of its own; with
# DOCK=1 also the stand-in booking program, whose order window the dock docks into;
# with AUTO_IMPORT=off the agency has its automatic import off.
demo: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVANO_TESTS=OFF -DBRELVANO_DEMO=ON -DBRELVANO_WERROR=OFF
	cmake --build $(BUILD) -j $(JOBS) --target brelvano-connect brelvano-test-service brelvano-demo-tool \
	  brelvano_bridge_library brelvano-booking-program
	scripts/demo $(if $(DOCK),--dock) $(if $(AUTO_IMPORT),--auto-import $(AUTO_IMPORT)) $(BUILD)

test-build: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRELVANO_SANITIZE=ON -DBRELVANO_WERROR=ON \
	  -DBRELVANO_BENCH=ON -DBRELVANO_DEMO=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: test-build
	scripts/run-tests $(TEST_BUILD)
