/*
 * Runs a private dbus-daemon for the tests. The constructor writes a session-bus config into a
 * temporary folder, launches the daemon in the foreground and reads the address it prints;
 * Started() reports an empty address_ as failure. Connect opens named connections to that address,
 * and the destructor kills the daemon.
 */
#include "notify/private_bus.h"

#include <sys/prctl.h>

#include <QFile>
#include <csignal>

namespace quorvel::testing {

PrivateBus::PrivateBus() {
    const QString config = folder_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    // Any failure before the address is read leaves address_ empty, so the fixture skips instead
    // of connecting nowhere.
    if (!folder_.isValid() || !file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                       // The session bus's own policy; without a rule that allows receiving, no reply reaches anyone.
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                       "</busconfig>\n")
            .arg(folder_.path())
            .toUtf8());
    file.close();
    // The bus goes with the test program, even when a failing test kills it.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // --nofork keeps the daemon as this QProcess's own child, so kill() reaches it.
    // --print-address writes the bus address as the first line of its output.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(10000)) {
        return;
    }
    // Waits in 10 s steps until a whole line is buffered. If no data arrives within a wait, the
    // loop ends and the address read below may be empty.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
}

QDBusConnection PrivateBus::Connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
}

}  // namespace quorvel::testing
