#!/usr/bin/env bash
# The C libraries of the web page, libxmp and zlib: Debian's source packages
# of exactly the versions the native build links, fetched through a private
# apt configuration (the system's own package sources with deb-src in place
# of deb), unpacked with Debian's patches and compiled with emcc into static
# libraries, so that both builds play the song and check their frames with
# the same code.
#
#   scripts/web-libraries.sh OUT_DIR
#   scripts/web-libraries.sh --unpack OUT_DIR BINARY_PACKAGE DEST
#
# Leaves OUT_DIR/include/{xmp,zlib,zconf}.h and OUT_DIR/lib/lib{xmp,z}.a;
# a library already built for the same version is kept. Everything
# downloaded stays under OUT_DIR. With --unpack, builds nothing: fetches
# the source package of the installed BINARY_PACKAGE into OUT_DIR as the
# web build does (once), and unpacks a fresh tree of it, with Debian's
# patches, at DEST (which must not exist), for another build of the same
# code (the fuzz preset's instrumented libxmp); the web build's own tree,
# built in, is left alone.
set -euo pipefail

unpack_binary=
if [ "${1:-}" = "--unpack" ]; then
    [ $# -eq 4 ] || { echo "usage: scripts/web-libraries.sh --unpack OUT_DIR BINARY_PACKAGE DEST" >&2; exit 2; }
    unpack_binary=$3
    unpack_dest=$4
    if [ -e "$unpack_dest" ]; then
        echo "error: $unpack_dest is already there" >&2
        exit 1
    fi
    set -- "$2"
fi
out=${1:?usage: scripts/web-libraries.sh OUT_DIR}
mkdir -p "$out/lib" "$out/include"
out=$(cd "$out" && pwd)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# The private apt configuration, made once per call.
apt_dir="$out/apt"
prepare_apt() {
    [ -f "$apt_dir/deb-src.sources" ] && return 0
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    # The deb-src entries: every deb entry of the system's own sources for
    # this release (its codename and the suites built on it), as a source entry.
    codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
        echo "error: /etc/os-release names no release codename" >&2
        exit 1
    fi
    python3 - "$codename" "$apt_dir/deb-src.sources" <<'PY'
import glob, re, sys

codename, target = sys.argv[1], sys.argv[2]
stanzas = []

# deb822 files: stanzas of "Key: value" lines separated by blank lines.
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in re.split(r"\n\s*\n", open(path, encoding="utf-8").read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith("#") or ":" not in line:
                continue
            key, value = line.split(":", 1)
            fields[key.strip()] = value.strip()
        if "deb" not in fields.get("Types", "").split() or fields.get("Enabled", "yes") == "no":
            continue
        suites = [s for s in fields.get("Suites", "").split() if s.split("-")[0] == codename]
        if not suites or not fields.get("URIs"):
            continue
        entry = {"Types": "deb-src", "URIs": fields["URIs"], "Suites": " ".join(suites),
                 "Components": fields.get("Components", "main")}
        if "Signed-By" in fields:
            entry["Signed-By"] = fields["Signed-By"]
        stanzas.append(entry)

# One-line files: "deb [options] URI suite components...".
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = line.split("#", 1)[0].split()
        if not words or words[0] != "deb":
            continue
        words = words[1:]
        options = {}
        if words and words[0].startswith("["):
            option_words = []
            while words:
                w = words.pop(0)
                option_words.append(w.strip("[]"))
                if w.endswith("]"):
                    break
            for w in option_words:
                if "=" in w:
                    k, v = w.split("=", 1)
                    options[k] = v
        if len(words) < 2 or words[1].split("-")[0] != codename:
            continue
        entry = {"Types": "deb-src", "URIs": words[0], "Suites": words[1],
                 "Components": " ".join(words[2:]) or "main"}
        if "signed-by" in options:
            entry["Signed-By"] = options["signed-by"]
        stanzas.append(entry)

if not stanzas:
    sys.exit("error: the system's apt sources have no entry for the release " + codename)
with open(target, "w", encoding="utf-8") as f:
    f.write("\n".join("".join(f"{k}: {v}\n" for k, v in s.items()) for s in stanzas))
PY

}

apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
             -o Debug::NoLocking=1 -o APT::Sandbox::User=)
apt_updated=false

# Fetch and unpack the source package of the installed binary package $1
# into $out/src/NAME-VERSION/tree; prints the tree's path. Skips the download
# when the tree is there.
unpacked_source() {
    local binary=$1 name version
    name=$(dpkg-query -W -f='${source:Package}' "$binary")
    version=$(dpkg-query -W -f='${source:Version}' "$binary")
    if [ -z "$name" ] || [ -z "$version" ]; then
        echo "error: $binary is not installed; scripts/setup.sh installs it" >&2
        return 1
    fi
    local dir="$out/src/$name-${version//:/_}"
    if [ ! -f "$dir/unpacked" ]; then
        prepare_apt
        if ! $apt_updated; then
            apt-get "${apt_options[@]}" -qq update >&2
            apt_updated=true
        fi
        echo "Fetching the source of $name $version" >&2
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt-get "${apt_options[@]}" -qq source --download-only "$name=$version" >&2)
        # apt-get checked the files against the signed index it fetched.
        dpkg-source --no-check -x "$dir"/*.dsc "$dir/tree" >/dev/null
        touch "$dir/unpacked"
    fi
    printf '%s\n' "$dir/tree"
}

# The library's own build (configure and make, as Debian's rules run it),
# for the WebAssembly target. $1: binary package, $2: library file, then the
# configure arguments.
build_library() {
    local binary=$1 library=$2
    shift 2
    local version stamp tree
    version=$(dpkg-query -W -f='${source:Version}' "$binary")
    stamp="$out/lib/$library.version"
    if [ -f "$out/lib/$library" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
        return 0
    fi
    tree=$(unpacked_source "$binary")
    echo "Building $library ($version) with emcc"
    local log="$out/$library.log"
    (cd "$tree" && emconfigure ./configure "$@" >"$log" 2>&1 &&
        emmake make -j"$(nproc)" "${library_path[$library]}" >>"$log" 2>&1) || {
        echo "error: building $library with emcc failed; see $log" >&2
        exit 1
    }
    cp "$tree/${library_path[$library]}" "$out/lib/$library"
    for header in ${library_headers[$library]}; do cp "$tree/$header" "$out/include/"; done
    printf '%s\n' "$version" >"$stamp"
}

if [ -n "$unpack_binary" ]; then
    tree=$(unpacked_source "$unpack_binary")
    dpkg-source --no-check -x "$(dirname "$tree")"/*.dsc "$unpack_dest" >/dev/null
    exit 0
fi

declare -A library_path=([libxmp.a]=lib/libxmp.a [libz.a]=libz.a)
declare -A library_headers=([libxmp.a]=include/xmp.h [libz.a]="zlib.h zconf.h")

build_library libxmp-dev libxmp.a --host=wasm32-unknown-emscripten --disable-shared \
    --enable-static CFLAGS=-O2
build_library zlib1g-dev libz.a --static
