#!/usr/bin/env python3
"""Drives the real brevanta.exe in a Wine desktop on a virtual X screen through one session of
clicks, context menus, the repeat dialog, an undo and the tool bar's Save, and holds what it
saved and what its grid shows against what the core gives for the same session."""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwdimage  # noqa: E402

SCREEN = (1280, 1024)


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Session:
    def __init__(self, args):
        self.args = args
        self.scale = max(1, args.dpi // 96)
        self.screen = (SCREEN[0] * self.scale, SCREEN[1] * self.scale)
        self.desktop = "/desktop=ci,%dx%d" % self.screen
        self.work = os.path.abspath(args.work)
        self.env = dict(os.environ)
        self.env["WINEDEBUG"] = "-all"
        # Nothing written into the host's desktop menus; no offers of Mono or Gecko.
        self.env["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;mscoree,mshtml="
        self.env["LANG"] = "C.UTF-8"
        # Another screen resolution is a setting of the prefix: a prefix of its own for it.
        self.own_prefix = args.dpi != 96 or not os.path.isfile(os.path.join(self.env.get("WINEPREFIX", "/nonexistent"),
                                                          "system.reg"))
        if self.own_prefix:
            self.env["WINEPREFIX"] = os.path.join(os.path.dirname(self.work),
                                                  "wine-%d" % args.dpi)
        self.xvfb = None
        self.program = None

    # The X screen and the Wine prefix.
    def start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "%dx%dx24" % self.screen, "-noreset", "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                fail("Xvfb did not start")
            number += chunk
        os.close(read)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def boot_prefix(self):
        prefix = self.env["WINEPREFIX"]
        os.makedirs(prefix, exist_ok=True)
        log = self.log()
        # A half-made prefix stalls or fails tests at random: make it whole, let the server
        # settle, keep it running, and boot once more.
        if not os.path.isfile(os.path.join(prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=self.env, stdout=log, stderr=log, check=True)
            subprocess.run(["wineserver", "-w"], env=self.env, stdout=log, stderr=log, check=True)
        # Fails harmlessly when the prefix's server runs already.
        subprocess.run(["wineserver", "-p"], env=self.env, stdout=log, stderr=log)
        subprocess.run(["wine", "wineboot"], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                       stderr=log, check=True)
        log.close()
        self.wine("reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                  "REG_DWORD", "/d", str(self.args.dpi), "/f")
        # The window plays through WinMM's MIDI mapper: the test driver stands in for it, so
        # that the window opens its output as on a Windows with a synth, whichever test ran
        # first in this prefix.
        if self.args.midi_driver:
            shutil.copyfile(self.args.midi_driver,
                            os.path.join(prefix, "drive_c", "windows", "system32", "midimap.dll"))
            self.wine("reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "midimap",
                      "/t", "REG_SZ", "/d", "native", "/f")
        # A printer whose jobs land in a file: Wine's PostScript driver behind a pipe port.
        if self.args.printer:
            made = self.wine(self.args.printer, windows_path(self.args.printer_ppd),
                             "|cat > '%s'" % self.printed())
            if made.returncode != 0:
                fail("the test printer could not be installed; see %s" %
                     os.path.join(self.work, "wine.log"))

    def printed(self):
        return os.path.join(self.work, "printed.ps")

    def log(self):
        # Never a pipe: Wine's helpers keep what they inherit open for as long as they run,
        # and whoever reads the pipe would wait for them.
        return open(os.path.join(self.work, "wine.log"), "a")

    def wine(self, *command, timeout=60, give_up=True):
        with self.log() as log:
            try:
                return subprocess.run(["wine"] + list(command), env=self.env, cwd=self.work,
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                      timeout=timeout)
            except subprocess.TimeoutExpired:
                if give_up:
                    fail("wine %s did not return" % " ".join(command))
                return None

    # What the window shows.
    def probe(self, timeout=20.0, want="grid"):
        out = os.path.join(self.work, "probe.txt")
        deadline = time.monotonic() + timeout
        while True:
            if os.path.exists(out):
                os.remove(out)
            # A probe that meets the desktop while it is still being made can hang: ask again.
            self.wine("explorer", self.desktop, self.args.probe, windows_path(out), timeout=10,
                      give_up=False)
            found = {}
            wait = time.monotonic() + 5
            while time.monotonic() < wait and not found:
                time.sleep(0.1)
                if os.path.exists(out):
                    time.sleep(0.1)
                    for line in open(out, encoding="utf-8"):
                        name, _, value = line.rstrip("\n").partition(" ")
                        found[name] = value
            if want in found and (want != "front" or found.get("front")):
                return found
            if time.monotonic() > deadline:
                fail("the window did not show its %s: %r" % (want, found))
            time.sleep(0.3)

    def running_programs(self):
        """The program's processes (Wine shows a Windows process by its own command line)."""
        name = os.path.basename(self.args.program).encode()
        count = 0
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    first = f.read().split(b"\0")[0]
                with open("/proc/%s/environ" % pid, "rb") as f:
                    mine = ("WINEPREFIX=" + self.env["WINEPREFIX"]).encode() in f.read().split(b"\0")
            except OSError:
                continue
            if mine and first.replace(b"\\", b"/").endswith(b"/" + name):
                count += 1
        return count

    def run_probe(self, *action):
        """Runs the probe to do something to the window, in the same desktop."""
        out = os.path.join(self.work, "probe-action.txt")
        if os.path.exists(out):
            os.remove(out)
        made = self.wine("explorer", self.desktop, self.args.probe, windows_path(out), *action,
                         timeout=20)
        # The desktop's explorer may hand the start on and return before the probe ends.
        deadline = time.monotonic() + 10
        while not os.path.exists(out) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.1)
        done = open(out).readline().split() if os.path.exists(out) else [made.returncode]
        if done[:2] != ["action", "done"]:
            fail("the probe could not %s: %r" % (" ".join(action), done))

    def wait_for_one_program(self):
        """Waits until the starts that handed their file over have ended: one copy of the
        program for a second on end."""
        deadline = time.monotonic() + 30
        alone_since = None
        while True:
            count = self.running_programs()
            now = time.monotonic()
            alone_since = (alone_since or now) if count == 1 else None
            if alone_since and now - alone_since >= 1.0:
                return
            if now > deadline:
                fail("%d copies of the program run" % count)
            time.sleep(0.1)

    def wait_front(self, caption, modal=False):
        """Waits until the window in front has this caption; with modal, until it is a box or
        dialog that holds the main window (whose caption may be the same) disabled."""
        deadline = time.monotonic() + 10
        front = self.probe(want="front")
        while front.get("front") != caption or (modal and front.get("enabled") != "0"):
            if time.monotonic() > deadline:
                fail("no window \"%s\" came to the front: %r" % (caption, front))
            time.sleep(0.2)
            front = self.probe(want="front")

    def check_printed(self, width, height):
        """Waits for the printed job: one PostScript page, titled with the program's name, that
        holds the grid's used columns as one image of the raster's size."""
        deadline = time.monotonic() + 20
        while True:
            job = open(self.printed(), "rb").read() if os.path.exists(self.printed()) else b""
            if job.rstrip().endswith(b"%%EOF"):
                break
            if time.monotonic() > deadline:
                fail("nothing was printed (%d bytes came)" % len(job))
            time.sleep(0.2)
        text = job.decode("latin-1")
        for wanted in ("%!PS-Adobe-3.0", "%%Title: Brevanta", "%%Pages: 1",
                       "/Width %d\n" % width, "/Height %d\n" % height):
            if wanted not in text:
                fail("the printed job has no %r; see %s" % (wanted.strip(), self.printed()))
        print("printed: one page, the grid's %dx%d pixels as one image" % (width, height))

    def screenshot(self, name, area):
        """The screen's pixels inside area (left, top, width, height)."""
        path = os.path.join(self.work, name + ".xwd")
        with open(path, "wb") as out:
            subprocess.run(["xwd", "-root", "-silent"], env=self.env, stdout=out, check=True)
        return xwdimage.read_xwd(path, area)

    def xdotool(self, *arguments):
        subprocess.run(["xdotool"] + [str(a) for a in arguments], env=self.env, check=True)

    def compare_grid(self, grid, reference_path, name):
        reference = xwdimage.read_ppm(reference_path)
        k = self.scale
        shown = self.screenshot(name, (grid[0], grid[1], reference.width * k,
                                       reference.height * k))
        # Each of the raster's pixels is a square of k by k on the screen.
        differing = [(x, y) for y in range(reference.height) for x in range(reference.width)
                     if any(shown.pixels[y * k + j][x * k + i] != reference.pixels[y][x]
                            for j in range(k) for i in range(k))]
        if differing:
            shown.save_png(os.path.join(self.work, name + "-shown.png"))
            reference.save_png(os.path.join(self.work, name + "-core.png"))
            x, y = differing[0]
            fail("%s: %d pixels of the grid differ from the core's raster, the first at %d,%d "
                 "(%06x shown, %06x drawn); see %s" % (name, len(differing), x, y,
                                                       shown.pixels[y][x], reference.pixels[y][x],
                                                       self.work))
        print("%s: the grid's %dx%d pixels are the core's, at %d screen pixels each" %
              (name, reference.width, reference.height, k * k))

    def run(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # The window's files here, the core's copies of them in a folder of their own. A name
        # outside ASCII: the path goes through UTF-16 and back.
        core = os.path.join(self.work, "core")
        os.makedirs(core)
        name = "Groove \u00fcber.beat"
        pattern = os.path.join(self.work, name)
        files = {name: self.args.pattern}
        # The patterns opened later lie beside the first.
        for line in open(self.args.session):
            words = line.split()
            if words and words[0] in ("handover", "open", "drop"):
                files[words[1]] = os.path.join(os.path.dirname(self.args.pattern), words[1])
        for file, source in files.items():
            shutil.copyfile(source, os.path.join(self.work, file))
            shutil.copyfile(source, os.path.join(core, file))
        self.start_display()
        self.boot_prefix()

        made = self.wine(self.args.reference, self.args.session, os.path.join(core, name),
                         "plan.txt", "opened.ppm", "final.ppm")
        if made.returncode != 0:
            fail("the core's session failed; see %s" % os.path.join(self.work, "wine.log"))
        plan = [line.split() for line in open(os.path.join(self.work, "plan.txt"))]

        started = time.monotonic()
        with self.log() as log:
            # Started more than once at the same moment, as Explorer does for several files
            # opened together: one window must come of it.
            for _ in range(self.args.starts):
                self.program = subprocess.Popen(["wine", "explorer", self.desktop,
                                                 self.args.program, pattern], env=self.env,
                                                cwd=self.work, stdin=subprocess.DEVNULL,
                                                stdout=log, stderr=log)
        # The desktop is made by the program's start; a probe must not race it.
        time.sleep(1.0)
        found = self.probe(timeout=40)
        print("window up after %.1f s" % (time.monotonic() - started))
        self.wait_for_one_program()
        if self.probe().get("frames") != "1":
            fail("more than one main window opened")
        if found.get("title") != "Brevanta":
            fail("the title reads %r" % found.get("title"))
        grid = [int(v) for v in found["grid"].split()]
        save = [int(v) for v in found["save"].split()]
        tempo = [int(v) for v in found["tempo"].split()]
        time.sleep(0.5)
        self.compare_grid(grid, os.path.join(self.work, "opened.ppm"),
                          "opened")

        before = os.stat(pattern).st_mtime_ns
        close = None
        for step in plan:
            if step[0] == "close":
                close = step  # once the window has been looked at
                continue
            if step[0] in ("left", "right"):
                # The middle of the raster pixel's square on the screen.
                at = (grid[0] + int(step[1]) * self.scale + self.scale // 2,
                      grid[1] + int(step[2]) * self.scale + self.scale // 2)
            if step[0] == "left":
                self.xdotool("mousemove", *at)
                self.xdotool("click", 1)
            elif step[0] == "right":
                self.xdotool("mousemove", *at)
                self.xdotool("click", 3)
                time.sleep(0.4)
                for _ in range(int(step[3])):
                    self.xdotool("key", "Down")
                self.xdotool("key", "Return")
                if len(step) > 4:
                    self.wait_front("Repeat")
                    self.xdotool("type", "--delay", "50", step[4])
                    self.xdotool("key", "Return")
            elif step[0] == "key":
                self.xdotool("key", step[1])
            elif step[0] == "instrument":
                # The list drops down at a click; the first entry, then down to the one wanted.
                box = [int(v) for v in self.probe()["selector-%s-%s" % (step[2], step[1])].split()]
                self.xdotool("mousemove", (box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
                self.xdotool("click", 1)
                time.sleep(0.4)
                self.xdotool("key", "Home")
                for _ in range(int(step[3])):
                    self.xdotool("key", "Down")
                self.xdotool("key", "Return")
            elif step[0] in ("tab", "backtab"):
                for _ in range(int(step[1])):
                    self.xdotool("key", "Tab" if step[0] == "tab" else "shift+Tab")
                time.sleep(0.3)
                focus = self.probe(want="focus").get("focus")
                if focus != step[2]:
                    fail("after %s %s the focus is on %s, not %s" % (step[0], step[1], focus,
                                                                     step[2]))
            elif step[0] == "tempo":
                self.xdotool("mousemove", (tempo[0] + tempo[2]) // 2, (tempo[1] + tempo[3]) // 2)
                self.xdotool("click", 1)
                self.xdotool("key", "Home", "shift+End")
                self.xdotool("type", "--delay", "50", step[1])
            elif step[0] == "handover":
                # In the same desktop, where the first window is found; the end checks that no
                # second window stayed.
                self.wine("explorer", self.desktop, self.args.program, os.path.join(self.work, step[1]))
                time.sleep(0.5)
                self.wait_for_one_program()
            elif step[0] == "open":
                self.xdotool("key", "ctrl+o")
                self.wait_front("Open")
                self.xdotool("type", "--delay", "20", windows_path(os.path.join(self.work, step[1])))
                self.xdotool("key", "Return")
                if step[2] != "-":
                    self.wait_front("Brevanta", modal=True)
                    time.sleep(0.3)
                    # The prompt's buttons by their mnemonics: Yes, No.
                    self.xdotool("key", "y" if step[2] == "yes" else "n")
                time.sleep(0.5)
            elif step[0] == "drop":
                # Dropped from Explorer: the probe posts the drop the shell would.
                self.run_probe("drop", windows_path(os.path.join(self.work, step[1])))
                if step[2] != "-":
                    self.wait_front("Brevanta", modal=True)
                    time.sleep(0.3)
                    self.xdotool("key", "y" if step[2] == "yes" else "n")
                time.sleep(0.5)
            elif step[0] == "rescale":
                # Moved to a screen of another DPI: the grid is drawn that many times larger,
                # each of its pixels a square of screen pixels, and the panels follow it.
                factor = int(step[1])
                self.run_probe("dpi", str(self.args.dpi * factor))
                time.sleep(0.5)
                found = self.probe()
                shown = [int(v) for v in found["grid"].split()]
                wanted = ((grid[2] - grid[0]) * factor, (grid[3] - grid[1]) * factor)
                if (shown[2] - shown[0], shown[3] - shown[1]) != wanted:
                    fail("at %d times the DPI the grid is %dx%d, not %dx%d" %
                         (factor, shown[2] - shown[0], shown[3] - shown[1]) + wanted)
                if factor == 1:
                    # The window may stand elsewhere now: its parts where they are.
                    grid = shown
                    save = [int(v) for v in found["save"].split()]
                    tempo = [int(v) for v in found["tempo"].split()]
                    self.compare_grid(grid, os.path.join(self.work, "opened.ppm"), "rescaled")
            elif step[0] in ("accessible", "accessible-toggle"):
                # Read through MSAA from another process, as a screen reader reads it; with
                # toggle, the focus cell's default action is run from there too.
                toggle = step[0] == "accessible-toggle"
                self.run_probe("accessible", "toggle" if toggle else "-")
                heard = open(os.path.join(self.work, "probe-action.txt"), encoding="utf-8").read()
                said = [line.split(" ", 1)[1] for line in heard.splitlines()
                        if line.startswith("accessible ")]
                if said != [" ".join(step[1:])]:
                    fail("a screen reader hears %r of the focus cell, not %r" %
                         (said, " ".join(step[1:])))
                if toggle and "toggled 1" not in heard.splitlines():
                    fail("the focus cell's default action did not run: %r" % heard)
            elif step[0] == "print":
                # Ctrl+P opens the print dialog, its OK prints the grid on the default printer
                # (the test's), and the window is the user's again.
                self.xdotool("key", "ctrl+p")
                self.wait_front("Print", modal=True)
                time.sleep(0.5)
                self.xdotool("key", "Return")
                self.check_printed(int(step[1]), int(step[2]))
                deadline = time.monotonic() + 10
                while self.probe().get("enabled") != "1":
                    if time.monotonic() > deadline:
                        fail("the window stayed held after printing")
                    time.sleep(0.2)
            elif step[0] == "undo":
                self.xdotool("key", "ctrl+z")
            elif step[0] == "save":
                self.xdotool("mousemove", (save[0] + save[2]) // 2, (save[1] + save[3]) // 2)
                self.xdotool("click", 1)
                deadline = time.monotonic() + 10
                while os.stat(pattern).st_mtime_ns == before:
                    if time.monotonic() > deadline:
                        fail("the tool bar's Save wrote nothing")
                    time.sleep(0.1)
            time.sleep(0.4)


        # Away from the grid without crossing it: the hover stays where the last click was.
        self.xdotool("mousemove", 5, 5)
        time.sleep(0.5)
        self.compare_grid(grid, os.path.join(self.work, "final.ppm"),
                          "final")
        found = self.probe()
        if found.get("title") != "Brevanta":
            fail("the title changed")
        if found.get("frames") != "1":
            fail("%s main windows are open" % found.get("frames"))

        # Closing asks about a changed pattern, and the answer is the session's.
        self.xdotool("key", "alt+F4")
        if close and close[1] != "-":
            self.wait_front("Brevanta", modal=True)
            time.sleep(0.3)
            self.xdotool("key", "y" if close[1] == "yes" else "n")
        deadline = time.monotonic() + 15
        while self.running_programs() > 0:
            if time.monotonic() > deadline:
                fail("the window did not close")
            time.sleep(0.1)
        self.program = None

        for file in sorted(files):
            saved = open(os.path.join(self.work, file), "rb").read()
            expected = open(os.path.join(core, file), "rb").read()
            if saved != expected:
                fail("%s differs from the core's for the same session (%d bytes against %d); "
                     "see %s" % (file, len(saved), len(expected), self.work))
        print("saved: %s, each the core's own" % ", ".join(sorted(files)))

    def cleanup(self):
        if self.program:
            # The window of a failed run must not take the next run's file as a second start.
            self.wine("taskkill", "/f", "/im", os.path.basename(self.args.program))
            self.program.kill()
        if self.own_prefix and "WINEPREFIX" in self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ("program", "reference", "probe", "session", "pattern", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--dpi", type=int, default=96, help="the screen's pixels per inch")
    parser.add_argument("--midi-driver", default="", help="the test MIDI driver for the prefix")
    parser.add_argument("--starts", type=int, default=1, help="starts at the same moment")
    parser.add_argument("--printer", default="", help="the tool that installs the test printer")
    parser.add_argument("--printer-ppd", default="", help="the test printer's PPD")
    session = Session(parser.parse_args())
    try:
        session.run()
    finally:
        session.cleanup()
    print("PASS")


if __name__ == "__main__":
    main()
