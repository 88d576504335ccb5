# Sourced by the throughput scripts: writes hour.wav and tones.cfg into the
# current folder. One hour of 11025 Hz mono audio with noise on the channel
# throughout (so every block is analysed) and a two-tone page every 70 s,
# 50 different pages. Tone set i: A = 400 * 1.035^i Hz for 1 s, B = 1.25 A
# for 3 s (played 3.4 s). Neighbours differ by 3.5 %, more than the 2 %
# tolerance, so each page fits one set. Sets `pages` and `audio_seconds`.
pages=50
gap_seconds=66
format=(-r 11025 -b 16 -c 1)
sox -n "${format[@]}" noise.wav synth "$gap_seconds" whitenoise vol 0.05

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
