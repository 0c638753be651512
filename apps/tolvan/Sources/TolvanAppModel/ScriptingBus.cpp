#include "TolvanAppModel/ScriptingBus.hpp"

#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "Platform/Syslog/Syslog.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>

#include <mutex>

// The dictionary is compiled into the model library; a static library's
// resources must be initialised by name, outside any namespace.
static void initialiseScriptingResources() { Q_INIT_RESOURCE(scripting); }

namespace tolvan {

namespace {

constexpr const char* scriptingInterface = "com.quorvanetlabs.tolvan.Scripting";
constexpr const char* appSourceInterface = "com.quorvanetlabs.tolvan.AppSource";
constexpr const char* deviceInterface = "com.quorvanetlabs.tolvan.Device";
constexpr const char* appSourcesFolder = "/Scripting/AppSources/";
constexpr const char* devicesFolder = "/Scripting/Devices/";

bool isPathCharacter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What an object path names.
struct Target {
    enum class Kind { none, application, appSource, device } kind = Kind::none;
    std::string identifier;
};

Target targetOf(const QString& path)
{
    if (path == ScriptingBus::rootPath) return {Target::Kind::application, {}};
    for (const auto& [folder, kind] :
        {std::pair{appSourcesFolder, Target::Kind::appSource}, std::pair{devicesFolder, Target::Kind::device}}) {
        const QString prefix = QString::fromLatin1(folder);
        if (!path.startsWith(prefix)) continue;
        const QString element = path.mid(prefix.size());
        if (element.isEmpty() || element.contains('/')) return {};
        if (auto identifier = unescapeObjectPathElement(element.toStdString())) return {kind, *identifier};
        return {};
    }
    return {};
}

ScriptValue scriptValueOfPath(const QString& path)
{
    const auto target = targetOf(path);
    switch (target.kind) {
    case Target::Kind::appSource: return ScriptAppSourceReference{target.identifier};
    case Target::Kind::device: return ScriptDeviceReference{target.identifier};
    default: return ScriptOtherValue{};
    }
}

const char* interfaceOf(Target::Kind kind)
{
    switch (kind) {
    case Target::Kind::application: return scriptingInterface;
    case Target::Kind::appSource: return appSourceInterface;
    case Target::Kind::device: return deviceInterface;
    case Target::Kind::none: break;
    }
    return nullptr;
}

QDBusMessage outcomeReply(const QDBusMessage& call, const ScriptOutcome& outcome, bool withResult)
{
    if (outcome.error) return call.createErrorReply(ScriptingBus::errorName, QString::fromStdString(*outcome.error));
    return withResult ? call.createReply(QVariant(outcome.value)) : call.createReply();
}

QDBusMessage invalidArguments(const QDBusMessage& call)
{
    return call.createErrorReply(QDBusError::InvalidArgs,
        QStringLiteral("%1 does not take the arguments \"%2\"").arg(call.member(), call.signature()));
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const ScriptAppSourceRow& row)
{
    argument.beginStructure();
    argument << row.path << row.bundleID << row.displayName << row.scriptVolume << row.scriptMuted << row.scriptBoost
             << row.scriptEngaged << row.scriptLatencyMS;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ScriptAppSourceRow& row)
{
    argument.beginStructure();
    argument >> row.path >> row.bundleID >> row.displayName >> row.scriptVolume >> row.scriptMuted >> row.scriptBoost
        >> row.scriptEngaged >> row.scriptLatencyMS;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ScriptDeviceRow& row)
{
    argument.beginStructure();
    argument << row.path << row.uid << row.name << row.scriptVolume;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ScriptDeviceRow& row)
{
    argument.beginStructure();
    argument >> row.path >> row.uid >> row.name >> row.scriptVolume;
    argument.endStructure();
    return argument;
}

void registerScriptingTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<ScriptAppSourceRow>();
        qDBusRegisterMetaType<QList<ScriptAppSourceRow>>();
        qDBusRegisterMetaType<ScriptDeviceRow>();
        qDBusRegisterMetaType<QList<ScriptDeviceRow>>();
    });
}

std::string escapeObjectPathElement(const std::string& identifier)
{
    if (identifier.empty()) return "_";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : identifier) {
        if (isPathCharacter(c)) {
            out += static_cast<char>(c);
        } else {
            out += '_';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> unescapeObjectPathElement(const std::string& element)
{
    if (element == "_") return std::string();
    std::string out;
    for (std::size_t i = 0; i < element.size(); ++i) {
        const unsigned char c = element[i];
        if (isPathCharacter(c)) {
            out += static_cast<char>(c);
            continue;
        }
        if (c != '_' || i + 2 >= element.size()) return std::nullopt;
        const int high = hexValue(element[i + 1]);
        const int low = hexValue(element[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const unsigned char decoded = static_cast<unsigned char>(high * 16 + low);
        // One spelling per identifier: a byte that may stand as itself
        // must not come escaped.
        if (isPathCharacter(decoded)) return std::nullopt;
        out += static_cast<char>(decoded);
        i += 2;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

QString ScriptingBus::appSourcePath(const std::string& bundleID)
{
    return QString::fromLatin1(appSourcesFolder) + QString::fromStdString(escapeObjectPathElement(bundleID));
}

QString ScriptingBus::devicePath(const std::string& uid)
{
    return QString::fromLatin1(devicesFolder) + QString::fromStdString(escapeObjectPathElement(uid));
}

QString ScriptingBus::dictionary()
{
    initialiseScriptingResources();
    QFile file(QStringLiteral(":/tolvan/ScriptingDictionary.xml"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

ScriptingBus::ScriptingBus(TolvanScripting scripting, QObject* parent)
    : QDBusVirtualObject(parent), scripting_(std::move(scripting))
{
    registerScriptingTypes();
    // A few slow exchanges at once are fine; many would only queue at the service.
    workers_.setMaxThreadCount(4);
}

ScriptingBus::~ScriptingBus()
{
    if (registeredOn_) {
        registeredOn_->unregisterObject(rootPath, QDBusConnection::UnregisterTree);
        registeredOn_->unregisterService(serviceName);
    }
    workers_.waitForDone();
}

std::unique_ptr<ScriptingBus> ScriptingBus::startOnSessionBus()
{
    auto reloadClient = [] {
        postToMain([] {
            if (QPointer<TolvanClient> client = AppShared::client) client->syncLocalConfigSoon();
        });
    };
    auto bus = std::make_unique<ScriptingBus>(TolvanScripting(&TolvanChannel::send, reloadClient));
    if (!bus->registerOn(QDBusConnection::sessionBus())) {
        platform::syslog::log("Tolvan: scripting is unavailable: the session bus refused " + std::string(serviceName));
        return nullptr;
    }
    return bus;
}

bool ScriptingBus::registerOn(QDBusConnection connection)
{
    if (!connection.isConnected()) return false;
    if (!connection.registerVirtualObject(rootPath, this, QDBusConnection::SubPath)) return false;
    if (!connection.registerService(serviceName)) {
        connection.unregisterObject(rootPath, QDBusConnection::UnregisterTree);
        return false;
    }
    registeredOn_ = connection;
    return true;
}

void ScriptingBus::waitForCalls() { workers_.waitForDone(); }

QString ScriptingBus::introspect(const QString& path) const
{
    const char* name = interfaceOf(targetOf(path).kind);
    if (name == nullptr) return {};
    const QString whole = dictionary();
    const QString start = QStringLiteral("<interface name=\"%1\">").arg(QLatin1String(name));
    const int from = whole.indexOf(start);
    const int to = whole.indexOf(QStringLiteral("</interface>"), from);
    if (from < 0 || to < 0) return {};
    return "  " + whole.mid(from, to + int(qstrlen("</interface>")) - from) + '\n';
}

bool ScriptingBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const auto target = targetOf(message.path());
    const char* expectedInterface = interfaceOf(target.kind);
    QDBusConnection bus(connection);
    if (expectedInterface == nullptr) {
        bus.send(message.createErrorReply(QDBusError::UnknownObject, "No such object: " + message.path()));
        return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") && message.member() == "Introspect") {
        bus.send(message.createReply(QStringLiteral(
            "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
            + introspect(message.path())
            + QStringLiteral("  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
                             "    <method name=\"Introspect\"><arg name=\"xml\" type=\"s\" direction=\"out\"/></method>\n"
                             "  </interface>\n</node>\n")));
        return true;
    }
    if (!message.interface().isEmpty() && message.interface() != QLatin1String(expectedInterface)) {
        bus.send(message.createErrorReply(QDBusError::UnknownInterface, "No such interface: " + message.interface()));
        return true;
    }

    const QString member = message.member();
    const QString signature = message.signature();
    const QList<QVariant> arguments = message.arguments();
    const TolvanScripting& scripting = scripting_;
    // The work for a worker thread, answering the call.
    std::function<QDBusMessage()> work;
    auto takes = [&](const char* expected) { return signature == QLatin1String(expected); };

    switch (target.kind) {
    case Target::Kind::application:
        if (member == "GetStageMode" && takes("")) {
            work = [=, &scripting] { return message.createReply(QVariant(scripting.scriptStageMode())); };
        } else if (member == "SetStageMode" && takes("b")) {
            const bool on = arguments.at(0).toBool();
            work = [=, &scripting] { return outcomeReply(message, scripting.setScriptStageMode(on), false); };
        } else if (member == "AppSources" && takes("")) {
            work = [=, &scripting] {
                QList<ScriptAppSourceRow> rows;
                for (const auto& source : scripting.scriptAppSources())
                    rows.push_back({QDBusObjectPath(appSourcePath(source.bundleID())),
                        QString::fromStdString(source.bundleID()), QString::fromStdString(source.displayName()),
                        source.scriptVolume(), source.scriptMuted(), source.scriptBoost(), source.scriptEngaged(),
                        source.scriptLatencyMS()});
                return message.createReply(QVariant::fromValue(rows));
            };
        } else if (member == "Devices" && takes("")) {
            work = [=, &scripting] {
                QList<ScriptDeviceRow> rows;
                for (const auto& device : scripting.scriptDevices())
                    rows.push_back({QDBusObjectPath(devicePath(device.uid())), QString::fromStdString(device.uid()),
                        QString::fromStdString(device.name()), device.scriptVolume()});
                return message.createReply(QVariant::fromValue(rows));
            };
        } else if (member == "LoadConfig" && takes("v")) {
            const QVariant inner = arguments.at(0).value<QDBusVariant>().variant();
            const ScriptValue name = inner.metaType() == QMetaType::fromType<QString>()
                ? ScriptValue(inner.toString().toStdString())
                : ScriptValue(ScriptOtherValue{});
            work = [=, &scripting] { return outcomeReply(message, scripting.loadConfig(name), true); };
        }
        break;
    case Target::Kind::appSource: {
        const std::string bundleID = target.identifier;
        if (member == "SetVolume" && takes("x")) {
            const qint64 percent = arguments.at(0).toLongLong();
            work = [=, &scripting] { return outcomeReply(message, scripting.setAppVolume(bundleID, percent), false); };
        } else if (member == "SetMuted" && takes("b")) {
            const bool muted = arguments.at(0).toBool();
            work = [=, &scripting] { return outcomeReply(message, scripting.setAppMuted(bundleID, muted), false); };
        } else if (member == "SetBoost" && takes("x")) {
            const qint64 percent = arguments.at(0).toLongLong();
            work = [=, &scripting] { return outcomeReply(message, scripting.setAppBoost(bundleID, percent), false); };
        } else if (member == "Redirect" && takes("o")) {
            const ScriptValue to = scriptValueOfPath(arguments.at(0).value<QDBusObjectPath>().path());
            work = [=, &scripting] {
                return outcomeReply(message, scripting.redirect(ScriptAppSourceReference{bundleID}, to), true);
            };
        } else if (member == "Direct" && takes("")) {
            work = [=, &scripting] {
                return outcomeReply(message, scripting.direct(ScriptAppSourceReference{bundleID}), true);
            };
        }
        break;
    }
    case Target::Kind::device: {
        const std::string uid = target.identifier;
        if (member == "SetVolume" && takes("x")) {
            const qint64 percent = arguments.at(0).toLongLong();
            work = [=, &scripting] { return outcomeReply(message, scripting.setDeviceVolume(uid, percent), false); };
        }
        break;
    }
    case Target::Kind::none: break;
    }

    if (!work) {
        const QString text = introspect(message.path());
        if (text.contains(QStringLiteral("<method name=\"%1\">").arg(member)))
            bus.send(invalidArguments(message));
        else
            bus.send(message.createErrorReply(QDBusError::UnknownMethod, "No such method: " + member));
        return true;
    }
    message.setDelayedReply(true);
    workers_.start([bus, work = std::move(work)]() mutable { bus.send(work()); });
    return true;
}

} // namespace tolvan
