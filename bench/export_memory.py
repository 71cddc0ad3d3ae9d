#!/usr/bin/env python3
"""Peak memory of long exports: brevanta-cli export of 24 hours and render of 1 hour of a dense
pattern that plays on for ever (every step sounds), each a process of its own. Prints figures;
asserts nothing.

    bench/export_memory.py BREVANTA_CLI PATTERN WORK_FOLDER [EXPORT_HOURS] [RENDER_HOURS]
"""
import os
import subprocess
import sys
import time

GOAL_MB = 100


def run(arguments):
    """Runs a command; its exit status, peak resident memory in MB and seconds taken."""
    start = time.monotonic()
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    err = process.stderr.read().decode(errors="replace").strip()
    process.stderr.close()
    return process.returncode, usage.ru_maxrss / 1024.0, time.monotonic() - start, err


def line(name, mb, seconds, size):
    verdict = "ok" if mb < GOAL_MB else "MISSED"
    print(f"  {name:<44} {mb:8.1f} MB peak RSS   goal < {GOAL_MB} MB   {verdict}"
          f"   ({seconds:.1f} s, {size / 1e6:.0f} MB written)")


def main():
    cli, pattern, work = sys.argv[1:4]
    export_hours = float(sys.argv[4]) if len(sys.argv) > 4 else 24
    render_hours = float(sys.argv[5]) if len(sys.argv) > 5 else 1
    endless = ["--loops", "2147483647"]
    cases = [
        (f"export, {export_hours:g} h (MIDI file)", "export", "long.mid", export_hours),
        (f"render, {render_hours:g} h (44.1 kHz 16-bit WAV)", "render", "long.wav", render_hours),
    ]
    for name, command, file, hours in cases:
        out = os.path.join(work, file)
        status, mb, seconds, err = run([cli, command, pattern, "-o", out, "--time-limit",
                                        str(int(hours * 3600))] + endless)
        if status != 0:
            print(f"  {name}: failed ({status}): {err}")
            continue
        line(name, mb, seconds, os.path.getsize(out))
        os.remove(out)


if __name__ == "__main__":
    main()
