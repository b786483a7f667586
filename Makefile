# The two commands of the README. Everything else is CMake presets.
.PHONY: bootstrap configure build test asan bench clean

bootstrap:
	./scripts/bootstrap

configure: bootstrap
	cmake --preset default

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

# The kit's tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: bootstrap
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

bench: build
	@for b in build/default/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
