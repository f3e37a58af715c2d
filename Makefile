# The two set-up commands: `make run` and `make test`.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test bench soak setup build programa asan test-ui clean fuzz fuzz-build
# Seconds each fuzzer runs: FUZZ_SECONDS in `make fuzz`, FUZZ_EN_PRUEBAS in `make test` (0 leaves the
# fuzz build, a second whole build with clang, out of it).
FUZZ_SECONDS ?= 300
FUZZ_EN_PRUEBAS ?= 10
fuzz_en_pruebas := $(and $(filter test,$(MAKECMDGOALS)),$(filter-out 0,$(FUZZ_EN_PRUEBAS)))

# make test installs the fuzz build's compiler in the same pass.
setup:
	@bash scripts/setup $(if $(fuzz_en_pruebas),fuzz)

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Only what the assistant needs to run: no tests, no benchmarks.
programa: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target programa

run: programa
	./$(BUILD)/kuvo

# scripts/pruebas builds the fuzzers itself, beside the page and end-to-end tests.
test: build $(if $(fuzz_en_pruebas),build-fuzz/build.ninja)
	FUZZ_EN_PRUEBAS=$(if $(fuzz_en_pruebas),$(FUZZ_EN_PRUEBAS),0) bash scripts/pruebas $(BUILD)

test-ui: setup
	node --test --test-concurrency=$$(( ($$(nproc) + 1) / 2 )) tests/ui/

# The benchmarks that need a display, a keyring or a sound server run inside the private desktop;
# then the cost of the whole program at rest against the reference window, in one private desktop,
# its spoken road and its panels' first frames, measured through the end-to-end driver. Each part
# goes on when another fails; the run ends with the figures over their target.
CIFRAS = $(BUILD)/bench/cifras.jsonl
bench: build
	rm -f $(CIFRAS) $(BUILD)/bench/kuvo_bench.json
	-scripts/con-escritorio scripts/con-llavero scripts/con-pulseaudio scripts/con-bus-de-sistema ./$(BUILD)/bench/kuvo_bench \
		--benchmark_out=$(BUILD)/bench/kuvo_bench.json --benchmark_out_format=json
	-KUVO_CONSTRUCCION=$(BUILD) KUVO_CIFRAS=$(CIFRAS) scripts/con-escritorio scripts/con-llavero scripts/con-pulseaudio \
		scripts/con-bus-de-sistema node bench/reposo.mjs
	-KUVO_CONSTRUCCION=$(BUILD) KUVO_CIFRAS=$(CIFRAS) scripts/con-bus-de-sistema node bench/camino_hablado.mjs
	-KUVO_CONSTRUCCION=$(BUILD) KUVO_CIFRAS=$(CIFRAS) scripts/con-bus-de-sistema node bench/paneles.mjs
	node bench/fuera_de_objetivo.mjs $(BUILD)/bench/kuvo_bench.json $(CIFRAS)

# The soak run of the real program, not part of test: KUVO_AGUANTE_MINUTOS long (20 by default).
soak: build
	KUVO_CONSTRUCCION=$(BUILD) scripts/con-bus-de-sistema node tests/soak/aguante.mjs

# Address and undefined-behaviour sanitizers over the whole C++ suite.
asan:
	$(MAKE) test BUILD=build-asan FUZZ_EN_PRUEBAS=0 CMAKE_FLAGS="-DKUVO_SANITIZE=ON -DKUVO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# The fuzzers: the product built by clang-16 with libFuzzer, ASan and UBSan, a build of its own in
# build-fuzz/ (the setup installs clang only for it); `make fuzz` runs each for FUZZ_SECONDS.
build-fuzz/build.ninja: tests/fuzz/CMakeLists.txt CMakeLists.txt
	@bash scripts/setup fuzz
	cmake -S tests/fuzz -B build-fuzz -G Ninja

fuzz-build: build-fuzz/build.ninja
	@bash scripts/setup fuzz
	cmake --build build-fuzz -j $(JOBS)

fuzz: fuzz-build
	bash scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
