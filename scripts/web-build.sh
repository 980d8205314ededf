#!/usr/bin/env bash
# Build the web page into build/web/: the libraries for the web (Debian's
# sources, scripts/web-libraries.sh), the demo compiled with emcc (the "web"
# preset), the page's own files and the content of a native build.
#   scripts/web-build.sh CONTENT_DIR
# CONTENT_DIR holds DEMO.XM and img/ (build/<preset>/content of a native build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
content=${1:?usage: scripts/web-build.sh CONTENT_DIR}
cd "$root"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
if ! command -v emcc >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    echo "error: the web page needs emcc and node (Debian's emscripten and nodejs);" \
         "scripts/setup.sh's install_web_packages installs them" >&2
    exit 1
fi
scripts/web-libraries.sh build/web-deps
cmake --preset web >/dev/null
cmake --build --preset web

out=build/web
rm -rf "$out.part"
mkdir -p "$out.part/content/img"
cp build/web-build/src/demo.js build/web-build/src/demo.wasm "$out.part/"
# The page: index.html and its ES modules, served as they are.
cp src/platform/web/page/index.html src/platform/web/page/*.js "$out.part/"
cp "$content/DEMO.XM" "$out.part/content/"
cp "$content"/img/* "$out.part/content/img/"
# The content's list of files, for hosts that list no folders.
(cd "$out.part/content" && find . -type f ! -name files.txt | sed 's|^\./||' | sort >files.txt)
rm -rf "$out"
mv "$out.part" "$out"
echo "The web page is in $out/"
