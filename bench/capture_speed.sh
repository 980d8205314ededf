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
# times; the ratio is the capture's time over ffmpeg's alone.
# Options after RUNS go to every capture (and to the offline run), for
# example a size and a shorter stretch: --capture-size 4k --limit 20.
# Run from a content folder:
#   cd build/release/content && ../../../bench/capture_speed.sh ../src/demo [RUNS] [DEMO OPTIONS...]
set -euo pipefail
demo=$(realpath "${1:?usage: capture_speed.sh PATH-TO-DEMO [RUNS] [DEMO OPTIONS...]}")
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
printf '\r' | PATH="$work/bin:$PATH" "$demo" --capture "$work/take.mp4" "${options[@]}" >/dev/null 2>&1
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
length_s=$(awk '/^[0-9]/ { t = $2 } END { print t / 1000 }' < <(printf '\r' | "$demo" --offline --trace /dev/stdout "${options[@]}" 2>/dev/null))

seconds() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
echo "$frames frames of $size through the pipe ($((frames_bytes / 1000000)) MB); the demo is ${length_s} s long; $(nproc) cores"
for ((r = 1; r <= runs; r++)); do
    capture_ms=$(seconds sh -c "printf '\r' | \"\$0\" --capture '$work/run.mp4' \"\$@\"" "$demo" "${options[@]}")
    rm -f "$work/run.mp4"
    alone_ms=$(seconds "$real_ffmpeg" "${args[@]:1}")
    offline_ms=$(seconds sh -c "printf '\r' | \"\$0\" --offline --trace '$work/t.tsv' \"\$@\"" "$demo" "${options[@]}")
    awk -v r="$r" -v c="$capture_ms" -v a="$alone_ms" -v o="$offline_ms" -v len="$length_s" 'BEGIN {
        printf "run %d: capture %.2f s, ffmpeg alone %.2f s, ratio %.2f; offline with --trace %.3f s, %.0fx real time\n",
               r, c / 1000, a / 1000, c / a, o / 1000, len / (o / 1000) }'
done
