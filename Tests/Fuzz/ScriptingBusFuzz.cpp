// One method call of a script on the scripting bus: object path, interface,
// member and typed arguments taken from the input, sent over a private peer
// connection so the call arrives as the bus delivers it; the service's reply
// the scripting reads is the rest of the input, decoded as the control
// channel decodes it.

#include "FuzzApplication.hpp"
#include "FuzzSupport.hpp"

#include "TolvanAppModel/ScriptingBus.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanReply.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServer>
#include <QDBusVariant>
#include <QEventLoop>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Bytes taken from the front of the input.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t byte()
    {
        if (bytes_.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }
    std::int64_t integer()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return static_cast<std::int64_t>(value);
    }
    // Up to a length byte's worth of bytes.
    std::string text()
    {
        const std::size_t length = std::min<std::size_t>(byte(), bytes_.size());
        std::string out(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return out;
    }
    std::string_view rest() const { return bytes_; }

private:
    std::string_view bytes_;
};

// Only the characters an object path element or a member name may hold:
// those kept, any other byte made one of them.
std::string nameCharacters(const std::string& raw)
{
    static constexpr std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    std::string out;
    for (const unsigned char c : raw)
        out += allowed.find(static_cast<char>(c)) != std::string_view::npos ? static_cast<char>(c) : allowed[c % allowed.size()];
    return out.empty() ? "_" : out;
}

QString objectPath(Reader& in)
{
    const std::string element = nameCharacters(in.text());
    switch (in.byte() % 5) {
    case 0: return tolvan::ScriptingBus::rootPath;
    case 1: return QString::fromStdString("/Scripting/AppSources/" + element);
    case 2: return QString::fromStdString("/Scripting/Devices/" + element);
    case 3: return QString::fromStdString("/Scripting/" + element);
    default: return QString::fromStdString("/" + element);
    }
}

QString interfaceName(Reader& in)
{
    static const char* const names[] = {"", "com.quorvanetlabs.tolvan.Scripting", "com.quorvanetlabs.tolvan.AppSource",
        "com.quorvanetlabs.tolvan.Device", "org.freedesktop.DBus.Introspectable", "org.example.Other"};
    return QString::fromLatin1(names[in.byte() % std::size(names)]);
}

QString memberName(Reader& in)
{
    static const char* const names[] = {"GetStageMode", "SetStageMode", "AppSources", "Devices", "LoadConfig",
        "SetVolume", "SetMuted", "SetBoost", "Redirect", "Direct", "Introspect"};
    const std::uint8_t choice = in.byte();
    if (choice < 240) return QString::fromLatin1(names[choice % std::size(names)]);
    std::string raw = nameCharacters(in.text());
    if (raw.front() >= '0' && raw.front() <= '9') raw.insert(raw.begin(), '_');
    return QString::fromStdString(raw);
}

QVariantList arguments(Reader& in)
{
    QVariantList out;
    for (int count = in.byte() % 4; count > 0; --count) {
        switch (in.byte() % 8) {
        case 0: out.push_back(bool(in.byte() & 1)); break;
        case 1: out.push_back(qlonglong(in.integer())); break;
        case 2: out.push_back(QString::fromStdString(in.text())); break;
        case 3: out.push_back(QVariant::fromValue(QDBusObjectPath(objectPath(in)))); break;
        case 4: out.push_back(QVariant::fromValue(QDBusVariant(QString::fromStdString(in.text())))); break;
        case 5: out.push_back(QVariant::fromValue(QDBusVariant(qlonglong(in.integer())))); break;
        case 6: out.push_back(int(in.integer())); break;
        default: out.push_back(double(in.integer()) / 1000.0); break;
        }
    }
    return out;
}

struct BusHarness {
    std::mutex replyLock; // guards `reply`
    std::string reply;
    std::unique_ptr<tolvan::ScriptingBus> bus;
    std::unique_ptr<QDBusServer> server;
    std::optional<QDBusConnection> client;

    BusHarness()
    {
        fuzz::application();
        bus = std::make_unique<tolvan::ScriptingBus>(tolvan::TolvanScripting(
            [this](const tolvan::TolvanRequest&, double) {
                std::string bytes;
                {
                    std::lock_guard guard(replyLock);
                    bytes = reply;
                }
                return tolvan::TolvanChannel::decodeReply(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            },
            [] {}));
        server = std::make_unique<QDBusServer>(
            QString::fromStdString("unix:dir=" + fuzz::scratchFolder().string()));
        std::atomic<bool> accepted{false};
        QObject::connect(server.get(), &QDBusServer::newConnection, [this, &accepted](const QDBusConnection& peer) {
            QDBusConnection(peer).registerVirtualObject(
                tolvan::ScriptingBus::rootPath, bus.get(), QDBusConnection::SubPath);
            accepted = true;
        });
        client = QDBusConnection::connectToPeer(server->address(), "fuzz-client");
        if (!client->isConnected()) std::abort();
        QEventLoop loop;
        while (!accepted) loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static BusHarness& harness = *new BusHarness;
    Reader in(fuzz::text(data, size));
    const QString path = objectPath(in);
    const QString interface = interfaceName(in);
    const QString member = memberName(in);
    const QVariantList values = arguments(in);
    {
        std::lock_guard guard(harness.replyLock);
        harness.reply = std::string(in.rest());
    }

    auto call = QDBusMessage::createMethodCall(tolvan::ScriptingBus::serviceName, path, interface, member);
    call.setArguments(values);
    QDBusPendingCall pending = harness.client->asyncCall(call, 10000);
    QEventLoop loop;
    while (!pending.isFinished()) {
        loop.processEvents();
        std::this_thread::yield();
    }
    harness.bus->waitForCalls();
    return 0;
}
