#!/usr/bin/env bash
# Offline scan speed: one hour of 11025 Hz mono audio (noise on the channel
# throughout, so every block is analysed, and a two-tone page every 70 s)
# scanned against 50 tone sets with `korvane scan` under /usr/bin/time -v.
# Prints the detections found, the CPU seconds and the speed-up over real
# time. Goal: at least 5000 times real time, under 0.72 s of CPU.
# Usage: bench/scan_throughput.sh [path/to/korvane]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-"$top/build/korvane"}
[ -x "$binary" ] || { echo "no korvane binary at $binary (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

pages=50
gap_seconds=66
format=(-r 11025 -b 16 -c 1)
sox -n "${format[@]}" noise.wav synth "$gap_seconds" whitenoise vol 0.05

# Tone set i: A = 400 * 1.035^i Hz for 1 s, B = 1.25 A for 3 s. Neighbours
# differ by 3.5 %, more than the 2 % tolerance, so each page fits one set.
segments=()
for ((i = 0; i < pages; i++)); do
  a=$(awk -v i="$i" 'BEGIN { printf "%.1f", 400 * 1.035 ^ i }')
  b=$(awk -v a="$a" 'BEGIN { printf "%.1f", a * 1.25 }')
  printf '[Tone%d]\ndescription = Station %d\natone = %s\nbtone = %s\natonelength = 1.0\nbtonelength = 3.0\n\n' \
    "$((i + 1))" "$((i + 1))" "$a" "$b" >> tones.cfg
  sox -n "${format[@]}" "a$i.wav" synth 1.0 sine "$a" vol 0.3
  sox -n "${format[@]}" "b$i.wav" synth 3.4 sine "$b" vol 0.3
  segments+=(noise.wav "a$i.wav" "b$i.wav")
done
tail_seconds=$(awk -v p="$pages" -v g="$gap_seconds" 'BEGIN { print 3600 - p * (g + 1.0 + 3.4) }')
sox -n "${format[@]}" tail.wav synth "$tail_seconds" whitenoise vol 0.05
sox "${segments[@]}" tail.wav hour.wav
audio_seconds=$(soxi -D hour.wav)

/usr/bin/time -v -o time.txt "$binary" scan --tones tones.cfg hour.wav > detections.txt

found=$(wc -l < detections.txt)
if [ "$(cut -f2 detections.txt)" = "$(seq -f 'Tone%g' 1 "$pages")" ]; then
  verdict="every page matched its own tone set, in order"
else
  verdict="DETECTIONS DO NOT MATCH THE PAGES"
fi
user=$(awk -F': ' '/User time/ {print $2}' time.txt)
system=$(awk -F': ' '/System time/ {print $2}' time.txt)
awk -v u="$user" -v s="$system" -v a="$audio_seconds" -v f="$found" -v p="$pages" -v v="$verdict" 'BEGIN {
  printf "audio %.1f s, %d pages, %d detections: %s\n", a, p, f, v
  printf "cpu %.3f s (user %.3f, system %.3f), %.0f times real time\n", u + s, u, s, a / (u + s)
}'
