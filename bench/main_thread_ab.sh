#!/usr/bin/env bash
# Two builds of the demo side by side: each one's main thread, headless, over
# the same stretch of wall time, so that the machine's load weighs on both
# alike. For the cost of the program's own frame, before a change and after.
#
# Both run headless from the content folder at the same time, the sound
# set-up answered with KEYS (printf's format; by default '\033[D\r', "No
# sound", so that no sound server is needed and only the frame is measured).
# Each round measures, from WARMUP seconds after the start for SECONDS
# seconds, the main thread's on-CPU time (/proc/PID/task/PID/schedstat)
# over wall time in % of one core, that time a frame at 59.94 Hz in
# microseconds, and its context switches a second. Each runs pinned to a core
# of its own, the first two cores this script may use (taskset's list): A on
# the first and B on the second in odd rounds, the other way round in even
# ones, where each also starts first, so that neither keeps the better core.
#   cd build/release/content && taskset -c 7,8 ../../../bench/main_thread_ab.sh
#       [--keys KEYS] DEMO_A DEMO_B [SECONDS] [WARMUP] [ROUNDS]
set -euo pipefail
usage="usage: main_thread_ab.sh [--keys KEYS] DEMO_A DEMO_B [SECONDS] [WARMUP] [ROUNDS]"
keys='\033[D\r'
while [ $# -gt 0 ]; do
    case $1 in
        --keys) keys=${2:?$usage}; shift 2 ;;
        --help) echo "$usage"; exit 0 ;;
        *) break ;;
    esac
done
demo_a=$(realpath "${1:?$usage}")
demo_b=$(realpath "${2:?$usage}")
seconds=${3:-60}
warmup=${4:-10}
rounds=${5:-3}
[ -f DEMO.XM ] || { echo "error: run from a content folder (DEMO.XM not found)" >&2; exit 1; }
# The cores this script may run on, one a line.
mapfile -t cores < <(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
[ "${#cores[@]}" -ge 2 ] || { echo "error: two cores are needed (taskset -c A,B)" >&2; exit 1; }

# On-CPU nanoseconds and context switches of the process's main thread.
main_thread() {
    local pid=$1 cpu key n switches=0
    read -r cpu _ <"/proc/$pid/task/$pid/schedstat"
    while read -r key n; do
        case $key in
            voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) switches=$((switches + n)) ;;
        esac
    done <"/proc/$pid/task/$pid/status"
    echo "$cpu $switches"
}

# The demo process started under a runner's pipeline: the newest process of
# the program's name (as the kernel keeps it, 15 characters) among the
# runner's children.
find_demo() {
    local root=$1 name=$2 pid
    name=$(basename "$name")
    for ((i = 0; i < 100; i++)); do
        pid=$(pgrep -n -P "$root" -x "${name:0:15}" 2>/dev/null || true)
        [ -n "$pid" ] && { echo "$pid"; return 0; }
        sleep 0.05
    done
    return 1
}

# Starts a run on a core in the background; its runner's id in $started.
start_demo() {
    local demo=$1 core=$2 total=$((warmup + seconds + 2))
    ( (printf "$keys"; sleep "$total"; printf 'x') | taskset -c "$core" "$demo" --headless >/dev/null 2>&1 ) &
    started=$!
}

report() {
    local label=$1 a=$2 b=$3 ns=$4
    read -r cpu0 sw0 <<<"$a"
    read -r cpu1 sw1 <<<"$b"
    awk -v label="$label" -v cpu=$((cpu1 - cpu0)) -v sw=$((sw1 - sw0)) -v ns="$ns" \
        'BEGIN { frames = ns / 1e9 * 60000 / 1001
                 printf "  %s  main thread %5.2f %% of a core  %6.1f us a frame  %4.0f wake-ups/s\n",
                        label, 100 * cpu / ns, cpu / frames / 1e3, sw / (ns / 1e9) }'
}

echo "A: $demo_a"
echo "B: $demo_b"
echo "main threads over ${seconds} s, from ${warmup} s after the start; keys '$keys'; $(nproc) cores"
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then
        core_a=${cores[0]} core_b=${cores[1]}
        start_demo "$demo_a" "$core_a"; run_a=$started
        start_demo "$demo_b" "$core_b"; run_b=$started
    else
        core_a=${cores[1]} core_b=${cores[0]}
        start_demo "$demo_b" "$core_b"; run_b=$started
        start_demo "$demo_a" "$core_a"; run_a=$started
    fi
    pid_a=$(find_demo "$run_a" "$demo_a") || { echo "error: A did not start" >&2; exit 1; }
    pid_b=$(find_demo "$run_b" "$demo_b") || { echo "error: B did not start" >&2; exit 1; }
    sleep "$warmup"
    a0=$(main_thread "$pid_a"); b0=$(main_thread "$pid_b"); t0=$(date +%s%N)
    sleep "$seconds"
    a1=$(main_thread "$pid_a"); b1=$(main_thread "$pid_b"); t1=$(date +%s%N)
    echo "round $round, $(date -u +%H:%M) UTC, load $(cut -d' ' -f1-3 /proc/loadavg)"
    report "A (core $core_a)" "$a0" "$a1" $((t1 - t0))
    report "B (core $core_b)" "$b0" "$b1" $((t1 - t0))
    wait "$run_a" "$run_b" 2>/dev/null || true
done
