#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "monitor/desktop_notifier.h"

namespace quorvel {

// Notices through the desktop's notification service (org.freedesktop.Notifications) on a D-Bus
// connection, each in place of the one before. Show may be called from any thread and never waits:
// the call is posted to the GUI thread, which sends it without waiting for the answer, so a missing or
// silent service holds up neither the poll nor the window. Create it on the GUI thread; it must outlive
// every thread that may still call Show.
class DBusDesktopNotifier final : public QObject, public DesktopNotifier {
public:
    // noteFailure: told why a notice could not be shown, once until one is shown again.
    explicit DBusDesktopNotifier(QDBusConnection bus,
                                 std::function<void(const std::string& why)> noteFailure = NoteOnStandardError);

    void Show(const std::string& summary, const std::string& body) override;

    static void NoteOnStandardError(const std::string& why);

private:
    void Send(const QString& summary, const QString& body);

    QDBusConnection bus_;
    std::function<void(const std::string&)> noteFailure_;
    // GUI thread only.
    uint shownId_ = 0;  // the service's id of the notice shown last, which the next one replaces
    bool failureNoted_ = false;
};

}  // namespace quorvel
