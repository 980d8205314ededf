#!/usr/bin/env bash
# Build the demo and run it from its content folder. Arguments go to the demo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
source scripts/setup.sh
install_packages "${demo_packages[@]}"
configure_and_build release -DDEMO_BUILD_TESTS=OFF -DDEMO_BUILD_BENCH=OFF >&2
cd build/release/content
exec ../src/demo "$@"
