"""The walk through an application's accessible tree (AT-SPI) that the window readers share: the
package's and the end-to-end tests' scripts/read-window-rows.py and the benchmarks' readers."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def walk(node, depth=0):
    """Every descendant of node, depth first; a widget tree of this size needs no bound beyond depth."""
    if node is None or depth > 40:
        return
    yield node
    for index in range(node.get_child_count()):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None
