#!/usr/bin/env bash
# Build everything and run every test: the default build, the web page in
# headless chromium, then in chromium, firefox esr and webkitgtk, then the
# sanitizer build, the thread sanitizer's, then a bounded fuzzing run when
# clang is there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
source scripts/setup.sh
install_packages "${demo_packages[@]}" "${test_packages[@]}"

jobs=$(nproc)
run_ctest() {
    local preset=$1
    # Window tests need an X display; give them a virtual one when there is none.
    if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
        xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$preset" -j "$jobs"
    else
        ctest --preset "$preset" -j "$jobs"
    fi
}

echo "== format"
scripts/check-format.sh

echo "== default build"
configure_and_build default
run_ctest default

echo "== web page (emscripten, tested in headless chromium)"
# Fails loudly when emscripten or chromium cannot be installed.
install_web_packages
scripts/web-build.sh build/default/content
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
corpus=$(sed -n 's/^DEMO_CORPUS_DIR:[A-Z]*=//p' build/default/CMakeCache.txt)
node tests/web/web_test.js --demo build/default/src/demo --content build/default/content \
    --web build/web --corpus "$corpus" --screenshot build/web-title.png

echo "== web page in chromium, firefox esr and webkitgtk"
# The same cases in each engine. WebKitGTK's browser has no headless mode:
# a virtual X display of its own, whatever display there is. The browsers
# play the page's sound into a private sound server that the test starts.
install_test_sound_server
timeout --kill-after=30 1200 xvfb-run -a -s "-screen 0 1280x1024x24" \
    node tests/web/engines_test.js --demo build/default/src/demo --content build/default/content --web build/web

echo "== sanitizer build (ASan + UBSan)"
configure_and_build sanitize
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 run_ctest sanitize

echo "== thread sanitizer (the kit, VGA, host screen, machine and recorder tests)"
# Only the five test programs whose code runs threads are built (about 100 s
# on two cores of a shared machine, their tests another 32 s).
configure_and_build tsan
run_ctest tsan

if command -v clang++-14 >/dev/null 2>&1 && [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzzing (bounded)"
    configure_and_build fuzz
    scripts/run-fuzz.sh build/fuzz "${FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
