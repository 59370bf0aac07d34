#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "notify/notifier.h"

class QDBusPendingCallWatcher;

namespace quorvel {

// Notices through the desktop's notification service (org.freedesktop.Notifications on the session
// bus), each replacing the one before.
//
// Nothing here waits for the bus: Notify is called asynchronously and its reply (the id the next
// notice replaces) arrives through the event loop. At most one call is outstanding. A notice shown
// while one is on its way waits for that reply, and a newer one takes its place: the user only ever
// sees the latest, so a service that answers slowly, or not at all until the call times out, gets one
// call at a time and never a pile. Without a service, or on an error reply, nothing is shown and the
// first failure is reported once on standard error.
class DesktopNotifications final : public QObject, public Notifier {
    Q_OBJECT

public:
    using Complaint = std::function<void(const std::string& line)>;

    // callTimeoutMs -1 is the bus library's default (25 s).
    explicit DesktopNotifications(const QDBusConnection& bus = QDBusConnection::sessionBus(), Complaint complain = {},
                                  int callTimeoutMs = -1, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    void Show(const std::string& summaryGbk, const std::string& bodyGbk) override;

    // The icon named in every notice: the one the package installs.
    static constexpr const char* kIconName = "quorvel";

private:
    void Send(const QString& summary, const QString& body);
    void Answered(QDBusPendingCallWatcher* call);
    void Complain(const QString& why);

    QDBusConnection bus_;
    Complaint complain_;
    int callTimeoutMs_;
    quint32 shownId_ = 0;
    bool callOutstanding_ = false;
    std::optional<std::pair<QString, QString>> waiting_;
    bool complained_ = false;
};

}  // namespace quorvel
