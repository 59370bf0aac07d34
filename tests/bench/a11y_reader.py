#!/usr/bin/env python3
"""Reads the server list of poll_bench's window over AT-SPI, again and again, while its polls run.

Usage: a11y_reader.py <servers> <poll_bench> [poll_bench options...]

Runs inside a D-Bus session with an accessibility bus (dbus-run-session) on the X display in DISPLAY,
like a screen reader beside the program. It starts poll_bench itself on the xcb platform with Qt's
accessibility forced on, so both ends share that session, and adds --wait-for: poll_bench holds its
first poll until this reader has found the report list and read it once. From then on the reader
reads without pause until poll_bench ends: the row count, the newest row and one more row that walks
down the list, each row as its three cells (name, status, round-trip time). Like a screen reader it
also listens to the program's object, focus and window events, which makes Qt send them.
poll_bench's output passes through; the reader adds one line:
  reader: reads=<AT-SPI queries> rows=<rows read whole> rows_while_filling=<of those, rows read
  while a poll was adding rows> polls_seen=<polls it saw fill the list> polls_read=<of those, polls
  during which it read rows> wrong_rows=<rows that did not read as name, status, time>
  events=<events received>
It exits with poll_bench's status, or 1 if it read no whole row, read a wrong one or never found the
list. Every wait has a limit.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def scripts_folder():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


sys.dont_write_bytecode = True  # the bench runs from the source tree: no cache files beside the scripts
sys.path.insert(0, scripts_folder())
from accessible_tree import walk  # noqa: E402

LIST_NAME = "服务器状态"
STATUSES = ("在线", "离线")
TIME = re.compile(r"-?[0-9]+ ms")
FIND_LIMIT_S = 60.0
EVENTS = ("object:", "focus:", "window:")


def fail(message):
    sys.exit("a11y_reader: " + message)


def find_list(pid):
    """The report list of the application with this process id, or None while it is not there yet."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        for node in walk(app):
            if node.get_role() in (Atspi.Role.TREE, Atspi.Role.TREE_TABLE, Atspi.Role.TABLE) and (
                node.get_name() == LIST_NAME
            ):
                return node
    return None


class Reader:
    def __init__(self, table, servers):
        self.table = table
        self.servers = servers
        self.reads = 0
        self.rows = 0
        self.rows_while_filling = 0
        self.wrong_rows = 0
        self.cursor = 0
        self.last_count = 0
        self.cleared = True  # the list has lost rows since the last poll began, or none began yet
        self.polls_seen = 0
        self.polls_read = set()

    def cell_text(self, row, column):
        cell = Atspi.Table.get_accessible_at(self.table, row, column)
        self.reads += 1
        if cell is None:
            return ""
        self.reads += 1
        return cell.get_name() or ""

    def read_row(self, row, filling):
        cells = [self.cell_text(row, column) for column in range(3)]
        # A row is added whole, but the poll may clear the list between two of these reads.
        if not all(cells):
            return
        if cells[1] not in STATUSES or not TIME.fullmatch(cells[2]):
            self.wrong_rows += 1
            print(f"a11y_reader: row {row} reads {cells}", file=sys.stderr)
            return
        self.rows += 1
        if filling:
            self.rows_while_filling += 1
            self.polls_read.add(self.polls_seen)

    def row_count(self):
        self.reads += 1
        return Atspi.Table.get_n_rows(self.table)

    def step(self):
        count = self.row_count()
        # A poll clears the list and fills it again; the clear and the first rows may both fall
        # between two reads.
        if count < self.last_count:
            self.cleared = True
        if count > 0 and self.cleared:
            self.polls_seen += 1
            self.cleared = False
        self.last_count = count
        if count == 0:
            return
        filling = count < self.servers
        self.read_row(count - 1, filling)
        if self.cursor >= count:
            self.cursor = 0
        self.read_row(self.cursor, filling)
        self.cursor += 1


def await_list(bench):
    """The report list of poll_bench's window, once AT-SPI shows it."""
    deadline = time.monotonic() + FIND_LIMIT_S
    while True:
        if bench.poll() is not None:
            fail(f"poll_bench ended with status {bench.returncode} before its list could be read")
        try:
            table = find_list(bench.pid)
        except GLib.Error:
            table = None
        if table is not None:
            return table
        if time.monotonic() > deadline:
            fail(f"no report list named {LIST_NAME} over AT-SPI within {FIND_LIMIT_S:.0f} s")
        time.sleep(0.1)


def read_while_running(bench, reader, ready):
    """Reads until poll_bench ends; returns the number of events received."""
    events = 0

    def count_event(_event):
        nonlocal events
        events += 1

    listener = Atspi.EventListener.new(count_event)
    for kind in EVENTS:
        listener.register(kind)
    context = GLib.MainContext.default()
    reader.row_count()
    open(ready, "w").close()
    while bench.poll() is None:
        while context.pending():
            context.iteration(False)
        try:
            reader.step()
        except GLib.Error:
            # Rows vanish under the reader when a poll clears the list, and the list itself when
            # poll_bench ends: not a read.
            pass
    return events


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit():
        fail("usage: a11y_reader.py <servers> <poll_bench> [poll_bench options...]")
    servers = int(sys.argv[1])
    # Stopped from outside (scripts/bench ending during a run), it still ends poll_bench and removes
    # its scratch folder.
    signal.signal(signal.SIGTERM, lambda _signal, _frame: fail("stopped"))
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    with tempfile.TemporaryDirectory(prefix="a11y-reader.") as scratch:
        ready = os.path.join(scratch, "reading")
        bench = subprocess.Popen(sys.argv[2:] + ["--platform", "xcb", "--wait-for", ready], env=environment)
        try:
            Atspi.init()
            reader = Reader(await_list(bench), servers)
            events = read_while_running(bench, reader, ready)
        finally:
            # Only a failure here leaves it running; it has nothing to tidy away.
            if bench.poll() is None:
                bench.kill()
                bench.wait()
    print(
        f"reader: reads={reader.reads} rows={reader.rows} rows_while_filling={reader.rows_while_filling}"
        f" polls_seen={reader.polls_seen} polls_read={len(reader.polls_read)}"
        f" wrong_rows={reader.wrong_rows} events={events}",
        flush=True,
    )
    if reader.rows == 0:
        fail("read no whole row")
    if reader.wrong_rows:
        fail(f"{reader.wrong_rows} rows did not read as name, status and time")
    sys.exit(bench.returncode)


if __name__ == "__main__":
    main()
