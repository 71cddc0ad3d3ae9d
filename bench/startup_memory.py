#!/usr/bin/env python3
"""Start-up time and resident memory of brevanta and of Hydrogen under the same X server.

usage: startup_memory.py BREVANTA PATTERN [RUNS]

brevanta: launch to the grid's first paint (the window shown, the pattern drawn, the built-in
synth open), as the program itself reports it (BREVANTA_STARTUP_PROBE), and launch to its window
being visible as xdotool sees it. Hydrogen: launch to its first window visible (xdotool), the
only measure that it allows. Memory: VmRSS two seconds after the window shows.
"""
import os
import subprocess
import sys
import tempfile
import time

GOAL_STARTUP_MS = 300
GOAL_RSS_MB = 80


def visible_window(name):
    """The process that shows a viewable top-level window whose title starts with name."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                          text=True).stdout
    for line in tree.splitlines():
        parts = line.strip().split(" ", 1)
        if len(parts) < 2 or not parts[1].startswith('"' + name):
            continue
        info = subprocess.run(["xwininfo", "-id", parts[0]], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        pid = subprocess.run(["xdotool", "getwindowpid", str(int(parts[0], 16))],
                             capture_output=True, text=True).stdout.strip()
        if pid:
            return int(pid)
    return None


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(child) for child in listing.read().split()]
    except OSError:
        return []


def run(argv, title, env, cwd, probe=False):
    """Returns (probe ms or None, visible ms, rss MB)."""
    # The synth's file driver never writes over a file it finds: the last run's goes first.
    sound = os.path.join(cwd, "fluidsynth.wav")
    if os.path.exists(sound):
        os.remove(sound)
    start = time.time_ns()
    # A session of its own: Hydrogen signals its whole process group when it ends.
    proc = subprocess.Popen(argv, env=env, cwd=cwd, start_new_session=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE if probe else subprocess.DEVNULL, text=True)
    # Hydrogen shows its windows from a child process (the parent reports crashes).
    visible = None
    shown_by = proc.pid
    deadline = time.monotonic() + 60
    while visible is None and time.monotonic() < deadline and proc.poll() is None:
        pid = visible_window(title)
        if pid and (pid == proc.pid or pid in children(proc.pid)):
            visible = (time.time_ns() - start) / 1e6
            shown_by = pid
        else:
            time.sleep(0.005)
    ready = None
    if probe:
        for line in proc.stderr:
            if line.startswith("startup-ready "):
                ready = (int(line.split()[1]) - start) / 1e6
                break
    time.sleep(2.0)
    if shown_by != proc.pid and shown_by not in children(proc.pid):
        shown_by = (children(proc.pid) or [proc.pid])[-1]
    rss = rss_mb(shown_by) if proc.poll() is None else float("nan")
    for child in children(proc.pid):
        os.kill(child, 15)
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:  # pragma: no cover
        proc.kill()
        proc.wait()
    return ready, visible, rss


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else float("nan")


def main():
    brevanta, pattern = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="brevanta-startup-")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               BREVANTA_STARTUP_PROBE="1")
    env.pop("QT_QPA_PLATFORM", None)
    # No sound card here: the built-in synth writes its sound to a file in the work folder.
    ours = [run([brevanta, "--audio-driver", "file", pattern], "Brevanta", env, work, probe=True)
            for _ in range(runs)]
    hydrogen = []
    if subprocess.run(["which", "hydrogen"], capture_output=True).returncode == 0:
        # Hydrogen without a sound card: its own choice of driver (it falls back to none).
        hydrogen = [run(["hydrogen", "--nosplash", "--driver", "auto"], "Hydrogen", env, work)
                    for _ in range(runs)]
    ready = median([r[0] for r in ours])
    seen = median([r[1] for r in ours])
    rss = median([r[2] for r in ours])
    h_seen = median([r[1] for r in hydrogen]) if hydrogen else float("nan")
    h_rss = median([r[2] for r in hydrogen]) if hydrogen else float("nan")
    print(f"Start-up and memory (median of {runs} runs; Hydrogen "
          f"{'measured' if hydrogen else 'not installed'})")

    def line(name, value, unit, goal, met):
        print(f"  {name:<46} {value:10.1f} {unit:<3}  goal {goal:<12} {'ok' if met else 'MISSED'}")

    line("brevanta: launch to grid drawn", ready, "ms", f"<= {GOAL_STARTUP_MS} ms",
         ready <= GOAL_STARTUP_MS)
    line("brevanta: launch to window visible (xdotool)", seen, "ms", f"<= {GOAL_STARTUP_MS} ms",
         seen <= GOAL_STARTUP_MS)
    line("hydrogen: launch to window visible (xdotool)", h_seen, "ms", "(compare)", True)
    line("brevanta: resident memory, FluidR3_GM loaded", rss, "MB", f"<= {GOAL_RSS_MB} MB",
         rss <= GOAL_RSS_MB)
    line("hydrogen: resident memory, default kit", h_rss, "MB", "(compare)", True)


if __name__ == "__main__":
    main()
