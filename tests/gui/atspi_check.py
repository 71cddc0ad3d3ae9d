#!/usr/bin/env python3
"""The main window as a screen reader sees it, through AT-SPI.

Usage: atspi_check.py BREVANTA_PROGRAM

Runs itself again inside a private D-Bus session (dbus-run-session), starts Xvfb (on
BREVANTA_TEST_DISPLAY, or the first free display) and the program with Qt's AT-SPI bridge
always on, then reads the grid as a table, toggles a box through its action, watches the
events a screen reader hears, and asks the table the out-of-range questions screen readers
ask. The program must still be running at the end: Qt 6.4's table bridge dereferences what
a table gives back without checking it.
"""

import os
import subprocess
import sys
import tempfile
import time

INNER = "BREVANTA_ATSPI_INNER"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def start_xvfb():
    display = os.environ.get("BREVANTA_TEST_DISPLAY")
    args = ["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"]
    if display:
        return subprocess.Popen(args[:1] + [display] + args[1:]), display
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(args + ["-displayfd", str(write_end)], pass_fds=[write_end])
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            fail("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def main():
    program = sys.argv[1]
    if os.environ.get(INNER) != "1":
        env = dict(os.environ, **{INNER: "1"})
        sys.exit(subprocess.call(["dbus-run-session", "--", sys.executable, __file__, program],
                                 env=env))

    xvfb, display = start_xvfb()
    home = tempfile.TemporaryDirectory()
    os.environ["DISPLAY"] = display
    runtime = os.path.join(home.name, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ,
               QT_QPA_PLATFORM="xcb",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1",
               XDG_CONFIG_HOME=home.name,
               XDG_STATE_HOME=home.name,
               XDG_RUNTIME_DIR=runtime,
               BREVANTA_MIDI_OUT="none")
    env.pop("WAYLAND_DISPLAY", None)
    app_process = None
    try:
        # The X server must be up before the program connects to it.
        for _ in range(100):
            if subprocess.call(["xdpyinfo"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) == 0:
                break
            time.sleep(0.1)
        app_process = subprocess.Popen([program], env=env)
        run_checks(app_process)
    finally:
        if app_process and app_process.poll() is None:
            app_process.terminate()
            app_process.wait(10)
        xvfb.terminate()
        xvfb.wait(10)
        home.cleanup()
    print("AT-SPI checks passed")


def run_checks(app_process):
    import pyatspi
    from gi.repository import GLib

    def pump(seconds):
        context = GLib.MainContext.default()
        deadline = time.time() + seconds
        while time.time() < deadline:
            while context.iteration(False):
                pass
            time.sleep(0.02)

    def descendants(node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            yield child
            yield from descendants(child)

    app = None
    for _ in range(150):
        check(app_process.poll() is None, "the program ended at start-up")
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(i)
            if candidate is not None and "brevanta" in (candidate.name or "").lower():
                app = candidate
        if app is not None and app.childCount > 0:
            break
        time.sleep(0.1)
    check(app is not None, "the program never showed on the accessibility bus")

    everything = list(descendants(app))
    tables = [node for node in everything if node.getRole() == pyatspi.ROLE_TABLE]
    check(len(tables) == 1, "expected one table, found %d" % len(tables))
    grid = tables[0]
    check(grid.name == "Pattern grid", "the grid is named %r" % grid.name)
    table = grid.queryTable()
    check(table.nRows == 16 and table.nColumns == 28,
          "the table is %d by %d" % (table.nRows, table.nColumns))
    check(grid.childCount == 16 * 28, "the table has %d children" % grid.childCount)

    cell = table.getAccessibleAt(0, 4)
    check(cell.name == "Upper strip, Bass Drum1, beat 5", "cell (0, 4) is named %r" % cell.name)
    check(cell.getRole() == pyatspi.ROLE_TABLE_CELL, "cell role %s" % cell.getRoleName())
    states = cell.getState()
    # Qt 6.4 maps no checkable state to AT-SPI; screen readers go by the toggle action.
    check(not states.contains(pyatspi.STATE_CHECKED), "a new pattern's box is checked")
    lower = table.getAccessibleAt(8, 0)
    check(lower.name == "Lower strip, Bass Drum1, beat 1", "cell (8, 0) is named %r" % lower.name)

    # What a screen reader hears while the box is toggled and while the pattern plays.
    heard = []
    pyatspi.Registry.registerEventListener(
        lambda event: heard.append((event.type, event.source.name if event.source else None,
                                    event.detail1)),
        "object:state-changed:checked")
    pump(0.3)

    action = cell.queryAction()
    check(action.nActions >= 1 and action.getName(0) == "Toggle",
          "the cell's actions: %r" % [action.getName(i) for i in range(action.nActions)])
    action.doAction(0)
    for _ in range(50):
        pump(0.1)
        if cell.getState().contains(pyatspi.STATE_CHECKED) and heard:
            break
    check(cell.getState().contains(pyatspi.STATE_CHECKED), "the toggle action left it clear")
    check(("object:state-changed:checked", "Upper strip, Bass Drum1, beat 5", 1) in heard,
          "no checked-state event for the box: %r" % heard)

    # The keyboard focus: the focused cell says so, and moving it is heard.
    focused = []
    pyatspi.Registry.registerEventListener(
        lambda event: focused.append(event.source.name if event.source else None),
        "object:state-changed:focused")
    # No window manager runs: give the window the X input focus, then the grid Qt's.
    subprocess.call(["xdotool", "search", "--sync", "--name", "^Brevanta$", "windowfocus",
                     "--sync"])
    pump(0.3)
    grid.queryComponent().grabFocus()
    pump(0.3)
    subprocess.call(["xdotool", "key", "--delay", "50", "Home", "Right", "Down"])
    target = "Upper strip, Crash Cymbal 1, beat 2"
    for _ in range(50):
        pump(0.1)
        if target in focused:
            break
    check(target in focused, "no focus event for the focus cell: %r" % focused[-5:])
    check(table.getAccessibleAt(1, 1).getState().contains(pyatspi.STATE_FOCUSED),
          "the focus cell is not focused")

    # Another instrument in a slot renames the cells of its lanes, and says so.
    renamed = []
    pyatspi.Registry.registerEventListener(
        lambda event: renamed.append(event.source.name if event.source else None),
        "object:property-change:accessible-name")
    # Tab from the grid reaches the upper strip's lane 1 selector (a combo box has no
    # focus action to call).
    subprocess.call(["xdotool", "key", "--delay", "50", "Tab", "End"])
    new_name = "Upper strip, Snare Drum 2, beat 5"
    for _ in range(50):
        pump(0.1)
        if new_name in renamed:
            break
    check(new_name in renamed, "no name change heard: %r" % renamed[-5:])
    check(table.getAccessibleAt(0, 4).name == new_name,
          "cell (0, 4) is named %r" % table.getAccessibleAt(0, 4).name)

    # Playing moves the play column over the grid; no box changes, so nothing is heard.
    buttons = {node.name: node for node in everything
               if node.getRole() == pyatspi.ROLE_PUSH_BUTTON}
    heard.clear()
    buttons["Play"].queryAction().doAction(0)
    pump(1.5)
    buttons["Stop"].queryAction().doAction(0)
    pump(0.3)
    check(not heard, "playback was announced: %r" % heard[:5])

    # Every control has a name, and the ones a user looks for have the names expected.
    named = {}
    for node in everything:
        role = node.getRole()
        if role in (pyatspi.ROLE_SLIDER, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
                    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_CHECK_BOX,
                    pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_TABLE):
            if node.getState().contains(pyatspi.STATE_SHOWING):
                check(node.name, "an unnamed %s" % node.getRoleName())
                named.setdefault(role, set()).add(node.name)
    sliders = named.get(pyatspi.ROLE_SLIDER, set())
    for name in ["Volume, lane 1", "Volume, lane 8, lower strip", "Tempo"]:
        check(name in sliders, "no slider named %r in %r" % (name, sorted(sliders)))
    texts = named.get(pyatspi.ROLE_TEXT, set()) | named.get(pyatspi.ROLE_ENTRY, set())
    for name in ["Tempo", "Time per beat in ms", "Beats per bar"]:
        check(name in texts, "no text box named %r in %r" % (name, sorted(texts)))
    pressable = set()
    for role, names in named.items():
        pressable |= names
    for name in ["Save", "About", "Play", "Clear All Selections", "More beats per bar"]:
        check(name in pressable, "no control named %r" % name)
    menu_items = [node.name for node in everything if node.getRole() == pyatspi.ROLE_MENU_ITEM]
    # The last edit above was a step of its own.
    check("Open..." in menu_items and "Undo Instrument" in menu_items,
          "menu items: %r" % menu_items)
    check(not [name for name in menu_items if "\t" in name],
          "menu items with shortcut text: %r" % menu_items)

    # The questions screen readers ask of a table, including out-of-range ones.
    for index in (0, 447, 448, 5000, -1):
        try:
            table.getRowAtIndex(index)
            table.getColumnAtIndex(index)
        except Exception:
            pass
    for row, column in ((15, 27), (16, 0), (0, 28), (-1, -1)):
        try:
            table.getAccessibleAt(row, column)
            table.getIndexAt(row, column)
        except Exception:
            pass
    for query in (lambda: table.caption, lambda: table.summary, lambda: table.nSelectedRows,
                  lambda: table.getRowDescription(0), lambda: table.getColumnDescription(27)):
        try:
            query()
        except Exception:
            pass
    check(table.getRowAtIndex(447) == 15 and table.getColumnAtIndex(447) == 27,
          "index 447 is row %d, column %d" % (table.getRowAtIndex(447),
                                               table.getColumnAtIndex(447)))
    check(table.getRowDescription(8) == "Lower strip, Snare Drum 2",
          "row 8 is described as %r" % table.getRowDescription(8))
    pump(0.3)
    check(app_process.poll() is None, "the program ended while the table was read")


if __name__ == "__main__":
    main()
