/*
 * Sends notices over D-Bus as one asynchronous Notify call at a time. Show converts the GBK texts,
 * then either calls Send or, while callOutstanding_ is set, overwrites waiting_. Answered clears
 * the flag, keeps the returned id in shownId_ so the next notice replaces this one, and sends
 * whatever waits. Complain passes only its first message to the complaint callback.
 */
#include "notify/desktop_notifications.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "common/gbk.h"

namespace quorvel {
namespace {

void StandardErrorLine(const std::string& line) {
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

QString FromGbk(const std::string& gbk) {
    return QString::fromStdString(GbkToUtf8(gbk));
}

}  // namespace

// An empty complaint falls back to writing a line on standard error.
DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, Complaint complain, int callTimeoutMs,
                                           QObject* parent)
    : QObject(parent),
      bus_(bus),
      complain_(complain ? std::move(complain) : Complaint(StandardErrorLine)),
      callTimeoutMs_(callTimeoutMs) {}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Show(const std::string& summaryGbk, const std::string& bodyGbk) {
    // Names cross the bus as UTF-8, which QString gives it.
    QString summary = FromGbk(summaryGbk);
    QString body = FromGbk(bodyGbk);
    if (callOutstanding_) {
        // emplace on an engaged optional replaces its pair, so only the latest notice waits.
        waiting_.emplace(std::move(summary), std::move(body));
        return;
    }
    Send(summary, body);
}

void DesktopNotifications::Send(const QString& summary, const QString& body) {
    // Without a connection nothing is sent and callOutstanding_ stays unset, so each later notice
    // tries again while Complain keeps the report to one.
    if (!bus_.isConnected()) {
        Complain(bus_.lastError().isValid() ? bus_.lastError().message() : QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1))},
        // Lets the desktop file the notice under the program's menu entry and its settings.
        {QStringLiteral("desktop-entry"), QStringLiteral("quorvel")},
    };
    // Notify's arguments, in order: application name, the id to replace (0 at first, for a new
    // notice), icon, summary, body, no actions, hints, and -1 for the server's default expiry.
    call << QStringLiteral("Quorvel") << shownId_ << QString::fromLatin1(kIconName) << summary << body << QStringList()
         << hints << -1;
    callOutstanding_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifications::Answered);
}

void DesktopNotifications::Answered(QDBusPendingCallWatcher* call) {
    // deleteLater rather than delete, because the watcher is the sender of the signal being
    // handled.
    call->deleteLater();
    callOutstanding_ = false;
    const QDBusPendingReply<quint32> reply = *call;
    if (reply.isError()) {
        Complain(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    } else {
        shownId_ = reply.value();
    }
    // The waiting notice goes out only after the flag is cleared, which keeps at most one call
    // outstanding.
    if (waiting_) {
        auto [summary, body] = std::move(*waiting_);
        waiting_.reset();
        Send(summary, body);
    }
}

void DesktopNotifications::Complain(const QString& why) {
    if (complained_) {
        return;
    }
    complained_ = true;
    complain_("quorvel: desktop notifications cannot be shown: " + why.toStdString());
}

}  // namespace quorvel
