#include "ui/desktop_notices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <vector>

#include "common/gbk.h"

namespace quorvel {
namespace {

// A session bus of the test's own, so that no desktop's real service sees the notices and none is
// started on demand: the bus knows no services to start.
class PrivateBus {
public:
    PrivateBus() {
        const QString config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:dir=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(folder_.path())
                       .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (daemon_.waitForReadyRead(10000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        for (const QString& name : connections_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] bool Up() const { return !address_.isEmpty(); }

    QDBusConnection Connect(const QString& name) {
        connections_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> connections_;
};

// The desktop's notification service as far as Notify goes: it records each call and, if it answers,
// gives each notice a new id.
class StandInService final : public QDBusVirtualObject {
public:
    struct Call {
        QString application;
        uint replacesId = 0;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    bool answers = true;
    uint lastId = 40;
    std::vector<Call> calls;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        if (message.member() != QStringLiteral("Notify") || arguments.size() != 8) {
            return false;
        }
        calls.push_back({arguments[0].toString(), arguments[1].toUInt(), arguments[3].toString(),
                         arguments[4].toString(), qdbus_cast<QVariantMap>(arguments[6])});
        if (answers) {
            connection.send(message.createReply(QVariant::fromValue(++lastId)));
        }
        return true;
    }
};

class DesktopNoticesTest : public testing::Test {
protected:
    void SetUp() override {
        if (!bus_.Up()) {
            GTEST_SKIP() << "no dbus-daemon to start a private bus with";
        }
    }

    void OfferService() {
        service_ = bus_.Connect(QStringLiteral("stand-in"));
        ASSERT_TRUE(service_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn_));
        ASSERT_TRUE(service_.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    // Show as a poll worker calls it; then the GUI thread takes the hand-over, so the call is sent.
    void ShowFromWorker(const char* summaryUtf8, const char* bodyUtf8) {
        std::thread([&] { notifier_.Show(Utf8ToGbk(summaryUtf8), Utf8ToGbk(bodyUtf8)); }).join();
        QCoreApplication::sendPostedEvents(&notifier_);
    }

    // True once every call sent has had its answer, or its error, handled.
    bool Settled() { return notifier_.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }

    PrivateBus bus_;
    StandInService standIn_;
    QDBusConnection service_{QString()};
    std::vector<std::string> failures_;
    DBusDesktopNotifier notifier_{bus_.Connect(QStringLiteral("program")),
                                  [this](const std::string& why) { failures_.push_back(why); }};
};

TEST_F(DesktopNoticesTest, EachNoticeReplacesTheOneBeforeAndNamesArriveAsUnicode) {
    OfferService();
    ShowFromWorker("1 台服务器离线", "离线：网关");
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn_.calls.size() == 1 && Settled(); }));
    ShowFromWorker("1 台服务器恢复", "恢复：网关（无应答 1分）");
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn_.calls.size() == 2 && Settled(); }));
    ShowFromWorker("1 台服务器离线", "离线：网关");
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn_.calls.size() == 3; }));

    EXPECT_EQ(standIn_.calls[0].replacesId, 0u);
    EXPECT_EQ(standIn_.calls[1].replacesId, 41u);
    EXPECT_EQ(standIn_.calls[2].replacesId, 42u);
    EXPECT_EQ(standIn_.calls[0].application, QStringLiteral("Quorvel"));
    EXPECT_EQ(standIn_.calls[0].summary, QStringLiteral("1 台服务器离线"));
    EXPECT_EQ(standIn_.calls[1].body, QStringLiteral("恢复：网关（无应答 1分）"));
    EXPECT_EQ(standIn_.calls[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quorvel"));
    EXPECT_TRUE(failures_.empty());
}

// A service that never answers holds up neither the caller nor the GUI thread: every notice is sent
// while the earlier ones still wait for their answers.
TEST_F(DesktopNoticesTest, ASilentServiceHoldsUpNobody) {
    standIn_.answers = false;
    OfferService();
    for (int i = 0; i < 3; ++i) {
        ShowFromWorker("1 台服务器离线", "离线：a");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn_.calls.size() == 3; }, 5000));
    QTest::qWait(50);                             // whatever has come back by now is handled
    EXPECT_FALSE(Settled());                      // all three still wait for their answers
    EXPECT_EQ(standIn_.calls[2].replacesId, 0u);  // nothing answered, so nothing to replace
    EXPECT_TRUE(failures_.empty());               // not yet: the answers are only late
}

TEST_F(DesktopNoticesTest, NoServiceIsNotedOnceUntilANoticeIsShown) {
    ShowFromWorker("1 台服务器离线", "离线：a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failures_.empty() && Settled(); }));
    ShowFromWorker("2 台服务器离线", "离线：a、b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(); }));
    EXPECT_EQ(failures_.size(), 1u);

    OfferService();
    ShowFromWorker("2 台服务器离线", "离线：a、b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn_.calls.size() == 1 && Settled(); }));
    service_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    ShowFromWorker("3 台服务器离线", "离线：a、b、c");
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures_.size() == 2 && Settled(); }));
}

}  // namespace
}  // namespace quorvel
