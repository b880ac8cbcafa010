#!/usr/bin/env bash
# Runs every test: native, the Windows build under wine, the page's unit tests and the
# browser tests, and the sanitizer runs. Installs what is missing first.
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
ctest --preset windows

stage "page unit tests"
node --test tests/web/

if [ -d tests/browser ]; then
  stage "browser tests (Chromium against the native agent)"
  node --test --test-concurrency=1 tests/browser/
fi

for preset in asan tsan; do
  stage "native tests with $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target lirvano_tests lirvano fuzz_replays
  ctest --preset "$preset"
done

stage "all tests passed"
