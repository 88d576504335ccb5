#!/usr/bin/env bash
# CPU and memory of the running program listening to silence: starts a
# private audio server, runs korvane for SECONDS (default 60) in a scratch
# working directory under /usr/bin/time -v, and prints the CPU share of one
# core and the peak resident memory. Goals: under 1 % CPU, under 30 MB.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
binary="$top/build/korvane"
[ -x "$binary" ] || "$top/scripts/build"

work=$(mktemp -d)
server_pid=$("$top/scripts/audio-server" start "$work/audio-server")
trap '"$top/scripts/audio-server" stop "$server_pid"; rm -rf "$work"' EXIT
cp "$top/scripts/demo/config.cfg" "$top/scripts/demo/tones.cfg" "$work/"

cd "$work"
PULSE_SERVER="unix:$work/audio-server/pulse/native" \
  timeout --signal=INT --preserve-status "$seconds" /usr/bin/time -v -o "$work/time.txt" "$binary" >/dev/null || true

user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
system=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
awk -v u="$user" -v s="$system" -v w="$wall" -v r="$rss_kb" 'BEGIN {
  printf "wall %.1f s, cpu %.2f s (%.2f %% of one core), peak resident memory %.1f MB\n", w, u + s, 100 * (u + s) / w, r / 1024
}'
