#!/usr/bin/env bash
# A/V sync end to end, through a real sound server: how much later (or
# earlier) than in the exact model a row's first frame is shown against the
# moment its sound leaves the server, over the rows of the first SECONDS
# seconds of the show.
#
#  1. An offline run records the audio (its sample 0 is clock time 0) and the
#     trace: where the model is exact.
#  2. A private sound server with a null sink (bench/sound_server.sh:
#     PulseAudio, or PipeWire with WirePlumber and its PulseAudio server); its
#     monitor is recorded with parec in 2 ms chunks, each stamped on arrival.
#  3. The demo runs headless in real time, its sound to the null sink, its
#     --trace through a FIFO, each line stamped on arrival. All stamps are
#     the host's CLOCK_MONOTONIC, which the demo's real clock also reads.
#  4. bench/av_sync.py finds the offline audio in the recording by
#     cross-correlation and prints mean, p10 and p90 of the per-row offset.
#
# Its own error: the null sink renders a block when its first sample is due
# and hands it to the monitor at once, so the chunk that starts a render
# arrives just after its first sample left; the time base is a line fitted
# to the lowest 5 % of those arrivals (less the samples' nominal times) in
# each 2 s, because the sink's clock drifts against the host's by tens of
# ppm, milliseconds over a run (printed). It is late by the hand-over from
# the sink to this script (the floor of a chain of wake-ups, a few tenths of
# a millisecond at most: a bias towards negative offsets) and scatters by
# the fit's residue (printed, under 0.1 ms); the trace's time base is the
# lower envelope of the line stamps (tens of microseconds); the correlation
# is exact to the sample. The mean's statistical error is printed with it:
# the rows sample the frame grid at a limited set of phases. The frame
# grid's own share of the spread is printed too: with the kit exact, a
# row's offset would be one of two values a frame apart.
#
# With --restart-after T the server dies (SIGKILL) T seconds into the
# real-time run and is started again --down-for seconds later (5), with its
# null sink; the monitor is recorded again from then, and the rows are
# measured apart: before, while the server is away (against the time base
# before it, carried on), and after it is back. --keep DIR keeps the
# recordings, traces and the demo's standard error in DIR. --quantum FRAMES
# forces PipeWire's graph to run in quanta of FRAMES. --keys KEYS (printf's
# format; '\r' unless given) answers the sound set-up: '\033[C\r' takes the
# second output it offers, on PipeWire the stream through its PulseAudio
# server.
#
# Run from a content folder:
#   cd build/release/content && ../../../bench/av_sync.sh [--server pulseaudio|pipewire]
#       [--restart-after SECONDS [--down-for SECONDS]] ../src/demo [SECONDS] [DEMO OPTIONS...]
# for example with a 4096-frame device buffer:
#   ../../../bench/av_sync.sh ../src/demo 40 --audio-buffer 4096
# The demo's environment is this script's: SDL_AUDIODRIVER=pipewire before it
# measures SDL's own PipeWire output.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: av_sync.sh [--server pulseaudio|pipewire] [--restart-after SECONDS [--down-for SECONDS]] [--keep DIR] [--quantum FRAMES] [--keys KEYS] PATH-TO-DEMO [SECONDS] [DEMO OPTIONS...]"
server=pulseaudio
restart_after=
down_for=5
keep=
quantum=
keys='\r'
while [ $# -gt 0 ]; do
    case $1 in
        --server) server=${2:?$usage}; shift 2 ;;
        --restart-after) restart_after=${2:?$usage}; shift 2 ;;
        --down-for) down_for=${2:?$usage}; shift 2 ;;
        --keep) keep=${2:?$usage}; shift 2 ;;
        --quantum) quantum=${2:?$usage}; shift 2 ;;
        --keys) keys=${2:?$usage}; shift 2 ;;
        --help) echo "$usage"; exit 0 ;;
        *) break ;;
    esac
done
demo=$(realpath "${1:?$usage}")
seconds=${2:-40}
shift $(($# >= 2 ? 2 : 1))
python=/usr/bin/python3  # Debian's, with python3-numpy (scripts/setup.sh --bench)
[ -f DEMO.XM ] || { echo "error: run from a content folder (DEMO.XM not found)" >&2; exit 1; }
"$python" -c 'import numpy' 2>/dev/null || { echo "error: python3-numpy is needed (scripts/setup.sh --bench)" >&2; exit 1; }
command -v parec >/dev/null || { echo "error: parec is needed (scripts/setup.sh --bench)" >&2; exit 1; }

work=$(mktemp -d)
source "$here/sound_server.sh"
cleanup() {
    [ -f "$work/parec.pid" ] && kill "$(cat "$work/parec.pid")" 2>/dev/null || true
    sound_server_stop
    # --keep: the recordings and traces, for a second look (DIR must not exist).
    if [ -n "$keep" ] && [ ! -e "$keep" ]; then mv "$work" "$keep"; else rm -rf "$work"; fi
}
trap cleanup EXIT
sound_server_start "$server"
echo "$server" >"$work/server"  # av_sync.py: PipeWire's monitor lags a graph cycle
# PipeWire's graph runs in quanta that its clients' latencies choose (parec's
# 2 ms among them); --quantum forces one, as a desktop's other clients might.
if [ -n "$quantum" ]; then
    [ "$server" = pipewire ] || { echo "error: --quantum is PipeWire's" >&2; exit 2; }
    pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
fi
echo "server: $(sound_server_name); the demo's output: ${SDL_AUDIODRIVER:+SDL_AUDIODRIVER=$SDL_AUDIODRIVER, }the set-up answered with $(printf %q "$keys")"

run_s=$((seconds + 12))  # the loading screen, then SECONDS of the show and a margin

# 1. The exact model.
printf '\r' | "$demo" --capture "$work/offline" --trace "$work/offline.tsv" --limit "$run_s" >/dev/null 2>&1
cp "$work/offline/audio.wav" "$work/offline.wav"

# 2. The monitor, stamped: one recording a run of the server (SEGMENT 0, 1).
record_monitor() {
    local segment=$1
    (
        parec -d bench.monitor --raw --format=s16le --rate=48000 --channels=2 --latency-msec=2 \
            2>>"$work/parec.stderr" &
        echo $! >"$work/parec.pid"
        wait
    ) | "$python" -c '
import os, sys, time
raw = open(sys.argv[1], "wb"); stamps = open(sys.argv[2], "w"); total = 0
while True:
    data = os.read(0, 65536)
    if not data: break
    now = time.monotonic_ns(); total += len(data)
    raw.write(data); stamps.write(f"{now} {total}\n")
' "$work/monitor.$segment.raw" "$work/monitor.$segment.stamps" &
    recorder=$!
}
record_monitor 0

# 3. The real-time run, its trace stamped.
mkfifo "$work/trace.fifo"
"$python" -c '
import sys, time
out = open(sys.argv[2], "w")
with open(sys.argv[1]) as fifo:
    for line in fifo:
        out.write(f"{time.monotonic_ns()}\t{line}")
' "$work/trace.fifo" "$work/realtime.stamps" &
stamper=$!
sleep 0.5
(printf "$keys"; sleep "$run_s"; printf x) | "$demo" --headless --trace "$work/trace.fifo" "$@" \
    >/dev/null 2>"$work/demo.stderr" &
shown=$!
if [ -n "$restart_after" ]; then
    sleep "$restart_after"
    "$python" -c 'import time; print(time.monotonic_ns())' >"$work/server_down.ns"
    sound_server_kill
    wait "$recorder" 2>/dev/null || true
    sleep "$down_for"
    sound_server_revive
    "$python" -c 'import time; print(time.monotonic_ns())' >"$work/server_up.ns"
    record_monitor 1
fi
status=0
wait "$shown" || status=$?
wait "$stamper"
sleep 0.5
kill "$(cat "$work/parec.pid")" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
echo "the demo: exit status $status; its standard error:"
sed 's/^/    /' "$work/demo.stderr"

# 4. The figures.
"$python" "$here/av_sync.py" "$work" "$seconds"
