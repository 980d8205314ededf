#!/usr/bin/env bash
# The demo's CPU share in real time, side by side with the command-line player
# xmp playing the same song at the same rate and interpolation, all through
# one private sound server with a null sink (bench/sound_server.sh):
# PulseAudio, or PipeWire with WirePlumber and its PulseAudio server.
#
#   headless, sound    demo --headless, the set-up's default output
#   headless, no sound demo --headless, "No sound" chosen in the set-up
#   window on Xvfb     demo in a window on a virtual X server (software GL), with sound
#   xmp                xmp -f 48000 -i spline, the same DEMO.XM, through the
#                      server's PulseAudio protocol (xmp has no PipeWire output)
#
# Each run is measured over the same length: from WARMUP seconds after its
# start (past the loading screen) for SECONDS seconds. CPU is the on-CPU time
# of all the process's threads (/proc/PID/task/*/schedstat, nanoseconds)
# over wall time, in % of one core; wake-ups are the threads' context
# switches (voluntary and not) a second; RSS is the resident size at the end.
# Under each run, the same figures for each of its threads ("main" is the
# program's own thread; the others carry the names their makers gave them).
# Run from a content folder:
#   cd build/release/content && ../../../bench/realtime_cpu.sh [--server pulseaudio|pipewire]
#       [--only headless|window] [--together] ../src/demo [SECONDS] [WARMUP] [DEMO OPTIONS...]
# The runs come one after the other, each alone on the server; --together
# runs the demo headless with sound and xmp at the same time instead (the
# same load for both, but two streams on one server); --only headless leaves
# out the demo's other two runs, --only window runs the window alone. --keys KEYS (printf's format; '\r' unless
# given) answers the sound set-up of the headless run with sound: '\033[C\r'
# takes the second output it offers, on PipeWire the stream through its
# PulseAudio server. The demo's environment is this script's:
# SDL_AUDIODRIVER=pipewire before it measures SDL's own PipeWire output.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: realtime_cpu.sh [--server pulseaudio|pipewire] [--only headless|window] [--together] [--keys KEYS] PATH-TO-DEMO [SECONDS] [WARMUP] [DEMO OPTIONS...]"
server=pulseaudio
only=
together=
keys='\r'
while [ $# -gt 0 ]; do
    case $1 in
        --server) server=${2:?$usage}; shift 2 ;;
        --only)
            only=${2:?$usage}
            case $only in headless | window) ;; *) echo "$usage" >&2; exit 2 ;; esac
            shift 2 ;;
        --together) together=1; shift ;;
        --keys) keys=${2:?$usage}; shift 2 ;;
        --help) echo "$usage"; exit 0 ;;
        *) break ;;
    esac
done
demo=$(realpath "${1:?$usage}")
seconds=${2:-60}
warmup=${3:-10}
shift $(($# >= 3 ? 3 : $#))
demo_options=("$@")
[ -f DEMO.XM ] || { echo "error: run from a content folder (DEMO.XM not found)" >&2; exit 1; }
for tool in xmp xvfb-run; do
    command -v "$tool" >/dev/null || { echo "error: $tool is needed (scripts/setup.sh --bench installs it)" >&2; exit 1; }
done

source "$here/sound_server.sh"
sound_server_start "$server"
trap sound_server_stop EXIT

# On-CPU nanoseconds and context switches of every thread of a process.
sample() {
    local pid=$1 cpu=0 switches=0 task v n
    for task in /proc/"$pid"/task/*; do
        read -r v _ <"$task/schedstat" 2>/dev/null || continue
        cpu=$((cpu + v))
        while read -r name n; do
            case $name in
                voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) switches=$((switches + n)) ;;
            esac
        done <"$task/status" 2>/dev/null || true
    done
    echo "$cpu $switches"
}

# One line a thread: id, name ("main" for the process's first thread), on-CPU
# nanoseconds, context switches.
threads() {
    local pid=$1 task tid name v key n switches
    for task in /proc/"$pid"/task/*; do
        tid=${task##*/}
        read -r v _ <"$task/schedstat" 2>/dev/null || continue
        name=main
        [ "$tid" = "$pid" ] || read -r name <"$task/comm" 2>/dev/null || name=?
        switches=0
        while read -r key n; do
            case $key in
                voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) switches=$((switches + n)) ;;
            esac
        done <"$task/status" 2>/dev/null || true
        echo "$tid ${name// /_} $v $switches"
    done | sort
}

rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' /proc/"$1"/status; }

# The process to measure: the newest process named $2 that is a descendant of $1.
find_process() {
    local root=$1 name=$2 pid
    for ((i = 0; i < 100; i++)); do
        pid=$(pgrep -n -P "$root" -x "$name" 2>/dev/null || true)
        if [ -z "$pid" ]; then
            local child
            for child in $(pgrep -P "$root" 2>/dev/null || true); do
                pid=$(pgrep -n -P "$child" -x "$name" 2>/dev/null || true)
                [ -n "$pid" ] && break
            done
        fi
        [ -n "$pid" ] && { echo "$pid"; return 0; }
        sleep 0.05
    done
    return 1
}

measure() {
    local label=$1 root=$2 name=$3 pid
    pid=$(find_process "$root" "$name") || { echo "error: $label: no $name process" >&2; return 1; }
    sleep "$warmup"
    local a b t0 t1 ta tb
    ta=$(threads "$pid")
    a=$(sample "$pid"); t0=$(date +%s%N)
    sleep "$seconds"
    b=$(sample "$pid"); t1=$(date +%s%N)
    tb=$(threads "$pid")
    local rss
    rss=$(rss_mb "$pid")
    read -r cpu0 sw0 <<<"$a"
    read -r cpu1 sw1 <<<"$b"
    awk -v label="$label" -v cpu=$((cpu1 - cpu0)) -v sw=$((sw1 - sw0)) -v ns=$((t1 - t0)) -v rss="$rss" \
        'BEGIN { printf "%-20s %7.2f %% of a core  %7.0f wake-ups/s  %6s MB resident\n", label, 100 * cpu / ns, sw / (ns / 1e9), rss }'
    # The same by thread, for the threads alive at both ends.
    join <(echo "$ta") <(echo "$tb") | awk -v ns=$((t1 - t0)) \
        '{ printf "    %-16s %6.2f %%  %5.0f wake-ups/s\n", $2, 100 * ($6 - $3) / ns, ($7 - $4) / (ns / 1e9) }'
}

run_demo() {
    local label=$1 keys=$2
    shift 2
    local total=$((warmup + seconds + 2))
    ( (printf "$keys"; sleep "$total"; printf 'x') | "$@" >/dev/null 2>&1 ) &
    local root=$!
    measure "$label" "$root" demo
    wait "$root" 2>/dev/null || true
}

echo "CPU over ${seconds} s, from ${warmup} s after each start; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server: $(sound_server_name), null sink; the demo's output: ${SDL_AUDIODRIVER:+SDL_AUDIODRIVER=$SDL_AUDIODRIVER, }the set-up answered with $(printf %q "$keys")"
xmp_command=(xmp -f 48000 -i spline -l --nocmd -q -d pulseaudio DEMO.XM)
total=$((warmup + seconds + 2))
if [ "$only" = window ]; then
    : # the window alone, below
elif [ -n "$together" ]; then
    # The demo headless with sound and xmp at the same time, over the same
    # stretch, both on the one server: the machine's load weighs on both
    # alike, but each stream's presence changes how the server wakes the
    # other (xmp's wake-ups rise several times beside the demo's stream).
    ( (printf "$keys"; sleep "$total"; printf 'x') | "$demo" --headless "${demo_options[@]}" >/dev/null 2>&1 ) &
    demo_run=$!
    ( timeout "$total" "${xmp_command[@]}" >/dev/null 2>&1 || true ) &
    xmp_run=$!
    side=$(mktemp -d)
    measure "headless, sound" "$demo_run" demo >"$side/demo" &
    demo_measure=$!
    measure "xmp" "$xmp_run" xmp >"$side/xmp" &
    xmp_measure=$!
    wait "$demo_measure" "$xmp_measure" || true
    cat "$side/demo" "$side/xmp"
    rm -rf "$side"
    # Only these runs: a bare wait would wait for the sound server too, for ever.
    wait "$demo_run" 2>/dev/null || true
    wait "$xmp_run" 2>/dev/null || true
else
    # One after the other, each alone on the server.
    run_demo "headless, sound" "$keys" "$demo" --headless "${demo_options[@]}"
    ( timeout "$total" "${xmp_command[@]}" >/dev/null 2>&1 || true ) &
    xmp_run=$!
    measure "xmp" "$xmp_run" xmp
    wait "$xmp_run" 2>/dev/null || true
fi
if [ -z "$only" ]; then
    run_demo "headless, no sound" '\033[D\r' "$demo" --headless "${demo_options[@]}"
fi
if [ "$only" != headless ]; then
    run_demo "window on Xvfb" '\r' xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$demo" "${demo_options[@]}"
fi
