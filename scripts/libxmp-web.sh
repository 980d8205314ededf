#!/usr/bin/env bash
# libxmp for the web page: Debian's source package of exactly the version the
# native build links, fetched through a private apt configuration (the
# system's own package sources with deb-src in place of deb), unpacked with
# Debian's patches and compiled with emcc into a static library.
#
#   scripts/libxmp-web.sh OUT_DIR
#
# Leaves OUT_DIR/include/xmp.h and OUT_DIR/lib/libxmp.a; does nothing when
# they are there already for the same version. Everything downloaded stays
# under OUT_DIR.
set -euo pipefail

out=${1:?usage: scripts/libxmp-web.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)

source_name=$(dpkg-query -W -f='${source:Package}' libxmp-dev)
source_version=$(dpkg-query -W -f='${source:Version}' libxmp-dev)
if [ -z "$source_name" ] || [ -z "$source_version" ]; then
    echo "error: libxmp-dev is not installed; scripts/setup.sh installs it" >&2
    exit 1
fi
stamp="$out/built-$source_name-$source_version"
if [ -f "$stamp" ] && [ -f "$out/lib/libxmp.a" ] && [ -f "$out/include/xmp.h" ]; then
    exit 0
fi

# The deb-src entries: every deb entry of the system's own sources for this
# release (its codename and the suites built on it), as a source entry.
apt_dir="$out/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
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

apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
             -o Debug::NoLocking=1 -o APT::Sandbox::User=)
echo "Fetching the source of $source_name $source_version (for the web build)"
apt-get "${apt_options[@]}" -qq update
src_dir="$out/src"
rm -rf "$src_dir"
mkdir -p "$src_dir"
(cd "$src_dir" && apt-get "${apt_options[@]}" -qq source --download-only "$source_name=$source_version")
dsc=$(ls "$src_dir"/*.dsc)
# apt-get checked the files against the signed index it fetched.
dpkg-source --no-check -x "$dsc" "$src_dir/tree" >/dev/null

echo "Building $source_name $source_version with emcc"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
tree="$src_dir/tree"
rm -rf "$out/lib" "$out/include"
mkdir -p "$out/lib" "$out/include"
# The package's own build (configure and make, as Debian's rules run it), as
# a static library for the WebAssembly target.
(cd "$tree" &&
    emconfigure ./configure --host=wasm32-unknown-emscripten --disable-shared --enable-static \
        CFLAGS=-O2 >"$out/configure.log" 2>&1 &&
    emmake make -j"$(nproc)" lib/libxmp.a >"$out/make.log" 2>&1) || {
    echo "error: building libxmp with emcc failed; see $out/configure.log and $out/make.log" >&2
    exit 1
}
cp "$tree/lib/libxmp.a" "$out/lib/"
cp "$tree/include/xmp.h" "$out/include/"
touch "$stamp"
