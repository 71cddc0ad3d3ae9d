#!/bin/sh
# Runs every benchmark on a release build and prints each figure beside its goal.
#
#   bench/run-all.sh            ten minutes of playback each for the command line and the GUI
#   BENCH_MINUTES=1 bench/run-all.sh   a shorter run
#   BENCH_ONLY=busy bench/run-all.sh    only the busy desktop and the CPU time while playing
#   BENCH_ONLY=frames bench/run-all.sh  only the notes in the servers' own frames
#   bench/run-all.sh --long             those runs a minute each instead of 10 s
#   BENCH_CPUS=0-3 bench/run-all.sh     the runs on sound servers and their CPU hogs on these CPUs only
#
# Needs Xvfb and xdotool (scripts/setup.sh installs them); installs Debian's hydrogen for the
# comparison, and stress-ng for the busy desktop, when they are missing and this runs as root. Nothing here fails on a missed goal:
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

ONLY=${BENCH_ONLY:-}
# --long: the runs in the servers' frames last a minute each (default: BENCH_FRAME_SECONDS, 10).
FRAME_SECONDS=${BENCH_FRAME_SECONDS:-10}
[ "${1:-}" = --long ] && FRAME_SECONDS=60
FRAME_SERVERS="pulse-48k pulse-44k pipewire pipewire-jack jack-64 jack-256 jack-1024 jack-midi-64 jack-midi-256 jack-midi-1024"
frames_section() {
    pin=""
    [ -n "${BENCH_CPUS:-}" ] && pin="taskset -c $BENCH_CPUS"
    echo
    echo "== 10. Notes in the servers' own frames: $FRAME_SECONDS s a run, hi-hat on every other step at tempo 100 =="
    echo "  (goal: every note heard, onset error <= 1 frame, JACK MIDI 0 frames, 0 holes quiet)"
    for server in $FRAME_SERVERS; do
        for mode in quiet loaded; do
            $pin "$B/bench/frame_bench" "$B/src/cli/brevanta-cli" "$FRAME_SECONDS" "$server" "$mode" \
                2>/dev/null || echo "  $server $mode: failed"
        done
    done
    echo
    echo "== 10. Tempos in the servers' own frames, quiet (a hi-hat on every step; at least 30 s at tempos 1 and 20) =="
    for server in $FRAME_SERVERS; do
        for tempo in 1 20 40 55 70 85 100; do
            seconds=$FRAME_SECONDS
            [ "$tempo" -le 20 ] && [ "$seconds" -lt 30 ] && seconds=30
            $pin "$B/bench/frame_bench" "$B/src/cli/brevanta-cli" "$seconds" "$server" quiet "$tempo" \
                2>/dev/null || echo "  $server tempo $tempo: failed"
        done
    done
}
if [ "$ONLY" = frames ]; then
    if ! command -v stress-ng >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends stress-ng \
            >/dev/null 2>&1 || echo "(could not install stress-ng)"
    fi
    frames_section
    rm -rf "$WORK"
    exit 0
fi
if [ "$ONLY" != busy ] && ! command -v hydrogen >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    echo "Installing hydrogen for the comparison..."
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends hydrogen \
        >/dev/null 2>&1 || echo "(could not install hydrogen; its figures are left out)"
fi

# One X server for every GUI figure.
DISPLAY_NUMBER=${BENCH_DISPLAY:-90}
while [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] || [ -e "/tmp/.X$DISPLAY_NUMBER-lock" ]; do
    DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
XVFB=$!
. scripts/private-realtimekit.sh
trap 'kill $XVFB 2>/dev/null; realtimekit_stop "$WORK/rtkit"; rm -rf "$WORK"' EXIT INT TERM
sleep 1
X="env -u QT_QPA_PLATFORM DISPLAY=:$DISPLAY_NUMBER HOME=$WORK XDG_CONFIG_HOME=$WORK/config"

PERIOD=24   # tempo 100
PASS_MS=$((56 * PERIOD))
LOOPS=$(awk "BEGIN { n = int($SECONDS_PLAYED * 1000 / $PASS_MS); print n < 1 ? 1 : n }")

if [ "$ONLY" != busy ]; then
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
echo "== JACK MIDI on the frame and MIDI clock (JACK dummy driver, recorder) =="
if [ -x "$B/bench/jack_midi_bench" ]; then
    JACK_SECONDS=$((SECONDS_PLAYED < 30 ? SECONDS_PLAYED : 30))
    ${BENCH_CPUS:+taskset -c "$BENCH_CPUS"} "$B/bench/jack_midi_bench" "$B/src/cli/brevanta-cli" \
        "$PATTERN" "$JACK_SECONDS" "$WORK"
else
    echo "(built without the test bed: left out)"
fi

echo
echo "== 7. Memory of long exports: 24 h to a MIDI file, 1 h to a WAV file =="
python3 bench/export_memory.py "$B/src/cli/brevanta-cli" "$PATTERN" "$WORK"
fi

# A busy desktop: twice as many CPU hogs as cores, the Open dialog, the About box and Sound
# Output opening and closing in turn, the pointer moving over the grid. Once as this user and,
# when this runs as root, once as nobody, who may not raise a thread's priority.
if ! command -v stress-ng >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    echo "Installing stress-ng for the busy desktop..."
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends stress-ng \
        >/dev/null 2>&1 || echo "(could not install stress-ng)"
fi
HOGS=$((2 * $(nproc)))
busy_run() {  # label, work folder, then the command that runs a program as the user
    label=$1
    dir=$2
    shift 2
    echo
    echo "== 8. A busy desktop ($label): $MINUTES min at tempo 100, $HOGS CPU hogs =="
    echo "  rtprio limit $("$@" sh -c 'ulimit -r'); RealtimeKit: $("$@" sh -c \
        'a=${DBUS_SYSTEM_BUS_ADDRESS:-unix:path=/run/dbus/system_bus_socket}; [ -S "${a#unix:path=}" ] &&
         echo "system bus at ${a#unix:path=}" || echo "no system bus"')"
    stress-ng --cpu "$HOGS" --timeout "$((SECONDS_PLAYED * 2 + 120))s" >/dev/null 2>&1 &
    HOG=$!
    echo "  load average before the hogs (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
    # Beside both runs, in a process of its own: how late the machine wakes a thread of the
    # sequencer's priority that does nothing else.
    "$@" "$B/bench/wake_bench" "$((SECONDS_PLAYED * 2 + 20))" "$PERIOD" >"$dir/wake.txt" 2>&1 &
    WAKE=$!
    sleep 2
    "$@" env -u QT_QPA_PLATFORM DISPLAY=":$DISPLAY_NUMBER" HOME="$dir" XDG_CONFIG_HOME="$dir/config" \
        "$B/bench/gui_bench" --busy "$PATTERN" "$SECONDS_PLAYED" "$dir" 2>/dev/null || true
    "$@" "$B/src/cli/brevanta-cli" play "$PATTERN" --loops "$LOOPS" \
        --midi-out "record:$dir/cli.rec" 2>/dev/null || true
    wait "$WAKE" 2>/dev/null || true
    kill "$HOG" 2>/dev/null || true
    wait "$HOG" 2>/dev/null || true
    echo "  load average at the end (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
    "$B/bench/timing_report" "$dir/cli.rec" "$PERIOD" \
        "brevanta-cli play send times, busy desktop" 0.5 2 || true
    echo "  The machine's floor over both runs:"
    sed 's/^/  /' "$dir/wake.txt"
}
if command -v stress-ng >/dev/null 2>&1; then
    mkdir -p "$WORK/busy"
    busy_run "$(id -un)" "$WORK/busy"
    if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1; then
        chmod 755 "$WORK"
        mkdir -p "$WORK/nobody"
        chmod 777 "$WORK/nobody"
        busy_run "nobody, no real-time rights" "$WORK/nobody" \
            env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/none" \
            setpriv --reuid=nobody --regid=nogroup --clear-groups --
        # The same user on a desktop with RealtimeKit, which polkit lets nobody use.
        missing=$(realtimekit_missing)
        if [ -z "$missing" ] && realtimekit_start "$WORK/rtkit" nobody; then
            mkdir -p "$WORK/nobody-rtkit"
            chmod 777 "$WORK/nobody-rtkit"
            busy_run "nobody through RealtimeKit" "$WORK/nobody-rtkit" \
                env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
                setpriv --reuid=nobody --regid=nogroup --clear-groups --
            realtimekit_stop "$WORK/rtkit"
        else
            echo "(RealtimeKit left out: ${missing:-it did not start})"
        fi
    fi
else
    echo "(no stress-ng: the busy desktop is left out)"
fi

echo
echo "== 8. The machine's floor, quiet: a thread of the sequencer's priority that only waits (60 s) =="
"$B/bench/wake_bench" 60 "$PERIOD" | sed 's/^/  /'

echo
CPU_SECONDS=$((SECONDS_PLAYED < 60 ? SECONDS_PLAYED : 60))
echo "== 9. CPU time while playing at tempo 100, window idle, no hogs ($CPU_SECONDS s) =="
echo "  load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
$X "$B/bench/gui_bench" --idle "$PATTERN" "$CPU_SECONDS" "$WORK" 2>/dev/null | grep -v "^GUI playback"
# A thread that wakes a thread on another CPU costs that CPU a wake-up; on a virtual machine the
# host must run that CPU first. The same again with every thread of the window on one CPU.
echo "  the same with all of the window's threads on one CPU (taskset -c 0):"
$X taskset -c 0 "$B/bench/gui_bench" --idle "$PATTERN" "$CPU_SECONDS" "$WORK" 2>/dev/null |
    grep -v "^GUI playback"
CPU_LOOPS=$(awk "BEGIN { n = int($CPU_SECONDS * 1000 / $PASS_MS); print n < 1 ? 1 : n }")
python3 - "$B/src/cli/brevanta-cli" "$PATTERN" "$CPU_LOOPS" "$WORK/cpu.rec" "$PASS_MS" <<'PY'
import resource, subprocess, sys
cli, pattern, loops, record, pass_ms = sys.argv[1:]
def cpu(passes):  # CPU time of one play of this many passes, start-up included
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([cli, "play", pattern, "--loops", str(passes), "--midi-out", "record:" + record],
                   stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
# A one-pass play takes the start-up out of the figure.
passes = max(2, int(loops))
played = (passes - 1) * int(pass_ms) / 1000.0
share = 100.0 * (cpu(passes) - cpu(1)) / played
print("brevanta-cli play: %.1f ms of CPU time per second of playback" % (10 * share))
print("  %-46s %10.3f %-3s  goal %-12s %s" % ("CPU time per second of playback", share, "%",
      "< 1 % of a core", "ok" if share < 1.0 else "MISSED"))
PY

# Where the notes land in each server's own frames: the built-in synth on PulseAudio (48 and
# 44.1 kHz), PipeWire (its PulseAudio server and its JACK library) and JACK (64, 256, 1024
# frames), and JACK MIDI; quiet and loaded (two stress-ng hogs per CPU of BENCH_CPUS, all
# CPUs when unset); then a table of tempos, quiet.
if [ "$ONLY" != busy ]; then
frames_section
fi

# The sync sources' phase error: MIDI clock in through our JACK input from a sender on the same
# server (steady and with 1 ms of jitter), JACK transport under a timebase master in Python,
# Link against LinkHut (root only); the followers, then brevanta-cli play following each, its
# notes as the JACK server has them; quiet and with stress-ng, two hogs per core.
if [ "$ONLY" != busy ] && [ -x "$B/bench/sync_bench" ]; then
SYNC_SECONDS=$((SECONDS_PLAYED < 60 ? SECONDS_PLAYED : 60))
echo
echo "== 11. Following others: phase error against each sync source ($SYNC_SECONDS s a run) =="
"$B/bench/sync_bench" "$SYNC_SECONDS" 2>/dev/null || true
fi
