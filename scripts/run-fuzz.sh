#!/usr/bin/env bash
# Fuzzing the demo's inputs with the libFuzzer targets of the fuzz preset:
# gif_fuzz (the GIF reader against the reference reading), module_fuzz (the
# sound kit's load of a DEMO.XM and its first seconds of play on the virtual
# clock) and dos_name_fuzz (the DOS file-name lookup).
#
#   scripts/run-fuzz.sh BUILD_DIR SECONDS
#       The bounded run of ./test.sh: the seconds are split between the
#       targets (half to the GIF reader, three tenths to the module path,
#       a fifth to the name lookup), one process each, one after the other.
#   scripts/run-fuzz.sh --campaign BUILD_DIR SECONDS [TARGET] [JOBS]
#       A long campaign of one target (default gif_fuzz) on every core:
#       JOBS (default: all cores) libFuzzer jobs in as many workers, each for
#       SECONDS, sharing one corpus; prints the executions of all jobs
#       together and their rate.
#
# Seeds: fuzz/seeds/<kind>, plus the shared corpus's files of that kind when
# present (where DEMO_CORPUS_DIR says, by default ../shared/corpus), plus the generated
# DEMO.XM for the module path. New inputs go to BUILD_DIR/fuzz-corpus/TARGET
# (kept between runs), failing inputs to BUILD_DIR/fuzz-artifacts/TARGET/.
# Fails when a target finds a crash, a leak, a timeout or (GIF) a difference
# from the reference reading.
set -euo pipefail
usage() {
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    echo "       $0 --campaign BUILD_DIR SECONDS [TARGET] [JOBS]" >&2
    exit 2
}
campaign=false
if [ "${1:-}" = "--campaign" ]; then
    campaign=true
    shift
    [ $# -ge 2 ] && [ $# -le 4 ] || usage
else
    [ $# -eq 2 ] || usage
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
# The corpus: DEMO_CORPUS_DIR from the environment, else the build's own
# DEMO_CORPUS_DIR, else ../shared/corpus.
build_corpus=$(sed -n 's/^DEMO_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
corpus_root=${DEMO_CORPUS_DIR:-${build_corpus:-$root/../shared/corpus}}

# The seeds of a target in a fresh folder: its own, then the corpus's.
seed_folder() {
    local target=$1 folder=$2 kind pattern n=0
    case $target in
        gif_fuzz) kind=gif pattern='*.gif' ;;
        module_fuzz) kind=xm pattern='*.xm' ;;
        dos_name_fuzz) kind=dos pattern='' ;;
        *) echo "error: no target $target" >&2; exit 2 ;;
    esac
    [ -d "$root/fuzz/seeds/$kind" ] && cp "$root/fuzz/seeds/$kind"/* "$folder"/
    if [ -n "$pattern" ] && [ -d "$corpus_root/$kind" ]; then
        while IFS= read -r -d '' file; do
            n=$((n + 1))
            cp "$file" "$folder/corpus-$n"
        done < <(find "$corpus_root/$kind" -name "$pattern" -type f -print0)
    fi
    if [ "$target" = module_fuzz ] && [ -f "$build/content/DEMO.XM" ]; then
        cp "$build/content/DEMO.XM" "$folder/generated-DEMO.XM"
    fi
    echo "fuzz: $target seeded with fuzz/seeds/$kind and $n corpus files"
}

# libFuzzer's options for a target.
target_options() {
    case $1 in
        gif_fuzz) echo "-max_len=70000" ;;
        module_fuzz) echo "-max_len=262144" ;;
        dos_name_fuzz) echo "-max_len=256" ;;
    esac
}

fuzzer_path() {
    local fuzzer="$build/fuzz/$1"
    if [ ! -x "$fuzzer" ]; then
        echo "error: $fuzzer is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
        exit 1
    fi
    echo "$fuzzer"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One bounded run of a target; fails with the tail of its log.
run_bounded() {
    local target=$1 time=$2 fuzzer work artifacts seeds log status=0 executions
    fuzzer=$(fuzzer_path "$target")
    work="$build/fuzz-corpus/$target"
    artifacts="$build/fuzz-artifacts/$target/"
    seeds="$scratch/seeds-$target"
    log="$scratch/$target.log"
    mkdir -p "$work" "$artifacts" "$seeds"
    seed_folder "$target" "$seeds"
    # shellcheck disable=SC2046
    "$fuzzer" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 $(target_options "$target") \
        -print_final_stats=1 -artifact_prefix="$artifacts" "$work" "$seeds" >"$log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log" >&2
        echo "fuzz: $target FAILED after ${executions:-?} executions (exit status $status); inputs in $artifacts" >&2
        exit 1
    fi
    echo "fuzz: $target: ${executions:-0} executions in ${time} s, no failure"
}

if ! $campaign; then
    gif_seconds=$((seconds / 2))
    module_seconds=$((seconds * 3 / 10))
    dos_seconds=$((seconds - gif_seconds - module_seconds))
    [ "$gif_seconds" -ge 1 ] || gif_seconds=1
    [ "$module_seconds" -ge 1 ] || module_seconds=1
    [ "$dos_seconds" -ge 1 ] || dos_seconds=1
    run_bounded gif_fuzz "$gif_seconds"
    run_bounded module_fuzz "$module_seconds"
    run_bounded dos_name_fuzz "$dos_seconds"
    exit 0
fi

target=${3:-gif_fuzz}
jobs=${4:-$(nproc)}
fuzzer=$(fuzzer_path "$target")
work="$build/fuzz-corpus/$target"
artifacts="$build/fuzz-artifacts/$target/"
seeds="$scratch/seeds"
logs="$build/fuzz-logs/$target"
mkdir -p "$work" "$artifacts" "$seeds" "$logs"
rm -f "$logs"/fuzz-*.log
seed_folder "$target" "$seeds"
echo "fuzz: campaign of $target: $jobs jobs on $jobs workers, $seconds s each; logs in $logs"
started=$(date +%s)
status=0
# Each job writes its log as fuzz-N.log in the current folder.
# shellcheck disable=SC2046
(cd "$logs" && "$fuzzer" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 $(target_options "$target") -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$work" "$seeds") >"$scratch/campaign.log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - started ))
executions=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{ total += $1 } END { print total + 0 }')
if [ "$status" -ne 0 ] || grep -lq 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error' "$logs"/fuzz-*.log 2>/dev/null; then
    grep -l 'ERROR' "$logs"/fuzz-*.log 2>/dev/null | head -1 | xargs -r tail -n 60 >&2
    echo "fuzz: campaign of $target FAILED after $executions executions; inputs in $artifacts" >&2
    exit 1
fi
echo "fuzz: campaign of $target: $executions executions in $elapsed s on $jobs workers" \
    "($((executions / (elapsed > 0 ? elapsed : 1))) a second), no failure"
