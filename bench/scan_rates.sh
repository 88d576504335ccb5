#!/usr/bin/env bash
# Offline scan and tone finder at the sample rates recordings come in: the
# hour of hour_of_pages.sh (11025 Hz mono, hiss throughout, a two-tone page
# every 70 s) and the same hour converted by sox to 22050, 44100 and
# 48000 Hz, each run through `korvane scan`, `korvane tones` and, as the
# yardstick, multimon-ng with four tone-sequence decoders (EEA, EIA, CCIR,
# ZVEI1) on the same audio: raw 16-bit samples at 22050 Hz, its own input
# rate, and otherwise the WAV file, which it reads through sox.
# Prints CPU seconds (user + system, median of 3 runs) for each, the ratio
# korvane/multimon-ng from the same run, and whether the scan found every
# page at every rate. Goals: the scan of the 22050 Hz hour at most a fifth of
# multimon-ng's CPU; the scan of the 11025 Hz hour at most 0.25 s.
# Usage: bench/scan_rates.sh [path/to/korvane]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-"$top/build/korvane"}
[ -x "$binary" ] || { echo "no korvane binary at $binary (build first)" >&2; exit 1; }
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
if ! command -v multimon-ng >/dev/null; then
  echo "multimon-ng is missing; it is only the yardstick of this benchmark: apt-get install multimon-ng" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

source "$top/bench/hour_of_pages.sh"
rates=(11025 22050 44100 48000)
mv hour.wav hour-11025.wav
for rate in "${rates[@]:1}"; do sox hour-11025.wav -r "$rate" "hour-$rate.wav"; done
sox hour-11025.wav -r 22050 -t raw hour-22050.raw

# The median of three runs' user + system CPU seconds of a command; its
# standard output goes to out.txt, its messages are shown only if it fails.
median_cpu() {
  local run
  for run in 1 2 3; do
    /usr/bin/time -f '%U %S' -o time.txt "$@" > out.txt 2> err.txt || { cat err.txt >&2; return 1; }
    awk '{ printf "%.3f\n", $1 + $2 }' time.txt
  done | sort -n | sed -n 2p
}

decoders=(-c -a EEA -a EIA -a CCIR -a ZVEI1)
printf '%-8s %10s %10s %12s %12s %12s  %s\n' rate scan_cpu tones_cpu multimon_cpu scan/mm tones/mm pages
for rate in "${rates[@]}"; do
  audio=hour-$rate.wav
  if [ "$rate" = 22050 ]; then
    multimon=$(median_cpu multimon-ng -q "${decoders[@]}" -t raw hour-22050.raw)
  else
    multimon=$(median_cpu multimon-ng -q "${decoders[@]}" -t wav "$audio")
  fi
  tones=$(median_cpu "$binary" tones "$audio")
  scan=$(median_cpu "$binary" scan --tones tones.cfg "$audio")
  if [ "$(cut -f2 out.txt)" = "$(seq -f 'Tone%g' 1 "$pages")" ]; then
    verdict="all $pages, in order"
  else
    verdict="DETECTIONS DO NOT MATCH THE PAGES"
  fi
  awk -v r="$rate" -v s="$scan" -v t="$tones" -v m="$multimon" -v v="$verdict" 'BEGIN {
    printf "%-8s %10.3f %10.3f %12.3f %12.3f %12.3f  %s\n", r " Hz", s, t, m, s / m, t / m, v
  }'
done
awk -v a="$audio_seconds" 'BEGIN { printf "audio: %.1f s per file; CPU seconds are user + system, median of 3 runs\n", a }'
