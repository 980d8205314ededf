#!/usr/bin/env bash
# Shared set-up of ./demo.sh and ./test.sh: install the Debian packages that
# are missing, then configure and build a preset. Sourced, not run:
#   source scripts/setup.sh
#   install_packages "${demo_packages[@]}" "${test_packages[@]}"
#   configure_and_build PRESET [CMAKE_ARGS...]
set -euo pipefail

demo_packages=(cmake ninja-build g++ pkg-config libsdl2-dev libxmp-dev libpulse-dev libpipewire-0.3-dev zlib1g-dev ffmpeg)
# The web page: the compiler, the browsers its tests drive (chromium, firefox-esr,
# WebKitGTK's MiniBrowser through webkit2gtk-driver), node and npm for the
# test driver, dpkg-source to unpack the libraries' source packages. npm comes with some builds of nodejs; it is only asked for
# when no npm is on the PATH.
web_packages=(emscripten chromium firefox-esr webkit2gtk-driver nodejs dpkg-dev xz-utils)
# The tests; dpkg-dev and xz-utils also for the fuzz preset, which unpacks
# libxmp's source package as the web build does.
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev libgif-dev libstb-dev
               xvfb xauth python3 python3-pil imagemagick gifsicle clang-14 libclang-rt-14-dev clang-format-14 time
               dpkg-dev xz-utils)
# The benchmarks (scripts/setup.sh --bench): their tools, then the two sound
# servers they start privately (scripts/sound_server.sh).
bench_packages=(pulseaudio-utils dbus-daemon xvfb xauth xmp linux-perf python3 python3-numpy)
bench_server_packages=(pulseaudio pipewire pipewire-pulse wireplumber)
# The browser engines' test plays the page's sound into one private server
# (scripts/sound_server.sh) and asks it with pactl: PulseAudio's, or
# PipeWire's where that is what the machine has (install_test_sound_server).
test_sound_packages=(pulseaudio-utils dbus-daemon)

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

# Runs a command as root: directly, or through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# The benchmarks' packages, without touching the desktop's own sound stack.
# A sound server's package enables its user units for every user (its socket
# claims the same $XDG_RUNTIME_DIR/pulse/native as the other server's): so
# the user units of each server package installed here are disabled again
# at once, and the server the desktop ran before is the one it runs after.
# The benchmarks and the browser engines' test start their servers
# themselves. A package whose installation would remove another (pulseaudio
# where pipewire-alsa or pipewire-audio is installed: they conflict) is left
# out, with a note.
install_bench_packages() {
    no_recommends=1 install_packages "${bench_packages[@]}"
    install_server_packages "${bench_server_packages[@]}"
}

# The sound server packages named, each unless it would remove another, and
# with its user units disabled again at once.
install_server_packages() {
    local -a missing
    mapfile -t missing < <(missing_packages "$@")
    local p unit
    for p in "${missing[@]}"; do
        if apt-get -s install --no-install-recommends "$p" 2>/dev/null | grep -q '^Remv '; then
            echo "note: $p is left out: installing it would remove" \
                 "$(apt-get -s install --no-install-recommends "$p" 2>/dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p' | paste -sd ' ')," \
                 "so no private server of it can be started here" >&2
            continue
        fi
        no_recommends=1 install_packages "$p"
        for unit in $(dpkg-query -L "$p" | grep -E '^/usr/lib/systemd/user/[^@/]+[.](service|socket)$' | sed 's|.*/||'); do
            as_root deb-systemd-helper --user disable "$unit" >/dev/null 2>&1 || true
        done
    done
}

# One sound server for the browser engines' test: none is installed when
# PulseAudio or PipeWire's PulseAudio server is already here; else PulseAudio
# (one process, no session bus), or PipeWire's where PulseAudio cannot be.
install_test_sound_server() {
    no_recommends=1 install_packages "${test_sound_packages[@]}"
    [ -z "$(missing_packages pulseaudio)" ] && return 0
    [ -z "$(missing_packages pipewire pipewire-pulse wireplumber)" ] && return 0
    install_server_packages pulseaudio
    [ -z "$(missing_packages pulseaudio)" ] || install_server_packages pipewire pipewire-pulse wireplumber
}

# Run as a command rather than sourced: scripts/setup.sh --bench.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case ${1:-} in
        --bench) install_bench_packages ;;
        *)
            echo "usage: scripts/setup.sh --bench   (installs what bench/ needs)" >&2
            exit 2
            ;;
    esac
fi
