/*
 * Serves org.freedesktop.Notifications on the given connection from its own thread. It records
 * each Notify call under a mutex, so the test thread can read them through Notices. In silent mode
 * every call gets a delayed reply that is never sent.
 */
#include "notify/stand_in_notifications.h"

namespace quorvel::testing {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
}  // namespace

StandInNotifications::StandInNotifications(QDBusConnection bus, bool silent) : bus_(std::move(bus)), silent_(silent) {
    registered_ = bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) && bus_.registerService(kService);
    thread_.start();
    // Moving the object after the thread starts makes its exported slots run on thread_ rather
    // than on the test thread.
    moveToThread(&thread_);
}

StandInNotifications::~StandInNotifications() {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    thread_.quit();
    thread_.wait();
}

std::vector<StandInNotifications::Notice> StandInNotifications::Notices() const {
    const QMutexLocker lock(&mutex_);
    return notices_;
}

uint StandInNotifications::Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                                  const QString& body, const QStringList& actions, const QVariantMap& hints,
                                  int expireTimeout) {
    const QMutexLocker lock(&mutex_);
    Notice notice{appName, replacesId, icon, summary, body, actions, hints, expireTimeout, 0};
    if (silent_) {
        // Keeping the message with a delayed reply stops Qt from sending the return value below,
        // so the call stays open.
        setDelayedReply(true);
        unanswered_.push_back(message());
        notices_.push_back(notice);
        return 0;
    }
    // Ids count up from nextId_, so each answered notice gets a distinct id that later replaces_id
    // values can be matched against.
    notice.id = nextId_++;
    notices_.push_back(notice);
    return notice.id;
}

QStringList StandInNotifications::GetCapabilities() {
    return {QStringLiteral("body")};
}

}  // namespace quorvel::testing
