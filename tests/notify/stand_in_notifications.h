#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <vector>

namespace quorvel::testing {

// org.freedesktop.Notifications as a desktop offers it, on a connection of the test's choosing. Each
// notice gets a fresh id, so that a replaces_id shows which reply it was taken from. A silent stand-in
// takes every call and never answers.
//
// It answers on a thread of its own, so that a caller that blocked the test's thread waiting for a
// reply would still be answered (or left unanswered) as a real service would.
class StandInNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;  // what the stand-in answered, 0 when it stayed silent
    };

    StandInNotifications(QDBusConnection bus, bool silent);
    ~StandInNotifications() override;

    [[nodiscard]] bool Registered() const { return registered_; }
    [[nodiscard]] std::vector<Notice> Notices() const;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();

private:
    QDBusConnection bus_;
    QThread thread_;
    bool silent_;
    bool registered_ = false;
    mutable QMutex mutex_;
    uint nextId_ = 41;
    std::vector<Notice> notices_;
    std::vector<QDBusMessage> unanswered_;
};

}  // namespace quorvel::testing
