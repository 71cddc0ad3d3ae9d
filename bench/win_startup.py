#!/usr/bin/env python3
"""Start-up time and resident memory of the Windows window under Wine.

usage: win_startup.py BREVANTA_EXE PATTERN [RUNS [CONTROL_EXE]]

Needs DISPLAY (an Xvfb screen) and WINEPREFIX (a prefix booted with wineboot, its server kept
running with `wineserver -p`). Times each launch of `wine BREVANTA_EXE PATTERN` to the main
window visible (xdotool), and the resident memory two seconds later; beside it, the time Wine
takes to start and end a program that does nothing (`wine cmd /c exit`), which every launch
pays before the program's own code runs; and with CONTROL_EXE (win_empty_window.exe of the
Windows build) the time to an empty window of the same size, which Wine spends on any
program that shows a window.
"""
import subprocess
import sys
import time


def visible_main_window(name="Brevanta"):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                                  text=True).stdout
        if "Geometry:" in geometry:
            width, height = map(int, geometry.split("Geometry:")[1].split()[0].split("x"))
            if width > 400 and height > 300:
                return True
    return False


def rss_mb(image="brevanta.exe"):
    most = None
    for pid in subprocess.run(["pgrep", "-f", image], capture_output=True,
                              text=True).stdout.split():
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        most = max(most or 0.0, int(line.split()[1]) / 1024.0)
        except OSError:
            pass
    return most


def median(values):
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else float("nan")


def launch(command, name, image):
    """Time from starting command to its window visible; the program is ended after."""
    # Wine's desktop process ends a few seconds after its last program: each launch starts it
    # anew, as a user's first start of the day does.
    time.sleep(4)
    start = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = None
    while seen is None and time.monotonic() - start < 20:
        if visible_main_window(name):
            seen = (time.monotonic() - start) * 1000
        else:
            time.sleep(0.005)
    time.sleep(2)
    memory = rss_mb(image)
    subprocess.run(["wine", "taskkill", "/im", image, "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    program.wait(timeout=10)
    return seen, memory


def main():
    exe, pattern = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    control_exe = sys.argv[4] if len(sys.argv) > 4 else None
    shown, memory, bare, control = [], [], [], []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(["wine", "cmd", "/c", "exit"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        bare.append((time.monotonic() - start) * 1000)
        seen, rss = launch(["wine", exe, pattern], "Brevanta", "brevanta.exe")
        shown.append(seen)
        memory.append(rss)
        if control_exe:
            control.append(launch(["wine", control_exe], "Brevanta control",
                                  "win_empty_window.exe")[0])
    print(f"Windows window under Wine (median of {runs} runs)")
    print(f"  launch to main window visible       {median(shown):8.1f} ms   goal <= 300 ms")
    print(f"  Wine starting a program that does nothing {median(bare):8.1f} ms")
    if control:
        print(f"  an empty window of ours (control)   {median(control):8.1f} ms")
    print(f"  resident memory                     {median(memory):8.1f} MB")


if __name__ == "__main__":
    main()
