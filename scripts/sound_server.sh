# A private sound server with a null sink, for the benchmarks and the browser
# engines' test that play through a real one: PulseAudio, or PipeWire with
# WirePlumber and its PulseAudio server (pipewire-pulse) as a desktop runs
# them. Sourced:
#   source scripts/sound_server.sh
#   sound_server_installed     # prints the one installed here (pulseaudio first), or fails
#   sound_server_start pulseaudio|pipewire
#       # sets XDG_RUNTIME_DIR, PULSE_SERVER and PIPEWIRE_RUNTIME_DIR for the
#       # commands after it; the null sink is "bench", its monitor "bench.monitor"
#   sound_server_kill      # the server dies (SIGKILL), as a crash would end it
#   sound_server_revive    # starts it again in the same folder, with its sink
#   sound_server_stop
#
# The server runs in a runtime folder of its own under a temporary directory,
# with no configuration, state or session bus of the user's: a desktop's own
# sound server is never asked anything, and no sound card is opened (the
# PulseAudio daemon loads only the modules named here; WirePlumber runs with
# its ALSA, Bluetooth and camera monitors off).

sound_server_need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || {
            echo "error: $tool is needed for the $SOUND_SERVER server (scripts/setup.sh installs it)" >&2
            return 1
        }
    done
}

# Runs the server in a session of its own and notes its process group, through
# which the whole server (PipeWire's three and their bus) is ended.
sound_server_spawn() {
    local -a server
    case $SOUND_SERVER in
        pulseaudio)
            server=(pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no
                    --log-target=file:"$SOUND_SERVER_DIR/pulse.log"
                    -L "module-null-sink sink_name=bench rate=48000" -L "module-native-protocol-unix")
            ;;
        pipewire)
            # One session bus for the three, as a desktop session gives them.
            server=(dbus-run-session -- sh -c 'pipewire & sleep 0.2; wireplumber & pipewire-pulse & wait')
            ;;
    esac
    rm -f "$SOUND_SERVER_DIR/server.pgid"
    HOME=$SOUND_SERVER_DIR/home XDG_CONFIG_HOME=$SOUND_SERVER_DIR/config \
        XDG_STATE_HOME=$SOUND_SERVER_DIR/state XDG_DATA_HOME=$SOUND_SERVER_DIR/data \
        setsid sh -c 'echo $$ >"$0/server.pgid"; exec "$@"' "$SOUND_SERVER_DIR" "${server[@]}" \
        >>"$SOUND_SERVER_DIR/server.log" 2>&1 </dev/null &
    disown $! 2>/dev/null || true  # ended through its group, never waited for
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$SOUND_SERVER_DIR/server.pgid" ] && break
        sleep 0.02
    done
    SOUND_SERVER_PGID=$(cat "$SOUND_SERVER_DIR/server.pgid" 2>/dev/null || true)
    for ((i = 0; i < 200; i++)); do
        if pactl info >/dev/null 2>&1; then
            [ "$SOUND_SERVER" = pipewire ] && sound_server_null_sink_pipewire
            pactl set-default-sink bench >/dev/null 2>&1 || true
            return 0
        fi
        sleep 0.05
    done
    echo "error: the private $SOUND_SERVER server did not start (logs in $SOUND_SERVER_DIR)" >&2
    return 1
}

# The null sink through the PulseAudio server's module, as a user would make
# it with pactl; the graph runs on PipeWire's own timer with no card.
sound_server_null_sink_pipewire() {
    local i
    pactl load-module module-null-sink sink_name=bench rate=48000 channels=2 >/dev/null
    for ((i = 0; i < 100; i++)); do
        pactl list short sinks 2>/dev/null | grep -q $'\tbench\t' && return 0
        sleep 0.05
    done
    echo "error: no null sink on the private PipeWire server" >&2
    return 1
}

sound_server_installed() {
    if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
        echo pulseaudio
    elif command -v pipewire >/dev/null && command -v wireplumber >/dev/null &&
        command -v pipewire-pulse >/dev/null && command -v dbus-run-session >/dev/null &&
        command -v pactl >/dev/null; then
        echo pipewire
    else
        return 1
    fi
}

sound_server_start() {
    SOUND_SERVER=${1:-pulseaudio}
    case $SOUND_SERVER in
        pulseaudio) sound_server_need pulseaudio pactl || return 1 ;;
        pipewire) sound_server_need pipewire wireplumber pipewire-pulse dbus-run-session pactl || return 1 ;;
        *)
            echo "error: --server is pulseaudio or pipewire, not '$SOUND_SERVER'" >&2
            return 1
            ;;
    esac
    SOUND_SERVER_DIR=$(mktemp -d)
    mkdir -p "$SOUND_SERVER_DIR"/{run,home,config/wireplumber/main.lua.d,config/wireplumber/bluetooth.lua.d,state,data}
    chmod 700 "$SOUND_SERVER_DIR/run"
    # WirePlumber 0.4 reads these after Debian's own (50-*.lua): no device is
    # looked for, so none of the machine's is opened.
    printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
        >"$SOUND_SERVER_DIR/config/wireplumber/main.lua.d/60-bench-no-devices.lua"
    printf 'bluez_monitor.enabled = false\n' \
        >"$SOUND_SERVER_DIR/config/wireplumber/bluetooth.lua.d/60-bench-no-devices.lua"
    export XDG_RUNTIME_DIR=$SOUND_SERVER_DIR/run
    export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
    export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
    unset PULSE_COOKIE DBUS_SESSION_BUS_ADDRESS
    sound_server_spawn
}

# "PulseAudio 16.1" or "PulseAudio (on PipeWire 0.3.65) 15.0.0": what a
# client is told it talks to.
sound_server_name() {
    pactl info 2>/dev/null | sed -n 's/^Server Name: //p; s/^Server Version: //p' | paste -sd ' '
}

# Sends SIGNAL to the server's process group and waits (up to 5 s) until it is gone.
sound_server_end() {
    local signal=$1 i
    [ -n "${SOUND_SERVER_PGID:-}" ] || return 0
    kill -"$signal" -- -"$SOUND_SERVER_PGID" 2>/dev/null || true
    for ((i = 0; i < 250; i++)); do
        kill -0 -- -"$SOUND_SERVER_PGID" 2>/dev/null || break
        sleep 0.02
    done
    SOUND_SERVER_PGID=
}

# What a crash leaves behind: the socket files stay, nobody listens.
sound_server_kill() {
    sound_server_end KILL
}

sound_server_revive() {
    sound_server_spawn
}

sound_server_stop() {
    sound_server_end TERM
    if [ -n "${SOUND_SERVER_DIR:-}" ]; then
        rm -rf "$SOUND_SERVER_DIR"
        SOUND_SERVER_DIR=
    fi
}
