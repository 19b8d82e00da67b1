/*
 * Turns logind D-Bus signals into SystemEvents. The Listener, a QObject, connects PrepareForSleep
 * of the manager and Lock, Unlock and PropertiesChanged of the session that GetSessionByPID names,
 * and maps each signal to an Event passed to the registered handlers. LogindSystemEvents owns the
 * Listener through a shared_ptr, while each Subscription keeps only a weak_ptr, so ending a
 * subscription after the LogindSystemEvents is gone does nothing. Handlers sit in a map keyed by
 * rising ids, so they are called in the order they subscribed.
 */
#include "platform/system/LogindSystemEvents.hpp"

#include "platform/log/SystemLog.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QObject>
#include <QVariantMap>

#include <unistd.h>

#include <map>
#include <utility>

namespace platform::system {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

void logOnce(bool& logged, const std::string& message) {
    // exchange sets the flag and returns its old value, so only the first call per flag logs; each
    // call site keeps its own static flag.
    if (std::exchange(logged, true)) return;
    log::SystemLog::emit("org.quenly.app", "SystemEvents", log::LogType::info, message);
}

// This process's session object, when logind knows one.
QString sessionPath(QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface, "GetSessionByPID");
    call << static_cast<uint>(::getpid());
    // Waits at most 2000 ms; an error or a timeout gives an empty path, which the constructor
    // treats as no session.
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 2000);
    return reply.isValid() ? reply.value().path() : QString();
}

}  // namespace

class LogindSystemEvents::Listener final : public QObject {
    Q_OBJECT

public:
    explicit Listener(const std::optional<std::string>& busAddress) {
        if (busAddress) {
            static int nextConnection = 0;
            // A counter gives each connection to a custom bus its own name, so two Listeners never
            // share one by name.
            privateName_ = QStringLiteral("quenly-system-events-%1").arg(nextConnection++);
            bus_ = QDBusConnection::connectToBus(QString::fromStdString(*busAddress), privateName_);
        }
        // bus_ is the system bus unless a custom bus replaced it above.
        QDBusConnection& bus = bus_;
        if (!bus.isConnected()) {
            static bool logged = false;
            logOnce(logged, "No system bus: sleep, wake and session changes are not observed");
            return;
        }
        // Sleep and wake are connected before the session lookup, so they are observed even when
        // no session is found.
        bus.connect(service, managerPath, managerInterface, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
        const QString session = sessionPath(bus);
        if (session.isEmpty()) {
            static bool logged = false;
            logOnce(logged, "No login session: screen lock and session changes are not observed");
            return;
        }
        bus.connect(service, session, sessionInterface, "Lock", this, SLOT(lock()));
        bus.connect(service, session, sessionInterface, "Unlock", this, SLOT(unlock()));
        bus.connect(service, session, "org.freedesktop.DBus.Properties", "PropertiesChanged", this,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    }

    ~Listener() override {
        // Only a private connection is closed; the shared system bus stays open.
        if (!privateName_.isEmpty()) QDBusConnection::disconnectFromBus(privateName_);
    }

    std::uint64_t add(Handler handler) {
        handlers_.emplace(nextID_, std::move(handler));
        // Ids start at 0 and are never reused, so a stale Subscription cannot remove a newer
        // handler.
        return nextID_++;
    }
    void remove(std::uint64_t id) { handlers_.erase(id); }

private Q_SLOTS:
    // logind sends true just before sleeping and false after resuming.
    void prepareForSleep(bool start) { deliver(start ? Event::willSleep : Event::didWake); }
    void lock() { deliver(Event::screenLocked); }
    void unlock() { deliver(Event::screenUnlocked); }
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        const auto active = changed.find(QStringLiteral("Active"));
        // Ignores changes of other interfaces and changes that do not include Active.
        if (interface != sessionInterface || active == changed.end()) return;
        deliver(active->toBool() ? Event::sessionBecameActive : Event::sessionResignedActive);
    }

private:
    void deliver(Event event) {
        // A copy, so that a handler may subscribe or unsubscribe while being told.
        const auto handlers = handlers_;
        // Handlers removed by an earlier handler in the same delivery are skipped; handlers added
        // during it are first called on the next event.
        for (const auto& [id, handler] : handlers)
            if (handlers_.contains(id)) handler(event);
    }

    QDBusConnection bus_ = QDBusConnection::systemBus();
    QString privateName_;
    std::map<std::uint64_t, Handler> handlers_;
    std::uint64_t nextID_ = 0;
};

LogindSystemEvents::LogindSystemEvents(std::optional<std::string> busAddress)
    : listener_(std::make_shared<Listener>(busAddress)) {}

LogindSystemEvents::~LogindSystemEvents() = default;

runtime::Subscription LogindSystemEvents::observe(Handler handler) {
    const auto id = listener_->add(std::move(handler));
    // The weak_ptr lets the Subscription outlive the Listener without keeping it alive.
    return runtime::Subscription([weak = std::weak_ptr(listener_), id] {
        if (const auto listener = weak.lock()) listener->remove(id);
    });
}

}  // namespace platform::system

#include "LogindSystemEvents.moc"
