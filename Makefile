# The two set-up commands: `make run` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test bench soak setup build programa asan test-ui clean

setup:
	@bash scripts/setup

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only what the assistant needs to run: no tests, no benchmarks.
programa: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target programa

run: programa
	./$(BUILD)/kuvo

test: build
	bash scripts/pruebas $(BUILD)

test-ui: setup
	node --test --test-concurrency=1 tests/ui/

# The benchmarks that need a display, a keyring or a sound server run inside the private desktop;
# then the idle cost of the whole program, measured through the end-to-end driver.
bench: build
	scripts/con-escritorio scripts/con-llavero scripts/con-pulseaudio scripts/con-bus-de-sistema ./$(BUILD)/bench/kuvo_bench
	KUVO_CONSTRUCCION=$(BUILD) node bench/reposo.mjs

# The soak run of the real program, not part of test: KUVO_AGUANTE_MINUTOS long (20 by default).
soak: build
	KUVO_CONSTRUCCION=$(BUILD) scripts/con-bus-de-sistema node tests/soak/aguante.mjs

# Address and undefined-behaviour sanitizers over the whole C++ suite.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKUVO_SANITIZE=ON -DKUVO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf $(BUILD) build-asan
