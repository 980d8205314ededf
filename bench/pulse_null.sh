# The private PulseAudio daemon with a null sink of bench/sound_server.sh,
# under the names the scripts used before it took --server. Sourced:
#   source bench/pulse_null.sh
#   pulse_null_start        # sets XDG_RUNTIME_DIR, PULSE_SERVER; the sink is "bench"
#   ...
#   pulse_null_stop
source "$(dirname "${BASH_SOURCE[0]}")/sound_server.sh"

pulse_null_start() {
    sound_server_start pulseaudio
}

pulse_null_stop() {
    sound_server_stop
}
