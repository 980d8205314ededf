#!/usr/bin/env bash
# Build the demo and run it on its generated content. Arguments go to the
# demo and mean what they would from the folder this script was called from
# (--trace t.tsv, --capture out.mp4 land there); a --content DIR among them
# runs it on DIR instead.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
source scripts/setup.sh
install_packages "${demo_packages[@]}"
configure_and_build release -DDEMO_BUILD_TESTS=OFF -DDEMO_BUILD_BENCH=OFF >&2
cd "$caller"
exec "$root/build/release/src/demo" --content "$root/build/release/content" "$@"
