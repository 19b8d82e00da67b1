/*
 * Tests LogindSystemEvents, which connects to a given bus address, follows logind signals and
 * reports them to observers as Events. Each test starts its own dbus-daemon in a temporary folder.
 * On a second connection it claims the logind service name and can serve GetSessionByPID from a
 * virtual object, which tells the events object which session path to follow. The test then emits
 * signals and pumps the Qt event loop until the events arrive. Without a session, manager signals
 * still map. Without a bus, nothing arrives and a single log line is written, however many
 * instances fail.
 */
#include "platform/system/LogindSystemEvents.hpp"

#include "platform/log/SystemLog.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using platform::system::LogindSystemEvents;
using platform::system::SystemEvents;
using Event = SystemEvents::Event;

namespace {

const QString service = "org.freedesktop.login1";
const QString managerPath = "/org/freedesktop/login1";
// The one session the fake manager hands out; session signals on any other path are ignored.
const QString sessionPath = "/org/freedesktop/login1/session/_32";

// logind's manager as far as the application asks it: the session of a process.
class FakeManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Whatever the process, GetSessionByPID is answered with sessionPath; returns false for any
    // other member.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "GetSessionByPID") return false;
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
        return true;
    }
};

// A private bus standing in for the system bus, on which the test plays logind. The manager
// answers on a thread of its own, since the application's call blocks the main thread.
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        // Runs the daemon in the foreground, printing its address on standard output and listening
        // on a socket in the temporary folder.
        daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                                 "--address=" + address_});
        // Waits for the printed address; if it never comes, started_ stays false and start fails.
        started_ = daemon_->waitForLine("unix:").has_value();
        // A separately named connection, so the fake logind and the code under test are distinct
        // bus clients.
        logind_ = QDBusConnection::connectToBus(QString::fromStdString(address_), "fake-logind");
        managerThread_.start();
        manager_.moveToThread(&managerThread_);
    }
    ~PrivateSystemBus() {
        // Unregisters and disconnects first so the bus stops routing calls to the manager, then
        // quits and joins its thread.
        logind_.unregisterObject(managerPath);
        QDBusConnection::disconnectFromBus("fake-logind");
        managerThread_.quit();
        managerThread_.wait();
    }

    const std::string& address() const { return address_; }

    // Without a session, no manager object is registered and GetSessionByPID gets no answer.
    bool start(bool withSession) {
        return started_ && logind_.isConnected() && logind_.registerService(service) &&
               (!withSession || logind_.registerVirtualObject(managerPath, &manager_));
    }

    void emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(arguments);
        logind_.send(signal);
    }

private:
    testsupport::TemporaryFolder folder_;
    // Uses folder_, which is declared earlier and so already exists.
    std::string address_ = "unix:path=" + (folder_ / "system_bus").string();
    std::optional<testsupport::ChildProcess> daemon_;
    bool started_ = false;
    // An empty placeholder until the constructor connects it to the private bus.
    QDBusConnection logind_{QString()};
    QThread managerThread_;
    FakeManager manager_;
};

// QCoreApplication keeps references to argc and argv, so both are members declared before it and
// live as long as it does.
struct Application {
    int argc = 1;
    char name[16] = "dbus_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
};

// Runs the event loop until `count` events arrived or five seconds passed.
bool waitForEvents(const std::vector<Event>& events, std::size_t count) {
    QElapsedTimer timer;
    timer.start();
    while (events.size() < count && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return events.size() >= count;
}

}  // namespace

TEST(LogindSystemEventsTest, SleepLockAndSessionSignalsBecomeEvents) {
    PrivateSystemBus bus;
    Application app;
    ASSERT_TRUE(bus.start(true)) << "dbus-daemon did not start";
    LogindSystemEvents events(bus.address());
    std::vector<Event> received;
    // The subscription is held for the whole test so events keep arriving.
    const auto subscription = events.observe([&](Event event) { received.push_back(event); });

    const QString manager = "org.freedesktop.login1.Manager";
    const QString session = "org.freedesktop.login1.Session";
    const QString properties = "org.freedesktop.DBus.Properties";
    // Expected mapping: PrepareForSleep true is willSleep and false is didWake; Lock and Unlock
    // are the screen events; Active false and true are the session resigning and becoming active.
    bus.emitSignal(managerPath, manager, "PrepareForSleep", {true});
    bus.emitSignal(managerPath, manager, "PrepareForSleep", {false});
    bus.emitSignal(sessionPath, session, "Lock", {});
    bus.emitSignal(sessionPath, session, "Unlock", {});
    bus.emitSignal(sessionPath, properties, "PropertiesChanged",
                   {session, QVariantMap{{"Active", false}}, QStringList{}});
    // Other properties, and the property of another session, say nothing.
    bus.emitSignal(sessionPath, properties, "PropertiesChanged",
                   {session, QVariantMap{{"IdleHint", true}}, QStringList{}});
    bus.emitSignal("/org/freedesktop/login1/session/_33", session, "Lock", {});
    bus.emitSignal(sessionPath, properties, "PropertiesChanged", {session, QVariantMap{{"Active", true}}, QStringList{}});

    ASSERT_TRUE(waitForEvents(received, 6));
    // Processing events once more after the sixth event lets any wrongly mapped extra event show
    // up in the comparison.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(received, (std::vector<Event>{Event::willSleep, Event::didWake, Event::screenLocked, Event::screenUnlocked,
                                            Event::sessionResignedActive, Event::sessionBecameActive}));
}

TEST(LogindSystemEventsTest, WithoutASessionSleepAndWakeStillArrive) {
    PrivateSystemBus bus;
    Application app;
    // No manager object, so the session lookup gets no answer, yet sleep and wake must still come
    // through.
    ASSERT_TRUE(bus.start(false));
    LogindSystemEvents events(bus.address());
    std::vector<Event> received;
    const auto subscription = events.observe([&](Event event) { received.push_back(event); });
    bus.emitSignal(managerPath, "org.freedesktop.login1.Manager", "PrepareForSleep", {true});
    ASSERT_TRUE(waitForEvents(received, 1));
    EXPECT_EQ(received, std::vector<Event>{Event::willSleep});
}

TEST(LogindSystemEventsTest, WithoutASystemBusNothingArrivesAndThatIsLoggedOnce) {
    std::vector<std::string> lines;
    // Collects log messages so the test can count them.
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) { lines.push_back(entry.message); });
    {
        Application app;
        LogindSystemEvents first("unix:path=/nonexistent/quenly-test-bus");
        // Two instances fail on the same missing bus, yet only one log line is expected.
        LogindSystemEvents second("unix:path=/nonexistent/quenly-test-bus");
        // Any event at all fails the test.
        const auto subscription = first.observe([](Event) { FAIL(); });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    // The capture is removed while lines is still alive.
    platform::log::SystemLog::setCapture({});
    EXPECT_EQ(lines, std::vector<std::string>{"No system bus: sleep, wake and session changes are not observed"});
}
