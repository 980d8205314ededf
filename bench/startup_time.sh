#!/usr/bin/env bash
# Start-up time: from starting the program to its first loading-screen frame,
# on the real clock, headless, with the sound set-up answered at once (the
# set-up itself aside). Run from a content folder:
#   cd build/release/content && ../../../bench/startup_time.sh ../src/demo [RUNS]
set -euo pipefail
demo=${1:?usage: startup_time.sh PATH-TO-DEMO [RUNS]}
runs=${2:-5}
for ((i = 1; i <= runs; i++)); do
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    start_ns=$(date +%s%N)
    (printf '\r'; sleep 7; printf 'x') | "$demo" --headless --trace "$fifo" >/dev/null &
    pid=$!
    {
        read -r _header
        read -r first
        now_ns=$(date +%s%N)
        printf 'run %d: first frame after %d ms (trace: %s)\n' "$i" $(((now_ns - start_ns) / 1000000)) "$first"
        cat >/dev/null
    } <"$fifo"
    wait "$pid"
    rm -f "$fifo"
done
