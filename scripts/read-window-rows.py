#!/usr/bin/env python3
"""Starts the program, clicks its Start button and prints what its report list and log box show.

Usage: read-window-rows.py <program> <rows expected> [timeout in seconds] [-- <program's arguments>]

Runs inside a D-Bus session with an accessibility bus (dbus-run-session) on the X display in DISPLAY.
The program is started here, with Qt's accessibility forced on, so both ends share that session. Once
the window is up, the Start button is pressed through XTest (unless the program was given --start,
which presses it itself), and the reader waits until the report
list holds the expected number of rows and the log box has as many lines as there are offline rows.
It prints each row as "row|name|status|time" and then each log line as "log|line", all in UTF-8
(the accessibility services started for the session may print to the same output), and ends
the program. Every wait has a limit; on a timeout it says what it last saw and exits with status 1.
"""

import ctypes
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.dont_write_bytecode = True  # run from the source tree too: no cache files beside the scripts
from accessible_tree import find_application, walk  # noqa: E402

TITLE = "Quorvel - Larkmere"
OFFLINE = "离线"


def fail(message):
    sys.exit("quorvel: window rows: " + message)


def first(app, predicate):
    for node in walk(app):
        try:
            if predicate(node):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def roles(app):
    seen = set()
    for node in walk(app):
        try:
            seen.add(node.get_role_name())
        except gi.repository.GLib.Error:
            continue
    return seen


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def text_of(node):
    if "Text" in node.get_interfaces():
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    return node.get_name() or ""


def read_rows(table_node):
    """The rows of a tree or table, each a list of cell texts; header cells are not rows."""
    if "Table" not in table_node.get_interfaces():
        fail("the report list offers no table interface")
    rows = []
    for row in range(Atspi.Table.get_n_rows(table_node)):
        cells = []
        for column in range(Atspi.Table.get_n_columns(table_node)):
            cell = Atspi.Table.get_accessible_at(table_node, row, column)
            cells.append(text_of(cell) if cell is not None else "")
        rows.append(cells)
    return rows


def click(x, y):
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the X display " + os.environ.get("DISPLAY", "(unset)"))
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 50)
    xtst.XTestFakeButtonEvent(display, 1, 0, 50)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


def wait_for(what, limit, probe, program):
    """Calls probe until it returns something true, the program ends or limit seconds pass."""
    deadline = time.monotonic() + limit
    while True:
        if program.poll() is not None:
            fail(f"the program ended with status {program.returncode} while waiting for {what}")
        try:
            value = probe()
        except gi.repository.GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"no {what} within {limit} s")
        time.sleep(0.1)


def viewable():
    # The accessible frame exists before the X window is mapped; a click before that is lost.
    info = subprocess.run(["xwininfo", "-name", TITLE], capture_output=True, text=True, check=False)
    return info.returncode == 0 and "Map State: IsViewable" in info.stdout


def main():
    arguments, program_arguments = sys.argv, []
    if "--" in arguments:
        cut = arguments.index("--")
        arguments, program_arguments = arguments[:cut], arguments[cut + 1 :]
    if len(arguments) not in (3, 4):
        fail("usage: read-window-rows.py <program> <rows expected> [timeout in seconds] [-- <program's arguments>]")
    expected = int(arguments[2])
    limit = float(arguments[3]) if len(arguments) == 4 else 60.0
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([arguments[1]] + program_arguments, env=environment)
    try:
        Atspi.init()
        app = wait_for("accessible application", limit, lambda: find_application(program.pid), program)
        button = wait_for(
            "Start button",
            limit,
            lambda: first(app, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and showing(n)),
            program,
        )
        wait_for("viewable window", limit, viewable, program)
        table = first(app, lambda n: n.get_role() in (Atspi.Role.TREE, Atspi.Role.TREE_TABLE, Atspi.Role.TABLE))
        if table is None:
            fail("the window has no report list; its roles: " + ", ".join(sorted(roles(app))))
        log = first(
            app,
            lambda n: n.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)
            and n.get_state_set().contains(Atspi.StateType.MULTI_LINE),
        )
        if log is None:
            fail("the window has no log box")
        if "--start" not in program_arguments:
            box = Atspi.Component.get_extents(button, Atspi.CoordType.SCREEN)
            click(box.x + box.width // 2, box.y + box.height // 2)

        def done():
            rows = [row for row in read_rows(table) if any(row)]
            lines = [line for line in text_of(log).splitlines() if line]
            # A row is added before its cells are written, and its log line follows the cells.
            filled = all(len(row) >= 3 and all(row[:3]) for row in rows)
            offline = sum(1 for row in rows if len(row) > 1 and row[1] == OFFLINE)
            if len(rows) == expected and filled and len(lines) >= offline:
                return rows, lines
            done.seen = (rows, lines)
            return None

        done.seen = ([], [])
        try:
            rows, lines = wait_for("complete poll", limit, done, program)
        except SystemExit:
            print(f"quorvel: window rows: last seen rows {done.seen[0]}, log {done.seen[1]}", file=sys.stderr)
            raise
        for row in rows:
            print("row|" + "|".join(row))
        for line in lines:
            print("log|" + line)
    finally:
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(timeout=20)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


if __name__ == "__main__":
    main()
