#include "TolvanAppModel/TolvanIntents.hpp"
#include "TolvanAppModel/AuxiliaryDestination.hpp"

#include "ScriptedService.hpp"
#include "TestSupport/PrivateBus.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "Platform/DBus/BusConnection.hpp"

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

namespace {

using namespace tolvan;
using tolvan::intents::IntentResult;
using tolvan::intents::IntentValues;

// Records the one request an action sends and answers with a fixed reply.
struct RecordingSender {
    TolvanReply reply;
    std::vector<TolvanRequest> requests;
    std::vector<double> timeouts;
    IntentSender sender()
    {
        return [this](const TolvanRequest& request, double timeout) {
            requests.push_back(request);
            timeouts.push_back(timeout);
            return reply;
        };
    }
};

const tolvan::intents::IntentDescriptor& intentNamed(
    const std::vector<tolvan::intents::IntentDescriptor>& intents, const std::string& type)
{
    for (const auto& intent : intents)
        if (intent.type == type) return intent;
    throw std::runtime_error("no intent " + type);
}

struct RequestCase {
    std::string type;
    IntentValues values;
    TolvanRequest expected;
    double timeout;
    // Result when the service accepts ("ok") and when it refuses with "no".
    std::optional<std::string> acceptedDialog;
    std::optional<std::string> refusedDialog; // none: the action fails with "no"
};

TEST(TolvanIntents, EachActionSendsOneRequestWithItsTimeoutAndReadsTheReply)
{
    const std::vector<RequestCase> cases = {
        {"StageModeIntent", {{"on", true}}, TolvanRequest::StageMode{true}, 5, "ok", "no"},
        {"SetAppVolumeIntent", {{"bundleID", std::string("a")}, {"percent", std::int64_t{50}}},
            TolvanRequest::SetAppVolume{"a", 0.5}, 5, std::nullopt, std::nullopt},
        {"SetAppVolumeIntent", {{"bundleID", std::string("a")}, {"percent", std::int64_t{0}}},
            TolvanRequest::SetAppVolume{"a", 0.0}, 5, std::nullopt, std::nullopt},
        {"SetAppVolumeIntent", {{"bundleID", std::string("a")}, {"percent", std::int64_t{100}}},
            TolvanRequest::SetAppVolume{"a", 1.0}, 5, std::nullopt, std::nullopt},
        {"MuteAppIntent", {{"bundleID", std::string("a")}, {"muted", true}}, TolvanRequest::SetAppMuted{"a", true}, 5,
            std::nullopt, std::nullopt},
        {"SetAppBoostIntent", {{"bundleID", std::string("a")}, {"percent", std::int64_t{100}}},
            TolvanRequest::SetAppBoost{"a", 1.0}, 5, std::nullopt, std::nullopt},
        {"SetAppBoostIntent", {{"bundleID", std::string("a")}, {"percent", std::int64_t{400}}},
            TolvanRequest::SetAppBoost{"a", 4.0}, 5, std::nullopt, std::nullopt},
        {"RedirectAppIntent", {{"bundleID", std::string("a")}, {"deviceUID", std::string("")}},
            TolvanRequest::SetAppRedirect{"a", ""}, 5, "Redirected", "Refused: no"},
        {"DisengageAppIntent", {{"bundleID", std::string("a")}}, TolvanRequest::DisengageApp{"a"}, 5, std::nullopt,
            std::nullopt},
        {"LoadConfigIntent", {{"name", std::string("Gig")}}, TolvanRequest::LoadConfig{"Gig"}, 20, "ok",
            "Failed: no"},
        {"SetOutputDeviceIntent", {{"device", std::string("Desk Speakers")}},
            TolvanRequest::SetOutputDevice{"Desk Speakers"}, 12, "Output switched.", "Failed: no"},
        {"SetOutputVolumeIntent", {{"percent", std::int64_t{25}}}, TolvanRequest::SetOutputVolume{0.25}, 5,
            std::nullopt, std::nullopt},
        {"BypassAppEffectsIntent", {{"bundleID", std::string("a")}, {"bypassed", false}},
            TolvanRequest::BypassAppEffects{"a", false}, 5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        for (const bool ok : {true, false}) {
            RecordingSender service;
            service.reply = reply(ok, ok ? "ok" : "no");
            const auto intents = tolvanIntents(service.sender());
            const auto& intent = intentNamed(intents, c.type);
            const auto& expectedDialog = ok ? c.acceptedDialog : c.refusedDialog;
            if (!ok && !expectedDialog) {
                // A refusal is no success: the service's words fail the action.
                try {
                    intent.perform(c.values);
                    ADD_FAILURE() << "refusal ended successfully";
                } catch (const TolvanIntentError& error) {
                    EXPECT_EQ(error.message, "no");
                }
            } else {
                const IntentResult result = intent.perform(c.values);
                EXPECT_EQ(result.dialog, expectedDialog);
                EXPECT_EQ(result.refused, !ok);
                EXPECT_FALSE(result.value);
            }
            ASSERT_EQ(service.requests.size(), 1u);
            EXPECT_EQ(service.requests[0], c.expected);
            EXPECT_EQ(service.timeouts[0], c.timeout);
        }
    }
}

TEST(TolvanIntents, ReadingActionsAnswerFromTheStatus)
{
    RecordingSender service;
    service.reply = reply(true);
    TolvanStatus status;
    status.stageMode = true;
    AppLiveStatus app;
    app.id = "com.example.Player";
    app.volume = 0.29;
    status.apps.push_back(app);
    app.volume = 0.5;
    status.apps.push_back(app); // the first match wins
    service.reply.status = status;

    EXPECT_EQ(GetAppVolumeIntent{"com.example.Player"}.perform(service.sender()).value,
        (std::variant<std::int64_t, bool>(std::int64_t{28})));
    EXPECT_EQ(GetStageModeIntent{}.perform(service.sender()).value, (std::variant<std::int64_t, bool>(true)));
    try {
        GetAppVolumeIntent{"com.example.player"}.perform(service.sender());
        ADD_FAILURE() << "matched in other letter case";
    } catch (const TolvanIntentError& error) {
        EXPECT_STREQ(error.what(), "Tolvan isn't managing com.example.player. That app isn't in the mixer right now.");
    }
    EXPECT_EQ(service.timeouts, (std::vector<double>{5, 5, 5}));
    EXPECT_TRUE(service.requests[0].is<TolvanRequest::Status>());

    service.reply.status.reset();
    EXPECT_EQ(GetStageModeIntent{}.perform(service.sender()).value, (std::variant<std::int64_t, bool>(false)));
    EXPECT_THROW(GetAppVolumeIntent{"com.example.Player"}.perform(service.sender()), TolvanIntentError);
}

TEST(TolvanIntents, ChannelFailuresLeaveTheActionUnchanged)
{
    TempDir home;
    const auto path = TolvanChannel::socketPath(home.path().string());
    // No service at all: the channel's own error, never a default value.
    EXPECT_ANY_THROW(GetStageModeIntent{}.perform(sendTo(path)));
    // A service that closes without answering.
    ScriptedService silent(path);
    silent.setScript([](const TolvanRequest&) { return std::optional<TolvanReply>{}; });
    EXPECT_ANY_THROW((MuteAppIntent{"a", true}.perform(sendTo(path))));
    EXPECT_EQ(silent.requests("setAppMuted").size(), 1u);
}

TEST(TolvanIntents, CommandLineParsesRunsAndReportsEveryOutcome)
{
    TempDir home;
    const TolvanHomeFolders folders(home.path());
    std::filesystem::create_directories(folders.runtime);
    ScriptedService service(TolvanChannel::socketPath(folders.runtime.string()));
    service.setScript([](const TolvanRequest& request) -> std::optional<TolvanReply> {
        if (request.is<TolvanRequest::SetAppMuted>()) return reply(false, "That app is locked.");
        if (request.is<TolvanRequest::SetAppRedirect>()) return reply(true);
        auto out = reply(true);
        out.status = TolvanStatus();
        out.status->stageMode = true;
        return out;
    });
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
    };
    const Case cases[] = {
        {{"GetStageModeIntent"}, 0, "true\n", ""},
        {{"RedirectAppIntent", "--bundleID", "a", "--deviceUID", ""}, 0, "Redirected\n", ""},
        {{"MuteAppIntent", "--bundleID", "a", "--muted", "yes"}, 1, "", "That app is locked.\n"},
        {{"GetAppVolumeIntent", "--bundleID", "b"}, 1, "",
            "Tolvan isn't managing b. That app isn't in the mixer right now.\n"},
        {{"SetAppVolumeIntent", "--bundleID", "a", "--percent", "half"}, 2, "", "Volume percent must be a whole number\n"},
        {{"SetAppVolumeIntent", "--bundleID", "a"}, 2, "", "Missing --percent (Volume percent)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const auto& variable : homeVariables(home.path())) {
            const auto equals = variable.find('=');
            environment.insert(QString::fromStdString(variable.substr(0, equals)),
                               QString::fromStdString(variable.substr(equals + 1)));
        }
        process.setProcessEnvironment(environment);
        process.start(TOLVAN_TEST_INTENT, c.arguments);
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), c.out);
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), c.err);
    }
    EXPECT_EQ(service.requests("setAppMuted").size(), 1u);
    EXPECT_TRUE(service.requests("setAppVolume").empty());
}

} // namespace

namespace {

// The desktop entry offers the ready-made shortcuts as its actions: each
// runs its action through the command line with arguments the action
// accepts, or, where a value must be chosen first, opens the window to choose it.
TEST(TolvanIntents, TheDesktopEntryOffersEachReadyMadeShortcut)
{
    std::ifstream file(TOLVAN_DESKTOP_ENTRY);
    ASSERT_TRUE(file);
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::string group;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        const auto equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        groups[group][line.substr(0, equals)] = line.substr(equals + 1);
    }
    auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };

    const auto& entry = groups["Desktop Entry"];
    EXPECT_EQ(entry.at("Exec"), "Tolvan");
    std::vector<std::string> actions;
    std::istringstream list(entry.at("Actions"));
    for (std::string id; std::getline(list, id, ';');)
        if (!id.empty()) actions.push_back(id);

    const auto intents = tolvanIntents([](const TolvanRequest&, double) { return TolvanReply{}; });
    const auto shortcuts = TolvanShortcuts::appShortcuts();
    ASSERT_EQ(actions.size(), shortcuts.size());
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        const auto& action = groups["Desktop Action " + actions[i]];
        EXPECT_EQ(action.at("Name"), shortcuts[i].shortTitle);
        const auto exec = words(action.at("Exec"));
        ASSERT_GE(exec.size(), 2u);
        if (exec[0] == "tolvan-intent") {
            // Run from the launcher, where no terminal shows its outcome.
            ASSERT_GE(exec.size(), 3u);
            EXPECT_EQ(exec[1], notifyOption);
            EXPECT_EQ(exec[2], shortcuts[i].intentType);
            EXPECT_NO_THROW(tolvan::intents::parseArguments(intentNamed(intents, exec[2]), {exec.begin() + 3, exec.end()}))
                << action.at("Exec");
        } else {
            ASSERT_EQ(exec.size(), 3u) << action.at("Exec");
            EXPECT_EQ(exec[0], "Tolvan");
            EXPECT_EQ(exec[1], "--show");
            EXPECT_TRUE(auxiliaryDestinationFromRawValue(exec[2]).has_value()) << exec[2];
        }
    }
}

} // namespace

namespace {

// A notification server on a test's private session bus: it records the
// summary and body of each Notify.
class RecordingNotifications {
public:
    explicit RecordingNotifications(const std::string& address)
    {
        std::string error;
        connection_ = platform::dbus::BusConnection::open(address, error);
        if (!connection_) throw std::runtime_error("notifications: " + error);
        std::promise<int> done;
        connection_->post([&](sd_bus* bus) {
            int r = sd_bus_add_object(bus, &object_, "/org/freedesktop/Notifications", &RecordingNotifications::call, this);
            if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
            done.set_value(r);
        });
        if (done.get_future().get() < 0) throw std::runtime_error("notifications: cannot own the name");
    }
    ~RecordingNotifications()
    {
        connection_.reset();
        sd_bus_slot_unref(object_);
    }

    std::vector<std::pair<std::string, std::string>> shown() const
    {
        const std::lock_guard guard(mutex_);
        return shown_;
    }

private:
    static int call(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        if (!sd_bus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) return 0;
        auto* self = static_cast<RecordingNotifications*>(userdata);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        std::uint32_t replaces = 0;
        const int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        if (r < 0) return r;
        {
            const std::lock_guard guard(self->mutex_);
            self->shown_.emplace_back(summary, body);
        }
        return sd_bus_reply_method_return(m, "u", std::uint32_t{1});
    }

    std::shared_ptr<platform::dbus::BusConnection> connection_;
    sd_bus_slot* object_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

// Started from the launcher while Tolvan is not running, an action says so
// in a notification (no terminal shows what it prints), and fails as ever.
TEST(TolvanIntents, FromTheLauncherTheOutcomeIsANotification)
{
    std::string whyNot;
    const auto bus = PrivateBus::start(whyNot);
    if (!bus) GTEST_SKIP() << whyNot;
    RecordingNotifications notifications(bus->address());
    TempDir home;
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto& variable : homeVariables(home.path())) {
        const auto equals = variable.find('=');
        environment.insert(QString::fromStdString(variable.substr(0, equals)),
                           QString::fromStdString(variable.substr(equals + 1)));
    }
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus->address()));
    process.setProcessEnvironment(environment);
    process.start(TOLVAN_TEST_INTENT, {notifyOption, "StageModeIntent", "--on", "true"});
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()).left(16), "cannot connect: ");
    EXPECT_EQ(notifications.shown(), (std::vector<std::pair<std::string, std::string>>{
                                         {"Tolvan isn't running", "Open Tolvan, then choose this action again."}}));
}

TEST(TolvanIntents, TheNoticeIsTheAnswerOrWhyItFailed)
{
    EXPECT_EQ(intentNotice(0, "Bypass All on\n", ""), (IntentNotice{"Tolvan", "Bypass All on"}));
    EXPECT_EQ(intentNotice(1, "", "That app is locked.\n"), (IntentNotice{"Tolvan", "That app is locked."}));
    EXPECT_EQ(intentNotice(1, "", "cannot connect: service not running (No such file or directory)\n").summary,
        "Tolvan isn't running");
}

} // namespace
