#pragma once

namespace quorvel {

// Lets the desktop's clipboard manager take a copy of what the user copied from this program, so that
// it can still be pasted after the process has ended. Qt does this only when QApplication is
// destroyed, which never happens here: the process ends through _Exit with poll workers still running.
// Does nothing unless the program owns the X11 CLIPBOARD selection and a clipboard manager is running.
// Call on the GUI thread: while it waits for the manager, for a few seconds at most, Qt's event loop
// answers the manager's requests for the data.
void HandClipboardToManager();

}  // namespace quorvel
