#pragma once

// Scripts reach the application on the session bus: the objects and
// methods of the scripting dictionary (Resources/ScriptingDictionary.xml,
// which is also what introspection answers). Each call is answered later,
// from a worker thread: an exchange with the service can take seconds (a
// scene load up to 20) and must not hold the main thread.

#include "TolvanAppModel/Scripting.hpp"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <string>

class QDBusArgument;

namespace tolvan {

// The rows of the two list reads, as they travel ("(ossxbxbd)", "(ossx)").
struct ScriptAppSourceRow {
    QDBusObjectPath path;
    QString bundleID;
    QString displayName;
    qint64 scriptVolume = 0;
    bool scriptMuted = false;
    qint64 scriptBoost = 0;
    bool scriptEngaged = false;
    double scriptLatencyMS = 0;
};
struct ScriptDeviceRow {
    QDBusObjectPath path;
    QString uid;
    QString name;
    qint64 scriptVolume = 0;
};
QDBusArgument& operator<<(QDBusArgument& argument, const ScriptAppSourceRow& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, ScriptAppSourceRow& row);
QDBusArgument& operator<<(QDBusArgument& argument, const ScriptDeviceRow& row);
const QDBusArgument& operator>>(const QDBusArgument& argument, ScriptDeviceRow& row);
// Makes the rows known to the bus's type system (once; any thread).
void registerScriptingTypes();

class ScriptingBus : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "com.quorvanetlabs.tolvan";
    static constexpr const char* rootPath = "/Scripting";
    static constexpr const char* errorName = "com.quorvanetlabs.tolvan.Error.Failed";

    explicit ScriptingBus(TolvanScripting scripting, QObject* parent = nullptr);
    ~ScriptingBus() override;

    // The application's: exchanges through the control socket, a scene load
    // followed by the client's reload; registered on the session bus (never
    // the system bus). None, logged, when the session bus refuses.
    static std::unique_ptr<ScriptingBus> startOnSessionBus();

    // Registers the objects and the service name on `connection`; false
    // (and nothing left registered) when either is refused.
    bool registerOn(QDBusConnection connection);
    // Waits for the calls in progress (tests, and the end of the application).
    void waitForCalls();

    // The dictionary, whole.
    static QString dictionary();
    // The object path of an application source or a device.
    static QString appSourcePath(const std::string& bundleID);
    static QString devicePath(const std::string& uid);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    TolvanScripting scripting_;
    QThreadPool workers_;
    std::optional<QDBusConnection> registeredOn_;
};

// One element of an object path for any identifier (rule in the dictionary),
// and back; none when `element` is not one this rule writes.
std::string escapeObjectPathElement(const std::string& identifier);
std::optional<std::string> unescapeObjectPathElement(const std::string& element);

} // namespace tolvan

Q_DECLARE_METATYPE(tolvan::ScriptAppSourceRow)
Q_DECLARE_METATYPE(tolvan::ScriptDeviceRow)
