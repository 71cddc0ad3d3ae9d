#!/bin/sh
# Runs every benchmark on a release build and prints each figure beside its goal.
#
#   bench/run-all.sh            ten minutes of playback each for the command line and the GUI
#   BENCH_MINUTES=1 bench/run-all.sh   a shorter run
#
# Needs Xvfb and xdotool (scripts/setup.sh installs them); installs Debian's hydrogen for the
# comparison when it is missing and this runs as root. Nothing here fails on a missed goal:
# the figures are the output.
set -eu
cd "$(dirname "$0")/.."
MINUTES=${BENCH_MINUTES:-10}
SECONDS_PLAYED=$(awk "BEGIN { print int($MINUTES * 60) }")
PATTERN=bench/data/every-step.beat
B=build/release
WORK=$(mktemp -d /tmp/brevanta-bench.XXXXXX)

echo "Building the release preset..."
cmake --preset release >/dev/null
cmake --build --preset release -j2 >/dev/null

if ! command -v hydrogen >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    echo "Installing hydrogen for the comparison..."
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends hydrogen \
        >/dev/null 2>&1 || echo "(could not install hydrogen; its figures are left out)"
fi

# One X server for every GUI figure.
DISPLAY_NUMBER=90
while [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] || [ -e "/tmp/.X$DISPLAY_NUMBER-lock" ]; do
    DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null; rm -rf "$WORK"' EXIT INT TERM
sleep 1
X="env -u QT_QPA_PLATFORM DISPLAY=:$DISPLAY_NUMBER HOME=$WORK XDG_CONFIG_HOME=$WORK/config"

PERIOD=24   # tempo 100
PASS_MS=$((56 * PERIOD))
LOOPS=$(awk "BEGIN { n = int($SECONDS_PLAYED * 1000 / $PASS_MS); print n < 1 ? 1 : n }")

echo
echo "== 1. Ticks on the grid: brevanta-cli play, $MINUTES min at tempo 100 =="
"$B/src/cli/brevanta-cli" play "$PATTERN" --loops "$LOOPS" --midi-out "record:$WORK/cli.rec" \
    2>/dev/null
"$B/bench/timing_report" "$WORK/cli.rec" "$PERIOD" "brevanta-cli play send times"

echo
echo "== 1 and 2. The GUI, $MINUTES min, pointer moving, menus opening; send times and synth onsets =="
$X "$B/bench/gui_bench" "$PATTERN" "$SECONDS_PLAYED" "$WORK" 2>/dev/null

echo
echo "== 2 and 5. The built-in synth alone: late steps, onsets, the sample rate and buffering taken =="
"$B/bench/synth_bench" 60 18 "$WORK/synth.wav"

echo
echo "== Real sound servers: the synth's notes and onsets, JACK MIDI frames, MIDI clock =="
"$B/bench/server_bench" "$(awk "BEGIN { s = int($SECONDS_PLAYED / 10); print s < 5 ? 5 : s }")"

echo
echo "== 3 and 4. Start-up and memory against Hydrogen (same Xvfb) =="
$X python3 bench/startup_memory.py "$B/src/gui/brevanta" "$PATTERN" 5

echo
echo "== 6. A step costs almost nothing (CPU time per operation) =="
figure() {  # name, microseconds, goal in microseconds
    awk -v n="$1" -v v="$2" -v g="$3" 'BEGIN {
        printf "  %-46s %10.3f us   goal <= %-8s %s\n", n, v, g " us", (v <= g ? "ok" : "MISSED") }'
}
cpu_us() {  # benchmark binary, benchmark name: CPU time in microseconds
    "$@" --benchmark_format=csv --benchmark_min_time=1 2>/dev/null |
        awk -F, -v n="\"$BENCH\"" '$1 == n { t = $4; u = $5; gsub(/"/, "", u);
            print (u == "ns" ? t / 1000 : u == "ms" ? t * 1000 : t) }'
}
BENCH=BM_Step; CORE=$(cpu_us "$B/bench/step_bench")
BENCH=BM_GuiStep; GUI=$(QT_QPA_PLATFORM=offscreen cpu_us "$B/bench/gui_step_bench")
BENCH=BM_GuiFullRepaint; FULL=$(QT_QPA_PLATFORM=offscreen cpu_us "$B/bench/gui_step_bench")
figure "one step, core (advance, 8 notes, highlights)" "$CORE" 50
figure "one step in the grid widget, with its repaint" "$GUI" 50
figure "complete repaint of the grid" "$FULL" 1000

echo
echo "== 7. Memory of long exports: 24 h to a MIDI file, 1 h to a WAV file =="
python3 bench/export_memory.py "$B/src/cli/brevanta-cli" "$PATTERN" "$WORK"
