#include "TolvanAppModel/Scripting.hpp"
#include "TolvanAppModel/ScriptingBus.hpp"

#include "ScriptedService.hpp"
#include "TestSupport/TempDir.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace {

using namespace tolvan;

AppLiveStatus scriptedApp(std::string id, std::string name, double volume = 1.0, double boost = 1.0)
{
    AppLiveStatus row;
    row.id = std::move(id);
    row.displayName = std::move(name);
    row.volume = volume;
    row.boost = boost;
    return row;
}

DeviceLiveStatus scriptedDevice(std::string uid, std::string name, bool output, bool input, double volume = 0.5)
{
    DeviceLiveStatus row;
    row.id = std::move(uid);
    row.name = std::move(name);
    row.nickname = "nick " + row.name;
    row.isOutput = output;
    row.isInput = input;
    row.volume = volume;
    return row;
}

TolvanReply statusReply()
{
    auto out = reply(true);
    TolvanStatus status;
    status.stageMode = true;
    auto music = scriptedApp("com.example.music", "Music", 0.4, 2.5);
    music.muted = true;
    music.engaged = true;
    music.addedLatencyMS = 10.5;
    status.apps = {music, scriptedApp("com.example.call", "Call", 0.29)};
    status.devices = {scriptedDevice("mic", "Microphone", false, true), scriptedDevice("speakers", "Speakers", true, false, 0.29),
        scriptedDevice("headset", "Headset", true, true, 1.0)};
    out.status = status;
    return out;
}

// Records requests and answers from a script; thread-safe, as the bus calls
// it from its workers.
struct Recorder {
    std::function<TolvanReply(const TolvanRequest&)> script = [](const TolvanRequest&) { return reply(true); };
    std::mutex mutex;
    std::vector<TolvanRequest> requests;
    std::vector<double> timeouts;

    ScriptSender sender()
    {
        return [this](const TolvanRequest& request, double timeout) {
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                timeouts.push_back(timeout);
            }
            return script(request);
        };
    }
};

TEST(Scripting, ElementListsAreSnapshotsOfOneStatus)
{
    Recorder recorder;
    recorder.script = [](const TolvanRequest&) { return statusReply(); };
    const TolvanScripting scripting(recorder.sender());

    const auto sources = scripting.scriptAppSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].bundleID(), "com.example.music");
    EXPECT_EQ(sources[0].displayName(), "Music");
    EXPECT_EQ(sources[0].scriptVolume(), 40);
    EXPECT_TRUE(sources[0].scriptMuted());
    EXPECT_EQ(sources[0].scriptBoost(), 250);
    EXPECT_TRUE(sources[0].scriptEngaged());
    EXPECT_DOUBLE_EQ(sources[0].scriptLatencyMS(), 10.5);
    // 0.29 × 100 lies just below 29.
    EXPECT_EQ(sources[1].scriptVolume(), 28);
    EXPECT_EQ(sources[1].objectSpecifier(), (ScriptObjectSpecifier{"scriptAppSources", "com.example.call"}));

    // Output devices only (an input that is also an output stays), by
    // their names, not their nicknames.
    const auto devices = scripting.scriptDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uid(), "speakers");
    EXPECT_EQ(devices[0].name(), "Speakers");
    EXPECT_EQ(devices[0].scriptVolume(), 28);
    EXPECT_EQ(devices[1].uid(), "headset");
    EXPECT_EQ(devices[1].scriptVolume(), 100);

    EXPECT_TRUE(scripting.scriptStageMode());
    for (const auto& r : recorder.requests) EXPECT_EQ(r.caseName(), "status");
    for (double t : recorder.timeouts) EXPECT_EQ(t, 5);

    // A write does not change an element already read.
    EXPECT_EQ(scripting.setAppMuted("com.example.call", true), ScriptOutcome::success());
    EXPECT_FALSE(sources[1].scriptMuted());
}

TEST(Scripting, FailedReadsGiveEmptyListsAndFalse)
{
    const std::vector<std::function<TolvanReply(const TolvanRequest&)>> scripts = {
        [](const TolvanRequest&) -> TolvanReply { throw std::runtime_error("no service"); },
        [](const TolvanRequest&) { return reply(false, "busy"); },
        [](const TolvanRequest&) { return reply(true); }, // no status in the reply
    };
    for (const auto& script : scripts) {
        Recorder recorder;
        recorder.script = script;
        const TolvanScripting scripting(recorder.sender());
        EXPECT_TRUE(scripting.scriptAppSources().empty());
        EXPECT_TRUE(scripting.scriptDevices().empty());
        EXPECT_FALSE(scripting.scriptStageMode());
    }
}

TEST(Scripting, WritesSendOneRequestAndReportRefusalsAndErrors)
{
    struct Case {
        std::function<ScriptOutcome(const TolvanScripting&)> write;
        TolvanRequest expected;
    };
    const std::vector<Case> cases = {
        {[](const TolvanScripting& s) { return s.setAppVolume("a", 40); }, TolvanRequest::SetAppVolume{"a", 0.4}},
        // No clamping: what arrives is sent.
        {[](const TolvanScripting& s) { return s.setAppVolume("a", 150); }, TolvanRequest::SetAppVolume{"a", 1.5}},
        {[](const TolvanScripting& s) { return s.setAppBoost("a", 250); }, TolvanRequest::SetAppBoost{"a", 2.5}},
        {[](const TolvanScripting& s) { return s.setAppMuted("a", true); }, TolvanRequest::SetAppMuted{"a", true}},
        {[](const TolvanScripting& s) { return s.setDeviceVolume("d", 30); },
            TolvanRequest::SetDeviceVolume{"d", 0.3}},
        {[](const TolvanScripting& s) { return s.setScriptStageMode(true); }, TolvanRequest::StageMode{true}},
    };
    struct Answer {
        std::function<TolvanReply(const TolvanRequest&)> script;
        ScriptOutcome outcome;
    };
    const std::vector<Answer> answers = {
        {[](const TolvanRequest&) { return reply(true); }, ScriptOutcome::success()},
        {[](const TolvanRequest&) { return reply(false, "That app isn't running."); },
            ScriptOutcome::failure("That app isn't running.")},
        {[](const TolvanRequest&) { return reply(false); },
            ScriptOutcome::failure("Tolvan's audio service refused that request.")},
        {[](const TolvanRequest&) -> TolvanReply { throw std::runtime_error("connection refused"); },
            ScriptOutcome::failure("Couldn't complete that request: connection refused")},
    };
    for (const auto& c : cases) {
        for (const auto& answer : answers) {
            Recorder recorder;
            recorder.script = answer.script;
            const TolvanScripting scripting(recorder.sender());
            EXPECT_EQ(c.write(scripting), answer.outcome) << c.expected.caseName();
            ASSERT_EQ(recorder.requests.size(), 1u);
            EXPECT_EQ(recorder.requests[0], c.expected);
            EXPECT_EQ(recorder.timeouts[0], 5);
        }
    }
}

TEST(Scripting, CommandsCheckTheirReceiverAndArgumentsBeforeSending)
{
    const ScriptValue source = ScriptAppSourceReference{"com.example.music"};
    const ScriptValue speakers = ScriptDeviceReference{"speakers"};
    struct Case {
        std::string name;
        std::function<ScriptOutcome(const TolvanScripting&)> command;
        std::optional<TolvanRequest> expected; // none: nothing may be sent
        double timeout = 5;
    };
    const std::vector<Case> cases = {
        {"redirect", [&](const TolvanScripting& s) { return s.redirect(source, speakers); },
            TolvanRequest::SetAppRedirect{"com.example.music", "speakers"}},
        {"redirect without to", [&](const TolvanScripting& s) { return s.redirect(source, std::nullopt); },
            std::nullopt},
        {"redirect to a source", [&](const TolvanScripting& s) { return s.redirect(source, source); }, std::nullopt},
        {"redirect of a device", [&](const TolvanScripting& s) { return s.redirect(speakers, speakers); },
            std::nullopt},
        {"load", [](const TolvanScripting& s) { return s.loadConfig(ScriptValue(std::string("Evening"))); },
            TolvanRequest::LoadConfig{"Evening"}, 20},
        {"load a number", [](const TolvanScripting& s) { return s.loadConfig(ScriptValue(ScriptOtherValue{})); },
            std::nullopt},
        {"load nothing", [](const TolvanScripting& s) { return s.loadConfig(std::nullopt); }, std::nullopt},
        {"direct", [&](const TolvanScripting& s) { return s.direct(source); },
            TolvanRequest::DisengageApp{"com.example.music"}},
        {"direct of a text", [](const TolvanScripting& s) { return s.direct(ScriptValue(std::string("x"))); },
            std::nullopt},
    };
    for (const auto& c : cases) {
        for (const bool accepted : {true, false}) {
            Recorder recorder;
            recorder.script = [accepted](const TolvanRequest&) { return reply(accepted, "No such scene."); };
            int reloads = 0;
            const TolvanScripting scripting(recorder.sender(), [&reloads] { ++reloads; });
            const auto outcome = c.command(scripting);
            if (!c.expected) {
                EXPECT_EQ(outcome, ScriptOutcome::success(false)) << c.name;
                EXPECT_TRUE(recorder.requests.empty()) << c.name;
                continue;
            }
            ASSERT_EQ(recorder.requests.size(), 1u) << c.name;
            EXPECT_EQ(recorder.requests[0], *c.expected) << c.name;
            EXPECT_EQ(recorder.timeouts[0], c.timeout) << c.name;
            EXPECT_EQ(outcome, accepted ? ScriptOutcome::success() : ScriptOutcome::failure("No such scene."))
                << c.name;
            // Only a scene that loaded asks for the configuration again.
            EXPECT_EQ(reloads, accepted && c.name == "load" ? 1 : 0) << c.name;
        }
    }
}

TEST(Scripting, ObjectPathElementsRoundTripAndRejectOtherSpellings)
{
    const std::vector<std::pair<std::string, std::string>> spelled = {
        {"com.example.app", "com_2Eexample_2Eapp"},
        {"BuiltInSpeakerDevice", "BuiltInSpeakerDevice"},
        {"a_b", "a_5Fb"},
        {"", "_"},
        {"caf\xC3\xA9 1/2", "caf_C3_A9_201_2F2"},
    };
    for (const auto& [identifier, element] : spelled) {
        EXPECT_EQ(escapeObjectPathElement(identifier), element);
        EXPECT_EQ(unescapeObjectPathElement(element), identifier);
    }
    for (const std::string bad : {"a_", "a_2", "a_2G", "a_41", "a_2e", "a-b", ""})
        EXPECT_EQ(unescapeObjectPathElement(bad), std::nullopt) << bad;
}

// A bus of our own for the round trips; none when dbus-daemon cannot start.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--session", "--nofork", "--print-address=1"});
        daemon_.start();
        if (!daemon_.waitForStarted(5000)) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    bool available() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name)
    {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

QDBusMessage callAndWait(QDBusConnection& bus, const QString& path, const QString& interface, const QString& member,
    const QVariantList& arguments = {})
{
    auto call = QDBusMessage::createMethodCall(ScriptingBus::serviceName, path, interface, member);
    call.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(call, 30000);
    spinUntil([&] { return pending.isFinished(); }, 30);
    return pending.reply();
}

TEST(ScriptingBus, EveryCallRoundTripsOverTheSessionBus)
{
    PrivateBus privateBus;
    if (!privateBus.available()) GTEST_SKIP() << "no private D-Bus daemon could be started";
    TempDir home;
    ScriptedService service(home.path().string() + "/control.sock");
    service.setScript([](const TolvanRequest& request) -> std::optional<TolvanReply> {
        if (request.caseName() == "status") return statusReply();
        if (request == TolvanRequest{TolvanRequest::SetAppMuted{"com.example.music", true}})
            return reply(false, "That app isn't running.");
        if (request == TolvanRequest{TolvanRequest::LoadConfig{"Missing"}}) return reply(false, "No such scene.");
        return reply(true);
    });

    auto server = privateBus.connect("tolvan-scripting-server");
    auto client = privateBus.connect("tolvan-scripting-client");
    ASSERT_TRUE(server.isConnected());
    ScriptingBus bus(TolvanScripting(sendTo(service.path())));
    ASSERT_TRUE(bus.registerOn(server));

    const QString root = ScriptingBus::rootPath;
    const QString scriptingInterface = "com.quorvanetlabs.tolvan.Scripting";
    const QString sourceInterface = "com.quorvanetlabs.tolvan.AppSource";
    const QString music = ScriptingBus::appSourcePath("com.example.music");
    const QString speakers = ScriptingBus::devicePath("speakers");
    EXPECT_EQ(music, "/Scripting/AppSources/com_2Eexample_2Emusic");

    // Reads.
    auto stage = callAndWait(client, root, scriptingInterface, "GetStageMode");
    ASSERT_EQ(stage.type(), QDBusMessage::ReplyMessage) << stage.errorMessage().toStdString();
    EXPECT_TRUE(stage.arguments().at(0).toBool());

    auto sources = callAndWait(client, root, scriptingInterface, "AppSources");
    ASSERT_EQ(sources.type(), QDBusMessage::ReplyMessage) << sources.errorMessage().toStdString();
    EXPECT_EQ(sources.signature(), "a(ossxbxbd)");
    const auto rows = qdbus_cast<QList<ScriptAppSourceRow>>(sources.arguments().at(0));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].path.path(), music);
    EXPECT_EQ(rows[0].bundleID, "com.example.music");
    EXPECT_EQ(rows[0].displayName, "Music");
    EXPECT_EQ(rows[0].scriptVolume, 40);
    EXPECT_TRUE(rows[0].scriptMuted);
    EXPECT_EQ(rows[0].scriptBoost, 250);
    EXPECT_TRUE(rows[0].scriptEngaged);
    EXPECT_DOUBLE_EQ(rows[0].scriptLatencyMS, 10.5);

    auto devices = callAndWait(client, root, scriptingInterface, "Devices");
    ASSERT_EQ(devices.type(), QDBusMessage::ReplyMessage) << devices.errorMessage().toStdString();
    const auto deviceRows = qdbus_cast<QList<ScriptDeviceRow>>(devices.arguments().at(0));
    ASSERT_EQ(deviceRows.size(), 2);
    EXPECT_EQ(deviceRows[0].path.path(), speakers);
    EXPECT_EQ(deviceRows[0].name, "Speakers");
    EXPECT_EQ(deviceRows[0].scriptVolume, 28);

    // Writes and commands: an answer, a refusal as an error with the
    // service's words, or false for an argument of the wrong kind.
    struct Case {
        QString path;
        QString interface;
        QString member;
        QVariantList arguments;
        std::optional<TolvanRequest> expected;
        std::optional<bool> result; // none: the method answers nothing
        QString error;              // non-empty: the error's message
    };
    const std::vector<Case> cases = {
        {root, scriptingInterface, "SetStageMode", {false}, TolvanRequest::StageMode{false}, std::nullopt, {}},
        {music, sourceInterface, "SetVolume", {qint64(150)}, TolvanRequest::SetAppVolume{"com.example.music", 1.5},
            std::nullopt, {}},
        {music, sourceInterface, "SetBoost", {qint64(250)}, TolvanRequest::SetAppBoost{"com.example.music", 2.5},
            std::nullopt, {}},
        {music, sourceInterface, "SetMuted", {true}, TolvanRequest::SetAppMuted{"com.example.music", true},
            std::nullopt, "That app isn't running."},
        {speakers, "com.quorvanetlabs.tolvan.Device", "SetVolume", {qint64(30)},
            TolvanRequest::SetDeviceVolume{"speakers", 0.3}, std::nullopt, {}},
        {music, sourceInterface, "Redirect", {QVariant::fromValue(QDBusObjectPath(speakers))},
            TolvanRequest::SetAppRedirect{"com.example.music", "speakers"}, true, {}},
        {music, sourceInterface, "Redirect", {QVariant::fromValue(QDBusObjectPath(music))}, std::nullopt, false, {}},
        {music, sourceInterface, "Direct", {}, TolvanRequest::DisengageApp{"com.example.music"}, true, {}},
        {root, scriptingInterface, "LoadConfig", {QVariant::fromValue(QDBusVariant(QString("Evening")))},
            TolvanRequest::LoadConfig{"Evening"}, true, {}},
        {root, scriptingInterface, "LoadConfig", {QVariant::fromValue(QDBusVariant(QString("Missing")))},
            TolvanRequest::LoadConfig{"Missing"}, std::nullopt, "No such scene."},
        {root, scriptingInterface, "LoadConfig", {QVariant::fromValue(QDBusVariant(42))}, std::nullopt, false, {}},
    };
    for (const auto& c : cases) {
        const auto label = (c.path + " " + c.member).toStdString();
        const auto before = service.requests(c.expected ? c.expected->caseName() : "setAppRedirect").size();
        const auto answer = callAndWait(client, c.path, c.interface, c.member, c.arguments);
        if (!c.error.isEmpty()) {
            ASSERT_EQ(answer.type(), QDBusMessage::ErrorMessage) << label;
            EXPECT_EQ(answer.errorName(), ScriptingBus::errorName) << label;
            EXPECT_EQ(answer.errorMessage(), c.error) << label;
        } else {
            ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << label << " " << answer.errorMessage().toStdString();
            if (c.result) {
                ASSERT_EQ(answer.arguments().size(), 1) << label;
                EXPECT_EQ(answer.arguments().at(0).toBool(), *c.result) << label;
            } else {
                EXPECT_TRUE(answer.arguments().isEmpty()) << label;
            }
        }
        const auto sent = service.requests(c.expected ? c.expected->caseName() : "setAppRedirect");
        if (c.expected) {
            ASSERT_EQ(sent.size(), before + 1) << label;
            EXPECT_EQ(sent.back(), *c.expected) << label;
        } else {
            EXPECT_EQ(sent.size(), before) << label;
        }
    }

    // Mistakes of the caller are the bus's usual errors.
    EXPECT_EQ(callAndWait(client, "/Scripting/Nothing", scriptingInterface, "GetStageMode").errorName(),
        "org.freedesktop.DBus.Error.UnknownObject");
    EXPECT_EQ(callAndWait(client, music, sourceInterface, "SetVolume", {QString("loud")}).errorName(),
        "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(callAndWait(client, root, scriptingInterface, "Explode").errorName(),
        "org.freedesktop.DBus.Error.UnknownMethod");

    // Introspection answers the dictionary's interface for each kind of object.
    const auto introspection = callAndWait(client, music, "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_EQ(introspection.type(), QDBusMessage::ReplyMessage);
    const QString xml = introspection.arguments().at(0).toString();
    EXPECT_TRUE(xml.contains("com.quorvanetlabs.tolvan.AppSource")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("TolvanRedirectCommand"));
    EXPECT_FALSE(xml.contains("com.quorvanetlabs.tolvan.Scripting\""));
}

TEST(ScriptingBus, ASlowExchangeLeavesTheMainThreadFree)
{
    PrivateBus privateBus;
    if (!privateBus.available()) GTEST_SKIP() << "no private D-Bus daemon could be started";
    TempDir home;
    ScriptedService service(home.path().string() + "/control.sock");
    service.setScript([&service](const TolvanRequest& request) -> std::optional<TolvanReply> {
        if (request.caseName() == "loadConfig") service.waitForRelease();
        return statusReply();
    });
    service.hold();

    auto server = privateBus.connect("tolvan-scripting-slow-server");
    auto client = privateBus.connect("tolvan-scripting-slow-client");
    ScriptingBus bus(TolvanScripting(sendTo(service.path())));
    ASSERT_TRUE(bus.registerOn(server));

    auto load = QDBusMessage::createMethodCall(ScriptingBus::serviceName, ScriptingBus::rootPath,
        "com.quorvanetlabs.tolvan.Scripting", "LoadConfig");
    load.setArguments({QVariant::fromValue(QDBusVariant(QString("Evening")))});
    QDBusPendingCall pendingLoad = client.asyncCall(load, 30000);
    ASSERT_TRUE(spinUntil([&] { return service.requests("loadConfig").size() == 1; }));

    // While the scene load waits at the service, the main loop still runs
    // timers and answers other calls.
    bool timerFired = false;
    QTimer::singleShot(0, [&timerFired] { timerFired = true; });
    const auto stage = callAndWait(client, ScriptingBus::rootPath, "com.quorvanetlabs.tolvan.Scripting", "GetStageMode");
    EXPECT_EQ(stage.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(timerFired);
    EXPECT_FALSE(pendingLoad.isFinished());

    service.release();
    ASSERT_TRUE(spinUntil([&] { return pendingLoad.isFinished(); }, 30));
    EXPECT_TRUE(pendingLoad.reply().arguments().at(0).toBool());
}

} // namespace
