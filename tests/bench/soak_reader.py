#!/usr/bin/env python3
"""Reads the running program's window over AT-SPI without pause, as a screen reader beside it would,
until it is stopped (SIGTERM): the offline log's length and newest line through its text interface, and
the report list's row count and newest row. Like a screen reader it also listens to the program's
object, focus and window events, which makes Qt send them (one insert event per log line).

Usage: soak_reader.py <pid> <ready file>
Runs in the D-Bus session of the program, which started with Qt's accessibility forced on. Creates the
ready file once it has found both controls; at the end prints one line:
  reader: reads=<AT-SPI queries> log_chars=<last length read> events=<events received>
"""

import os
import signal
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

LOG_NAME = "离线日志"
LIST_NAME = "服务器状态"
EVENTS = ("object:", "focus:", "window:")


def scripts_folder():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


sys.dont_write_bytecode = True  # the bench runs from the source tree: no cache files beside the scripts
sys.path.insert(0, scripts_folder())
from accessible_tree import find_application, walk  # noqa: E402


def find_controls(pid):
    app = find_application(pid)
    if app is None:
        return None, None
    log = table = None
    for node in walk(app):
        try:
            if node.get_name() == LOG_NAME and "Text" in node.get_interfaces():
                log = node
            elif node.get_name() == LIST_NAME and "Table" in node.get_interfaces():
                table = node
        except GLib.Error:
            continue
    return log, table


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        sys.exit("usage: soak_reader.py <pid> <ready file>")
    pid, ready = int(sys.argv[1]), sys.argv[2]
    stopped = False

    def stop(_signal, _frame):
        nonlocal stopped
        stopped = True

    signal.signal(signal.SIGTERM, stop)
    warnings.simplefilter("ignore", DeprecationWarning)
    Atspi.init()
    deadline = time.monotonic() + 60
    log = table = None
    while (log is None or table is None) and time.monotonic() < deadline:
        log, table = find_controls(pid)
        time.sleep(0.2)
    if log is None or table is None:
        sys.exit("soak_reader: the log box or the list was not found")

    events = 0

    def count_event(_event):
        nonlocal events
        events += 1

    listener = Atspi.EventListener.new(count_event)
    for kind in EVENTS:
        listener.register(kind)
    open(ready, "w").close()
    context = GLib.MainContext.default()
    reads = 0
    chars = 0
    while not stopped:
        while context.pending():
            context.iteration(False)
        try:
            chars = Atspi.Text.get_character_count(log)
            # Qt's bridge answers the older of the two line queries only.
            Atspi.Text.get_text_at_offset(log, max(0, chars - 2), Atspi.TextBoundaryType.LINE_START)
            rows = Atspi.Table.get_n_rows(table)
            if rows > 0:
                Atspi.Table.get_accessible_at(table, rows - 1, 0)
            reads += 4
        except GLib.Error:
            pass
    print(f"reader: reads={reads} log_chars={chars} events={events}", flush=True)


if __name__ == "__main__":
    main()
