# The benchmarks' private sound server: scripts/sound_server.sh, which the
# browser engines' test shares. Sourced:
#   source bench/sound_server.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/sound_server.sh"
