#!/usr/bin/env bash
# Shared set-up of ./demo.sh and ./test.sh: install the Debian packages that
# are missing, then configure and build a preset. Sourced, not run:
#   source scripts/setup.sh
#   install_packages "${demo_packages[@]}" "${test_packages[@]}"
#   configure_and_build PRESET [CMAKE_ARGS...]
set -euo pipefail

demo_packages=(cmake ninja-build g++ pkg-config libsdl2-dev libxmp-dev libpulse-dev zlib1g-dev ffmpeg)
# The web page: the compiler, the browser its tests drive, node and npm for
# the test driver, dpkg-source to unpack the libraries' source packages. npm comes with some builds of nodejs; it is only asked for
# when no npm is on the PATH.
web_packages=(emscripten chromium nodejs dpkg-dev xz-utils)
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev libgif-dev libstb-dev
               xvfb xauth python3 python3-pil imagemagick gifsicle clang-14 libclang-rt-14-dev clang-format-14 time)
bench_packages=(pulseaudio pulseaudio-utils xvfb xauth xmp linux-perf python3 python3-numpy)

missing_packages() {
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            printf '%s\n' "$p"
        fi
    done
}

install_packages() {
    local -a wanted=("$@")
    local -a missing
    mapfile -t missing < <(missing_packages "${wanted[@]}")
    [ "${#missing[@]}" -eq 0 ] && return 0
    echo "Installing missing Debian packages: ${missing[*]}"
    local -a apt
    if [ "$(id -u)" -eq 0 ]; then
        apt=(apt-get)
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        apt=(sudo apt-get)
    elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
        apt=(sudo apt-get)
    else
        echo "error: these Debian packages are needed and this user cannot install them" \
             "(not root, no sudo): ${missing[*]}" >&2
        echo "       install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    "${apt[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq ${no_recommends:+--no-install-recommends} "${missing[@]}"
}

# The web page's packages; npm only when none is on the PATH.
# Without recommends: chromium's would bring a desktop's worth of services.
install_web_packages() {
    no_recommends=1 install_packages "${web_packages[@]}"
    command -v npm >/dev/null 2>&1 || no_recommends=1 install_packages npm
}

configure_and_build() {
    local preset=$1
    shift
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset"
}
