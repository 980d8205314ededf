#!/usr/bin/env bash
# Capture against ffmpeg alone. Three timed runs, RUNS times each, interleaved:
#
#   capture      demo --capture x.mp4 of the whole demo (run, encode, mux)
#   ffmpeg alone the same ffmpeg command line the demo runs for the video,
#                reading the same raw frames from a file in memory (/dev/shm);
#                the sound's encoder, which runs beside it, is left out
#   offline      demo --offline --trace of the whole demo, against its length
#
# The raw frames for "ffmpeg alone" are taken once from a capture through a
# stand-in "ffmpeg" first on the PATH that keeps its arguments and a copy of
# its input, then passes both on to the real ffmpeg. The figures are wall
# times and CPU times (user and system, the process and its children); the
# ratios are the capture's over ffmpeg's alone, and the last line has the
# medians of the runs (of the ratios pair by pair).
# Options after RUNS go to every capture (and to the offline run), for
# example a size and a shorter stretch: --capture-size 4k --limit 20.
# --pin CPUS runs everything on those processors only (taskset's list, for
# example 8-14), the same for both sides.
# Run from a content folder:
#   cd build/release/content && ../../../bench/capture_speed.sh [--pin CPUS] ../src/demo [RUNS] [DEMO OPTIONS...]
set -euo pipefail
pin=()
if [ "${1:-}" = --pin ]; then
    command -v taskset >/dev/null || { echo "error: --pin needs taskset (util-linux)" >&2; exit 1; }
    pin=(taskset -c "${2:?usage: capture_speed.sh --pin CPUS PATH-TO-DEMO ...}")
    shift 2
fi
demo=$(realpath "${1:?usage: capture_speed.sh [--pin CPUS] PATH-TO-DEMO [RUNS] [DEMO OPTIONS...]}")
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
options=("$@")
[ -f DEMO.XM ] || { echo "error: run from a content folder (DEMO.XM not found)" >&2; exit 1; }
real_ffmpeg=$(command -v ffmpeg) || { echo "error: ffmpeg is needed" >&2; exit 1; }
work=$(mktemp -d)
shm=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$shm"' EXIT

mkdir "$work/bin"
cat >"$work/bin/ffmpeg" <<EOF
#!/usr/bin/env bash
# Keep the arguments of the video encoder (the one that reads raw video) and its input.
for a in "\$@"; do
    if [ "\$a" = rawvideo ]; then
        printf '%s\n' "\$@" >"$work/args"
        tee "$shm/frames.raw" | "$real_ffmpeg" "\$@"
        exit \$?
    fi
done
exec "$real_ffmpeg" "\$@"
EOF
chmod +x "$work/bin/ffmpeg"
printf '\r' | PATH="$work/bin:$PATH" "${pin[@]}" "$demo" --capture "$work/take.mp4" "${options[@]}" >/dev/null 2>&1
mapfile -t args <"$work/args"
frames_bytes=$(stat -c %s "$shm/frames.raw")
size=
format=
for ((i = 0; i < ${#args[@]}; i++)); do
    if [ "${args[$i]}" = -video_size ]; then size=${args[$((i + 1))]}; fi
    if [ "${args[$i]}" = -pix_fmt ] && [ -z "$format" ]; then format=${args[$((i + 1))]}; fi
done
# Bytes a pixel, times two: yuv420p has 1.5, bgr0 4.
case $format in yuv420p) twice=3 ;; *) twice=8 ;; esac
frames=$((frames_bytes * 2 / ($(cut -dx -f1 <<<"$size") * $(cut -dx -f2 <<<"$size") * twice)))
# The same command, the raw file in place of the pipe, the output into $work.
for ((i = 0; i < ${#args[@]}; i++)); do
    [ "${args[$i]}" = pipe:0 ] && args[$i]=$shm/frames.raw
done
args[${#args[@]} - 1]=$work/alone.mkv
length_s=$(awk '/^[0-9]/ { t = $2 } END { print t / 1000 }' < <(printf '\r' | "${pin[@]}" "$demo" --offline --trace /dev/stdout "${options[@]}" 2>/dev/null))

# Wall and CPU seconds of a command and everything it waited for.
timed() {
    local TIMEFORMAT='%R %U %S' took
    took=$({ time "${pin[@]}" "$@" >/dev/null 2>&1; } 2>&1 | tail -1)
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$took"
}
echo "$frames frames of $size through the pipe ($((frames_bytes / 1000000)) MB); the demo is ${length_s} s long;" \
    "$("${pin[@]}" nproc) cores${pin:+ (${pin[*]})}; load $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results
for ((r = 1; r <= runs; r++)); do
    read -r capture_s capture_cpu_s < <(timed sh -c "printf '\r' | \"\$0\" --capture '$work/run.mp4' \"\$@\"" "$demo" "${options[@]}")
    rm -f "$work/run.mp4"
    read -r alone_s alone_cpu_s < <(timed "$real_ffmpeg" "${args[@]:1}")
    read -r offline_s _ < <(timed sh -c "printf '\r' | \"\$0\" --offline --trace '$work/t.tsv' \"\$@\"" "$demo" "${options[@]}")
    echo "$capture_s $capture_cpu_s $alone_s $alone_cpu_s $offline_s" >>"$results"
    awk -v r="$r" -v len="$length_s" '{ c = $1; cc = $2; a = $3; ac = $4; o = $5 } END {
        printf "run %d: capture %.2f s (CPU %.1f s), ffmpeg alone %.2f s (CPU %.1f s), ratio %.2f (CPU %.2f); offline with --trace %.3f s, %.0fx real time\n",
               r, c, cc, a, ac, c / a, cc / ac, o, len / o }' < <(tail -1 "$results")
done
awk -v loadavg="$(cut -d' ' -f1-3 /proc/loadavg)" '
    function median(v, n,   i, j, t) {
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { n++; c[n] = $1; cc[n] = $2; a[n] = $3; ac[n] = $4; r[n] = $1 / $3; rc[n] = $2 / $4 }
    END {
        printf "median of %d: capture %.2f s (CPU %.1f s), ffmpeg alone %.2f s (CPU %.1f s), ratio %.2f (CPU %.2f); load %s\n",
               n, median(c, n), median(cc, n), median(a, n), median(ac, n), median(r, n), median(rc, n), loadavg }' "$results"
