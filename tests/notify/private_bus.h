#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quorvel::testing {

// A session bus of the test's own: a dbus-daemon listening in a temporary folder, with no services to
// start on demand, so that the desktop's real notification service is never reached.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool Started() const { return !address_.isEmpty(); }
    [[nodiscard]] const QString& Address() const { return address_; }
    // A new connection to this bus under a name of its own.
    [[nodiscard]] QDBusConnection Connect(const QString& name) const;

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

}  // namespace quorvel::testing
