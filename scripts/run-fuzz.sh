#!/usr/bin/env bash
# Fuzzing the demo's inputs with the libFuzzer targets of the fuzz preset:
# gif_fuzz (the GIF reader against the reference reading), module_fuzz (the
# sound kit's load of a DEMO.XM and its first seconds of play on the virtual
# clock, with an instrumented libxmp), module_xm_fuzz (the same with a
# mutator that changes the XM file's counts and lengths) and dos_name_fuzz
# (the DOS file-name lookup).
#
#   scripts/run-fuzz.sh BUILD_DIR SECONDS
#       The bounded run of ./test.sh: the seconds are split between the
#       targets (half to the GIF reader, three twentieths to each module
#       target, a fifth to the name lookup), one process each, one after
#       the other.
#   scripts/run-fuzz.sh --campaign BUILD_DIR SECONDS [TARGET] [JOBS]
#       A long campaign of one target (default gif_fuzz): SECONDS of
#       libFuzzer's fork mode with JOBS (default: all cores) processes at a
#       time sharing one corpus, going on past failing inputs and collecting
#       them all; prints the executions and their rate, the failures, and
#       the code edges the corpus covers, inside libxmp and in the rest.
#
# Seeds: fuzz/seeds/<kind>, plus the shared corpus's files of that kind when
# present (where DEMO_CORPUS_DIR says, by default ../shared/corpus), plus the generated
# DEMO.XM for the module path. New inputs go to BUILD_DIR/fuzz-corpus/TARGET
# (kept between runs), failing inputs to BUILD_DIR/fuzz-artifacts/TARGET/.
# Fails when a target finds a crash, a leak, a timeout or (GIF) a difference
# from the reference reading. libxmp's undefined behaviour of the classes in
# fuzz/libxmp-ubsan.supp is let pass; any other fails as a crash does.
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
        module_fuzz | module_xm_fuzz) kind=xm pattern='*.xm' ;;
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
    if [ "$kind" = xm ] && [ -f "$build/content/DEMO.XM" ]; then
        cp "$build/content/DEMO.XM" "$folder/generated-DEMO.XM"
    fi
    echo "fuzz: $target seeded with fuzz/seeds/$kind and $n corpus files"
}

# libFuzzer's options for a target.
target_options() {
    case $1 in
        gif_fuzz) echo "-max_len=70000" ;;
        module_fuzz | module_xm_fuzz) echo "-max_len=262144" ;;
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

export UBSAN_OPTIONS="suppressions=$root/fuzz/libxmp-ubsan.supp:halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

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
    module_seconds=$((seconds * 3 / 20))
    dos_seconds=$((seconds - gif_seconds - 2 * module_seconds))
    [ "$gif_seconds" -ge 1 ] || gif_seconds=1
    [ "$module_seconds" -ge 1 ] || module_seconds=1
    [ "$dos_seconds" -ge 1 ] || dos_seconds=1
    run_bounded gif_fuzz "$gif_seconds"
    run_bounded module_fuzz "$module_seconds"
    run_bounded module_xm_fuzz "$module_seconds"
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
rm -f "$logs"/campaign.log "$logs"/coverage.log
seed_folder "$target" "$seeds"
echo "fuzz: campaign of $target: $jobs processes at a time for $seconds s; log in $logs/campaign.log"
started=$(date +%s)
status=0
# Fork mode: the parent hands out inputs to JOBS child processes at a time,
# merges what they find and goes on past a failing input; its progress lines
# ("#EXECUTIONS: cov: EDGES ... oom/timeout/crash: O/T/C ...") count for all.
# shellcheck disable=SC2046
(cd "$logs" && "$fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $(target_options "$target") \
    -artifact_prefix="$artifacts" "$work" "$seeds") >"$logs/campaign.log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - started ))
last=$(grep -E '^#[0-9]+: cov:' "$logs/campaign.log" | tail -1)
executions=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
failures=$(sed -nE 's#.*oom/timeout/crash: ([0-9]+)/([0-9]+)/([0-9]+).*#\1 \2 \3#p' <<<"$last")
read -r ooms timeouts crashes <<<"${failures:-0 0 0}"
executions=${executions:-0}
echo "fuzz: campaign of $target: $executions executions in $elapsed s" \
    "($((executions / (elapsed > 0 ? elapsed : 1))) a second); crashes $crashes, timeouts $timeouts," \
    "out of memory $ooms"

# The edges the whole corpus covers, by libFuzzer's own table of the
# target's code: those in libxmp's sources (the instrumented copy), then
# the rest.
(cd "$scratch" && "$fuzzer" -runs=0 -print_coverage=1 $(target_options "$target") "$work") \
    >"$logs/coverage.log" 2>&1 || true
awk '/^(UN)?COVERED_FUNC:/ {
        split($0, parts, "edges: "); split(parts[2], counts, "[/ ]");
        where = index($0, "/libxmp/src/") ? "libxmp" : "rest";
        covered[where] += counts[1]; total[where] += counts[2];
     }
     END { printf "fuzz: edges covered: libxmp %d of %d, the rest %d of %d\n",
                  covered["libxmp"], total["libxmp"], covered["rest"], total["rest"] }' \
    "$logs/coverage.log"

if [ "$status" -ne 0 ] || [ "$crashes$timeouts$ooms" != 000 ] ||
    grep -q 'ERROR: AddressSanitizer\|runtime error' "$logs/campaign.log"; then
    grep -m1 -B2 -A40 'ERROR: AddressSanitizer\|runtime error\|ERROR: libFuzzer' "$logs/campaign.log" >&2 || true
    echo "fuzz: campaign of $target FAILED; inputs in $artifacts" >&2
    exit 1
fi
echo "fuzz: campaign of $target: no failure"
