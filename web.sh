#!/usr/bin/env bash
# Build the demo as a web page into build/web/ and serve it on
# http://127.0.0.1:8000/ until Ctrl+C.
#   ./web.sh            install what is missing, build, serve
#   ./web.sh --build    install what is missing and build only
# build/web/ is a plain static folder: any static web host can serve it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"
build_only=false
case "${1:-}" in
    --build) build_only=true ;;
    "") ;;
    *) echo "usage: ./web.sh [--build]" >&2; exit 2 ;;
esac
source scripts/setup.sh
install_packages "${demo_packages[@]}"
install_web_packages
# The content (song and pictures) comes from the native build's generator.
configure_and_build release -DDEMO_BUILD_TESTS=OFF -DDEMO_BUILD_BENCH=OFF >&2
scripts/web-build.sh build/release/content
$build_only && exit 0
port=8000
echo "Serving the demo on http://127.0.0.1:$port/ (Ctrl+C ends)"
exec python3 -m http.server --bind 127.0.0.1 --directory build/web "$port" 2>/dev/null
