#!/usr/bin/env bash
# TASKS alert tasks (default 10) recording at once beside the detection loop
# for SECONDS (default 60), on the real audio path: starts a private audio
# server, plays a steady 700-Hz tone into it (matched by no tone set of
# scripts/demo/tones.cfg, so every block is analysed in full) and runs
# concurrent_recordings on its device "pulse". Prints the CPU use of the run
# and of its steady state, and per stream the overflowed reads and the
# buffers read against those expected.
# Goal: one capture stream, no audio lost and under 2 % of one core.
# Usage: bench/concurrent_recordings.sh [SECONDS] [TASKS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
tasks=${2:-10}
"$top/scripts/build" concurrent_recordings >/dev/null
binary="$top/build/bench/concurrent_recordings"

work=$(mktemp -d)
server_pid=
player_pid=
cleanup() {
  [ -z "$player_pid" ] || kill "$player_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || "$top/scripts/audio-server" stop "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT
server_pid=$("$top/scripts/audio-server" start "$work/audio-server")
export PULSE_SERVER="unix:$work/audio-server/pulse/native" PULSE_COOKIE="$work/audio-server/cookie"

# Longer than the run and its start-up, so the tone never stops under it.
sox -n -r 11025 -b 16 -c 1 "$work/tone.wav" synth "$((seconds + 30))" sine 700 vol 0.3
paplay "$work/tone.wav" &
player_pid=$!
sleep 0.5

"$binary" --seconds "$seconds" --tasks "$tasks" --tones "$top/scripts/demo/tones.cfg"
