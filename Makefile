# The two commands of the README. Everything else is CMake presets.
#   default: every test under AddressSanitizer and UndefinedBehaviorSanitizer (make test)
#   release: optimised programs and the benchmarks (make run, make bench)
#   package: the Debian package of the optimised programs (make package)
#   fuzz: libFuzzer targets under clang (make fuzz, FUZZ_SECONDS per target; make fuzz-smoke)
.PHONY: bootstrap configure build test bench fuzz fuzz-build fuzz-smoke clean run package

FUZZ_SECONDS ?= 60

bootstrap:
	./scripts/bootstrap

configure: bootstrap
	cmake --preset default

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

# The application as a person runs it: the release preset's optimised program, without
# sanitizers; only what the application needs is built. Without a display it runs offscreen and
# says so.
run: bootstrap
	cmake --preset release
	cmake --build --preset release --target tidewick-app
	./build/release/app/tidewick-app

bench: bootstrap
	cmake --preset release
	cmake --build --preset release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# The Debian package, written to build/package/ (dpkg-shlibdeps computes its dependencies).
package: bootstrap
	cmake --preset package
	cmake --build --preset package
	cd build/package && cpack -G DEB
	@ls build/package/*.deb

fuzz-build: bootstrap
	cmake --preset fuzz
	cmake --build --preset fuzz

fuzz: fuzz-build
	fuzz/run $(FUZZ_SECONDS)

# A short run of every target, for CI: fails when any of them crashes.
fuzz-smoke: fuzz-build
	fuzz/run 10

clean:
	rm -rf build
