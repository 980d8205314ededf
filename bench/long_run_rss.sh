#!/usr/bin/env bash
# Peak resident memory of an offline run on a song that never ends, after one
# minute and after two hours of demo time: nothing the machine keeps may grow
# with running time. The song is the generated DEMO.XM cut to its first four
# positions (song length 4, restart 0), so it loops without ever reaching the
# demo's end point.
#   bench/long_run_rss.sh BUILD_DIR [LONG_SECONDS]
# e.g. bench/long_run_rss.sh build/release 7200
set -euo pipefail
build=$(cd "${1:?usage: long_run_rss.sh BUILD_DIR [LONG_SECONDS]}" && pwd)
long_s=${2:-7200}
demo=$build/src/demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$build/content/img" "$work/img"
python3 - "$build/content/DEMO.XM" "$work/DEMO.XM" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
assert data[:17] == b'Extended Module: '
struct.pack_into('<HH', data, 64, 4, 0)  # song length 4, restart position 0
open(sys.argv[2], 'wb').write(data)
PY
cd "$work"
measure() {
    local limit_s=$1 start end
    start=$(date +%s.%N)
    printf '\r' | /usr/bin/time -f '%M' -o rss.txt "$demo" --offline --limit "$limit_s" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$limit_s" -v kb="$(cat rss.txt)" -v t0="$start" -v t1="$end" \
        'BEGIN { printf "%7d s of demo time: peak RSS %6.1f MB (%.1f s of real time)\n", s, kb / 1024, t1 - t0 }'
    echo "$(cat rss.txt)" >"rss_$limit_s.txt"
}
measure 60
measure "$long_s"
short_kb=$(cat rss_60.txt)
long_kb=$(cat "rss_$long_s.txt")
awk -v a="$short_kb" -v b="$long_kb" 'BEGIN { printf "growth: %+.2f MB\n", (b - a) / 1024 }'
