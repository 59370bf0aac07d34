/*
 * Drives DesktopNotifications against a StandInNotifications service registered on a PrivateBus,
 * so no desktop service is reached. Each test first starts the service when it needs one, then
 * builds the notifier on a second connection. It calls Show and pumps the Qt event loop with
 * RunUntil or RunFor, because replies and timeouts only arrive through that loop. The cases pin
 * how a notice is encoded, how replaces_id follows the last reply, how notices shown during a
 * pending call collapse to the latest, and that failures are reported once.
 */
#include "notify/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/gbk.h"
#include "notify/private_bus.h"
#include "notify/stand_in_notifications.h"

namespace quorvel {
namespace {

using testing::PrivateBus;
using testing::StandInNotifications;

// Runs the event loop until done() holds or the time is up; false when it never held.
bool RunUntil(const std::function<bool()>& done, int ms = 10000) {
    // Polls in 20 ms event-processing slices with a 1 ms sleep, so queued D-Bus replies and the
    // service thread both get time. The 10 s default bounds a condition that never holds.
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, for things that must not happen.
void RunFor(int ms) {
    // A condition that never holds turns RunUntil into a fixed wait of ms milliseconds; its false
    // result is ignored.
    RunUntil([] { return false; }, ms);
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a running dbus-daemon there is no bus address, so every test here is skipped
        // rather than failed.
        if (!bus_.Started()) {
            GTEST_SKIP() << "dbus-daemon could not be started";
        }
    }
    void TearDown() override {
        // The service goes first, while its connection is still open, so its destructor can
        // unregister. Only then are the named connections dropped.
        service_.reset();
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
    }

    QDBusConnection Connect() {
        // Qt keeps named bus connections per process. A counter that outlives each test gives
        // every Connect call a name no earlier connection used, e.g. notify-test-1, then
        // notify-test-2.
        static int count = 0;
        names_.push_back(QStringLiteral("notify-test-%1").arg(++count));
        return bus_.Connect(names_.back());
    }
    StandInNotifications& StartService(bool silent) {
        service_ = std::make_unique<StandInNotifications>(Connect(), silent);
        // Registration fails if the service name is already owned on the bus. The test goes on, so
        // such a failure shows here first.
        EXPECT_TRUE(service_->Registered());
        return *service_;
    }
    DesktopNotifications::Complaint Complaints() {
        // Collects each line the notifier reports, so tests can count complaints instead of
        // reading standard error.
        return [this](const std::string& line) { complaints_.push_back(line); };
    }
    std::size_t Received() const { return service_->Notices().size(); }

    PrivateBus bus_;
    std::vector<QString> names_;
    std::unique_ptr<StandInNotifications> service_;
    std::vector<std::string> complaints_;
};

TEST_F(DesktopNotificationsTest, ANoticeCarriesItsTextsAsUtf8UnderTheProgramsNameAndIcon) {
    StartService(false);
    DesktopNotifications notifications(Connect(), Complaints());
    // Texts go in as GBK and must arrive as UTF-8. The remaining fields expect normal urgency, the
    // server's default expiry of -1, and no actions.
    notifications.Show(Utf8ToGbk("2 台服务器离线"), Utf8ToGbk("数据库、web1"));
    ASSERT_TRUE(RunUntil([&] { return Received() == 1; }));

    const StandInNotifications::Notice notice = service_->Notices()[0];
    EXPECT_EQ(notice.appName, QStringLiteral("Quorvel"));
    EXPECT_EQ(notice.icon, QStringLiteral("quorvel"));
    EXPECT_EQ(notice.summary, QString::fromUtf8("2 台服务器离线"));
    EXPECT_EQ(notice.body, QString::fromUtf8("数据库、web1"));
    EXPECT_EQ(notice.replacesId, 0u);
    EXPECT_TRUE(notice.actions.isEmpty());
    EXPECT_EQ(notice.expireTimeout, -1);
    EXPECT_EQ(notice.hints.value(QStringLiteral("urgency")).toInt(), 1);
    EXPECT_EQ(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quorvel"));
    EXPECT_TRUE(complaints_.empty());
}

TEST_F(DesktopNotificationsTest, EachNoticeReplacesTheOneTheLastReplyNamed) {
    StartService(false);
    DesktopNotifications notifications(Connect(), Complaints());
    for (std::size_t n = 1; n <= 3; ++n) {
        notifications.Show("summary " + std::to_string(n), "body");
        ASSERT_TRUE(RunUntil([&] { return Received() == n; }));
        // Gives the id in the reply time to reach the notifier before the next Show, so that Show
        // can name it as replaces_id.
        RunFor(50);  // the reply on its way back
    }
    const auto notices = service_->Notices();
    EXPECT_EQ(notices[0].replacesId, 0u);
    EXPECT_EQ(notices[1].replacesId, notices[0].id);
    EXPECT_EQ(notices[2].replacesId, notices[1].id);
}

TEST_F(DesktopNotificationsTest, NoticesShownWhileOneIsOnItsWayLeaveTheLatestToFollowIt) {
    StartService(false);
    DesktopNotifications notifications(Connect(), Complaints());
    for (const char* summary : {"first", "second", "third", "latest"}) {
        notifications.Show(summary, "body");
    }
    // The first call goes out at once, and second and third are dropped while it is pending. Only
    // latest follows once the first reply is in, replacing the id that reply named.
    ASSERT_TRUE(RunUntil([&] { return Received() == 2; }));
    RunFor(200);
    const auto notices = service_->Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].summary, QStringLiteral("first"));
    EXPECT_EQ(notices[1].summary, QStringLiteral("latest"));
    EXPECT_EQ(notices[1].replacesId, notices[0].id);
}

// A call that waited for its reply would hold the GUI thread for the bus's call timeout (25 s) at
// the first notice; fifty of them must be done long before one such wait could end.
TEST_F(DesktopNotificationsTest, AServiceThatNeverAnswersDoesNotHoldTheCaller) {
    StartService(true);
    DesktopNotifications notifications(Connect(), Complaints());
    // This is half the 25 s call timeout, so a single blocking Show would already pass the bound.
    constexpr qint64 kBoundMs = 12500;
    QElapsedTimer clock;
    clock.start();
    int shown = 0;
    // A caller that blocks would take minutes for all fifty: it fails at the first that passes the bound.
    while (shown < 50 && clock.elapsed() < kBoundMs) {
        notifications.Show("summary " + std::to_string(shown++), "body");
    }
    EXPECT_LT(clock.elapsed(), kBoundMs) << "after " << shown << " notices";
    ASSERT_TRUE(RunUntil([&] { return Received() == 1; }));
    RunFor(200);
    // The silent service never answers, so the first call stays pending and none of the later 49
    // is sent.
    EXPECT_EQ(Received(), 1u) << "one call at a time";
    EXPECT_TRUE(complaints_.empty());
}

TEST_F(DesktopNotificationsTest, AnUnansweredCallTimesOutInTheBackgroundAndTheLatestNoticeFollows) {
    StartService(true);
    // The third argument sets a 300 ms call timeout. When the first call times out, latest is sent
    // with replaces_id 0, because no reply ever named an id. Its own timeout adds no second
    // complaint.
    DesktopNotifications notifications(Connect(), Complaints(), 300);
    notifications.Show("first", "body");
    notifications.Show("second", "body");
    notifications.Show("latest", "body");
    ASSERT_TRUE(RunUntil([&] { return Received() == 2; }));
    EXPECT_EQ(service_->Notices()[1].summary, QStringLiteral("latest"));
    EXPECT_EQ(service_->Notices()[1].replacesId, 0u);
    ASSERT_TRUE(RunUntil([&] { return complaints_.size() == 1; }));
    RunFor(600);  // the second call times out too
    EXPECT_EQ(complaints_.size(), 1u);
}

TEST_F(DesktopNotificationsTest, WithoutAServiceNothingIsShownAndOneLineIsWritten) {
    // No service is registered, so every call fails with ServiceUnknown. Three failures still give
    // a single complaint line, prefixed with the program's name.
    DesktopNotifications notifications(Connect(), Complaints());
    for (int n = 0; n < 3; ++n) {
        notifications.Show("summary", "body");
        RunFor(100);
    }
    ASSERT_EQ(complaints_.size(), 1u);
    EXPECT_EQ(complaints_[0].rfind("quorvel: ", 0), 0u) << complaints_[0];
    EXPECT_NE(complaints_[0].find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << complaints_[0];
}

TEST_F(DesktopNotificationsTest, WithoutASessionBusOneLineGoesToStandardError) {
    const QString name = QStringLiteral("notify-test-no-bus");
    names_.push_back(name);
    // An address with no socket behind it gives a connection that is not connected. With no
    // Complaint callback, the notifier writes its one line to standard error, captured here across
    // two Show calls.
    const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    ASSERT_FALSE(nowhere.isConnected());
    DesktopNotifications notifications(nowhere);
    ::testing::internal::CaptureStderr();
    notifications.Show("summary", "body");
    RunFor(100);
    notifications.Show("summary", "body");
    RunFor(100);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("quorvel: ", 0), 0u) << text;
}

}  // namespace
}  // namespace quorvel
