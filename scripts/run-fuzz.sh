#!/usr/bin/env bash
# Bounded fuzzing run of the GIF reader.
#   scripts/run-fuzz.sh BUILD_DIR SECONDS
# Seeds: fuzz/seeds, plus the GIF files of the shared corpus when present (the
# corpus is where the build's DEMO_CORPUS_DIR says, by default ../shared/corpus).
# New inputs go to BUILD_DIR/fuzz-corpus/gif (kept between runs). Fails when
# the fuzzer finds a crash, a leak, a timeout or a difference from the
# reference reading; prints the executions run.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
seconds=$2
fuzzer="$build/fuzz/gif_fuzz"
if [ ! -x "$fuzzer" ]; then
    echo "error: $fuzzer is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 1
fi

work="$build/fuzz-corpus/gif"
artifacts="$build/fuzz-artifacts/"
mkdir -p "$work" "$artifacts"
seeds=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$seeds" "$log"' EXIT
cp "$root"/fuzz/seeds/*.gif "$seeds"/
corpus_dir=$(sed -n 's/^DEMO_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
corpus="${corpus_dir:-$root/../shared/corpus}/gif"
if [ -d "$corpus" ]; then
    n=0
    while IFS= read -r -d '' file; do
        n=$((n + 1))
        cp "$file" "$seeds/corpus-$n.gif"
    done < <(find "$corpus" -name '*.gif' -type f -print0)
    echo "fuzz: seeded with fuzz/seeds and $n corpus files"
else
    echo "fuzz: $corpus not found; seeded with fuzz/seeds only"
fi

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=70000 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" >"$log" 2>&1 || status=$?
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: FAILED after ${executions:-?} executions (exit status $status); inputs in $artifacts" >&2
    exit 1
fi
grep -E '^#[0-9]+ +DONE' "$log" | tail -1 || true
echo "fuzz: ${executions:-0} executions in ${seconds} s, no failure"
