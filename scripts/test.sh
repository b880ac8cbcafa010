#!/usr/bin/env bash
# Runs every test: native, the Windows build under wine, the page's unit tests and the
# browser tests, the sanitizer runs, a bounded fuzzing run and a short soak with faults.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

stage() { printf '\n==== %s\n' "$*"; }

stage "native build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux

stage "Windows build (MinGW-w64) and tests under wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
# Now and then wine fails to start a test program at all (it exits at once, before the
# program prints anything, and passes when run again); such a test gets two more runs.
# A test that fails in earnest fails every run.
ctest --preset windows --repeat until-pass:3

stage "Windows release zip, unpacked and run under wine"
zip=$(scripts/package.sh windows)  # the tree built above; a release uses the default preset
/usr/bin/python3 tests/e2e/package_test.py "$zip" cmake/wine-run.sh build/windows/wineprefix

stage "Linux .deb: lintian, then installed, run and removed"
deb=$(scripts/package.sh deb linux)  # the tree built above, as for the zip
lintian --fail-on error "$deb"
/usr/bin/python3 tests/e2e/deb_test.py "$deb"

stage "page unit tests"
node --test tests/web/

if [ -d tests/browser ]; then
  stage "browser tests (Chromium against the native agent)"
  node --test --test-concurrency=1 tests/browser/
fi

stage "Wi-Fi lab smoke (20 s clean, 20 s busy: the agent and a headless phone in network namespaces)"
rm -rf build/wifilab-smoke
node bench/wifilab/lab.mjs --profiles clean,busy --seconds 20 --check --out build/wifilab-smoke

stage "soak with faults (1 minute, 50 phones on loopback)"
/usr/bin/python3 tools/soak.py --minutes 1 --agent build/linux/agent/lirvano

# A sanitizer report fails the test that made it (UBSan alone would print and go on);
# ASan looks for leaks too. TSan is told to pass over races inside libpulse, which is not
# built with it (tests/tsan.supp says why); nothing of ours is suppressed.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
for preset in asan tsan; do
  stage "native tests with $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target lirvano_tests lirvano fuzz_replays
  ctest --preset "$preset"
done

stage "fuzzing (clang, libFuzzer + ASan + UBSan), 30 s per target"
scripts/fuzz.sh 30

stage "all tests passed"
