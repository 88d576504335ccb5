#!/usr/bin/env bash
# CPU and memory of the running program listening to silence. Starts a
# private audio server and runs korvane for SECONDS (default 60) in a scratch
# working directory under /usr/bin/time -v, then prints:
#   - the whole run as /usr/bin/time sees it (start-up included, and its peak
#     memory is that of the largest process, which is the ffmpeg probe);
#   - korvane's own steady state after a 10-s warm-up, from /proc.
# Goals: under 1 % of one core and at most 25 MB resident (60 MB on a display). With a display
# (`xvfb-run -a bench/idle_footprint.sh`) korvane shows its tray icon.
# Arguments after SECONDS go to korvane (`bench/idle_footprint.sh 60
# --serve-gui`). KORVANE_BINARY names another build's korvane (default
# build/korvane).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
warmup=10
binary=${KORVANE_BINARY:-"$top/build/korvane"}
[ -x "$binary" ] || "$top/scripts/build"

work=$(mktemp -d)
server_pid=$("$top/scripts/audio-server" start "$work/audio-server")
trap '"$top/scripts/audio-server" stop "$server_pid"; rm -rf "$work"' EXIT
cp "$top/scripts/demo/config.cfg" "$top/scripts/demo/tones.cfg" "$work/"
cd "$work"

PULSE_SERVER="unix:$work/audio-server/pulse/native" PULSE_COOKIE="$work/audio-server/cookie" \
  /usr/bin/time -v -o "$work/time.txt" "$binary" "$@" >/dev/null 2>&1 &
time_pid=$!
sleep 1
korvane_pid=$(pgrep -P "$time_pid")
ticks() { awk '{ print $14 + $15 }' "/proc/$korvane_pid/stat"; }
sleep "$warmup"
start_ticks=$(ticks)
sleep $((seconds - warmup - 1))
end_ticks=$(ticks)
rss_kb=$(awk '/VmRSS/ { print $2 }' "/proc/$korvane_pid/status")
# Proportional (shared pages split among their users) and private memory.
pss_kb=$(awk '/^Pss:/ { print $2 }' "/proc/$korvane_pid/smaps_rollup")
private_kb=$(awk '/^Private_(Clean|Dirty):/ { sum += $2 } END { print sum }' "/proc/$korvane_pid/smaps_rollup")
kill -TERM "$korvane_pid"
wait "$time_pid" || true

field() { awk -F': ' -v name="$1" '$1 ~ name { print $2 }' "$work/time.txt"; }
wall=$(field "Elapsed \\(wall clock\\)" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
awk -v u="$(field "User time")" -v s="$(field "System time")" -v w="$wall" -v r="$(field "Maximum resident")" \
    'BEGIN { printf "whole run (time -v): wall %.1f s, cpu %.2f s (%.2f %% of one core), peak resident %.1f MB\n",
             w, u + s, 100 * (u + s) / w, r / 1024 }'
awk -v t="$((end_ticks - start_ticks))" -v hz="$(getconf CLK_TCK)" -v d="$((seconds - warmup - 1))" -v r="$rss_kb" \
    -v p="$pss_kb" -v v="$private_kb" \
    'BEGIN { printf "steady state (%d s): cpu %.2f s (%.2f %% of one core), resident %.1f MB (proportional %.1f, private %.1f)\n",
             d, t / hz, 100 * t / hz / d, r / 1024, p / 1024, v / 1024 }'
