# A private PulseAudio daemon with a null sink, for the benchmarks that play
# through a real sound server. Sourced:
#   source bench/pulse_null.sh
#   pulse_null_start        # sets XDG_RUNTIME_DIR, PULSE_SERVER; the sink is "bench"
#   ...
#   pulse_null_stop
# The daemon runs with its own runtime folder under a temporary directory, so
# a desktop's own sound server is left alone.

pulse_null_start() {
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "error: pulseaudio and pactl are needed (scripts/setup.sh --bench installs them)" >&2
        return 1
    fi
    PULSE_NULL_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR=$PULSE_NULL_DIR
    export PULSE_SERVER=unix:$PULSE_NULL_DIR/pulse/native
    # No configuration of the user's: only the modules named here.
    HOME=$PULSE_NULL_DIR pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target=file:"$PULSE_NULL_DIR/pulse.log" \
        -L "module-null-sink sink_name=bench rate=48000" \
        -L "module-native-protocol-unix" >/dev/null 2>&1 &
    PULSE_NULL_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
        if pactl info >/dev/null 2>&1; then
            pactl set-default-sink bench >/dev/null 2>&1 || true
            return 0
        fi
        sleep 0.05
    done
    echo "error: the private PulseAudio daemon did not start (log: $PULSE_NULL_DIR/pulse.log)" >&2
    return 1
}

pulse_null_stop() {
    if [ -n "${PULSE_NULL_PID:-}" ]; then
        kill "$PULSE_NULL_PID" 2>/dev/null || true
        wait "$PULSE_NULL_PID" 2>/dev/null || true
        PULSE_NULL_PID=
    fi
    if [ -n "${PULSE_NULL_DIR:-}" ]; then
        rm -rf "$PULSE_NULL_DIR"
        PULSE_NULL_DIR=
    fi
}
