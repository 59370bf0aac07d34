/*
 * Sends desktop notices as asynchronous Notify calls on the given D-Bus connection. Show converts
 * the texts on the caller's thread and queues Send onto this object's thread, which makes the call
 * and handles the reply there. Each reply's id is kept so that the next notice replaces the
 * current one. A run of failures reaches noteFailure_ only once, until a notice succeeds again.
 */
#include "ui/desktop_notices.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

#include "ui/qt_text.h"

namespace quorvel {

DBusDesktopNotifier::DBusDesktopNotifier(QDBusConnection bus, std::function<void(const std::string&)> noteFailure)
    : bus_(std::move(bus)), noteFailure_(std::move(noteFailure)) {}

void DBusDesktopNotifier::NoteOnStandardError(const std::string& why) {
    std::fprintf(stderr, "quorvel: desktop notices cannot be shown: %s\n", why.c_str());
}

void DBusDesktopNotifier::Show(const std::string& summary, const std::string& body) {
    // Converted here, on the caller's thread: the GUI thread gets only the hand-over.
    QMetaObject::invokeMethod(
        this, [this, summary = ToQString(summary), body = ToDisplayLines(body)] { Send(summary, body); },
        Qt::QueuedConnection);
}

void DBusDesktopNotifier::Send(const QString& summary, const QString& body) {
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quorvel")}};
    // -1 lets the notification server choose how long the notice stays up.
    const int serverDefaultTimeout = -1;
    // Notify's arguments in order: application name, id to replace (0 for a new notice), icon,
    // summary, body, no actions, hints, timeout.
    notify << QStringLiteral("Quorvel") << shownId_ << QStringLiteral("quorvel") << summary << body << QStringList()
           << hints << serverDefaultTimeout;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        // deleteLater rather than delete, because the watcher is still emitting finished while
        // this runs.
        finished->deleteLater();
        if (reply.isError()) {
            if (!failureNoted_) {
                failureNoted_ = true;
                noteFailure_(reply.error().message().toStdString());
            }
            return;
        }
        shownId_ = reply.value();
        failureNoted_ = false;  // should the service go away again, that is news worth a line
    });
}

}  // namespace quorvel
