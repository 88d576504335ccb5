#!/usr/bin/env bash
# Tone finder speed beside the offline scan: the one-hour file of
# hour_of_pages.sh (11025 Hz mono, hiss throughout, a two-tone page every
# 70 s, 50 different pages) run through `korvane tones` and through
# `korvane scan` under /usr/bin/time -v. Prints both CPU figures, whether
# the finder listed every page, and whether its printed sections, used as
# the tone file, let the scan find all 50 pages. Goal for the finder: under
# 1 s of CPU for the hour.
# Usage: bench/tones_throughput.sh [path/to/korvane]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-"$top/build/korvane"}
[ -x "$binary" ] || { echo "no korvane binary at $binary (build first)" >&2; exit 1; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$top/bench/hour_of_pages.sh"

/usr/bin/time -v -o tones_time.txt "$binary" tones hour.wav > listing.txt
/usr/bin/time -v -o scan_time.txt "$binary" scan --tones tones.cfg hour.wav > detections.txt

cpu() { awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END { printf "%.3f", u + s }' "$1"; }
listed=$(grep -c '  two-tone  ' listing.txt || true)
sed -n '/^$/,$p' listing.txt > found.cfg
"$binary" scan --tones found.cfg hour.wav > found_detections.txt
if [ "$(cut -f2 found_detections.txt)" = "$(seq -f 'Tone%g' 1 "$pages")" ]; then
  verdict="the printed sections find every page, in order"
else
  verdict="THE PRINTED SECTIONS DO NOT FIND THE PAGES"
fi
tones_cpu=$(cpu tones_time.txt)
scan_cpu=$(cpu scan_time.txt)
awk -v a="$audio_seconds" -v p="$pages" -v l="$listed" -v v="$verdict" -v t="$tones_cpu" -v s="$scan_cpu" 'BEGIN {
  printf "audio %.1f s, %d pages: korvane tones listed %d two-tone pages; %s\n", a, p, l, v
  printf "korvane tones: cpu %.3f s, %.0f times real time\n", t, a / t
  printf "korvane scan:  cpu %.3f s, %.0f times real time\n", s, a / s
}'
