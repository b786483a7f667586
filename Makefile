# The two commands of the README. Everything else is CMake presets.
#   default: every test under AddressSanitizer and UndefinedBehaviorSanitizer (make test)
#   release: optimised programs and the benchmarks (make bench)
.PHONY: bootstrap configure build test bench clean

bootstrap:
	./scripts/bootstrap

configure: bootstrap
	cmake --preset default

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

bench: bootstrap
	cmake --preset release
	cmake --build --preset release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
