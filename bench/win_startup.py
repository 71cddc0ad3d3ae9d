#!/usr/bin/env python3
"""Start-up time and resident memory of the Windows window under Wine.

usage: win_startup.py BREVANTA_EXE PATTERN [RUNS]

Needs DISPLAY (an Xvfb screen) and WINEPREFIX (a prefix booted with wineboot, its server kept
running with `wineserver -p`). Times each launch of `wine BREVANTA_EXE PATTERN` to the main
window visible (xdotool), and the resident memory two seconds later; beside it, the time Wine
takes to start and end a program that does nothing (`wine cmd /c exit`), which every launch
pays before the program's own code runs.
"""
import subprocess
import sys
import time


def visible_main_window():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Brevanta"],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        geometry = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True,
                                  text=True).stdout
        if "Geometry:" in geometry:
            width, height = map(int, geometry.split("Geometry:")[1].split()[0].split("x"))
            if width > 400 and height > 300:
                return True
    return False


def rss_mb():
    most = None
    for pid in subprocess.run(["pgrep", "-f", "brevanta.exe"], capture_output=True,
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


def main():
    exe, pattern = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    shown, memory, bare = [], [], []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(["wine", "cmd", "/c", "exit"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        bare.append((time.monotonic() - start) * 1000)
        start = time.monotonic()
        program = subprocess.Popen(["wine", exe, pattern], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        seen = None
        while seen is None and time.monotonic() - start < 20:
            if visible_main_window():
                seen = (time.monotonic() - start) * 1000
            else:
                time.sleep(0.005)
        time.sleep(2)
        shown.append(seen)
        memory.append(rss_mb())
        subprocess.run(["wine", "taskkill", "/im", "brevanta.exe", "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program.wait(timeout=10)
    print(f"Windows window under Wine (median of {runs} runs)")
    print(f"  launch to main window visible       {median(shown):8.1f} ms   goal <= 300 ms")
    print(f"  Wine starting a program that does nothing {median(bare):8.1f} ms")
    print(f"  resident memory                     {median(memory):8.1f} MB")


if __name__ == "__main__":
    main()
