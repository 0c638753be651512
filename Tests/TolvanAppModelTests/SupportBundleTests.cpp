#include "ScriptedService.hpp"

#include "TolvanAppModel/SupportBundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zip.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>

using namespace tolvan;
namespace fs = std::filesystem;
using nlohmann::json;
namespace Bundle = tolvan::SupportBundleExporter;

namespace {

// Every entry of a ZIP by name, with its bytes.
std::map<std::string, std::string> readZip(const fs::path& path)
{
    std::map<std::string, std::string> out;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t info;
        zip_stat_index(archive, zip_uint64_t(i), 0, &info);
        std::string bytes(info.size, '\0');
        if (zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0)) {
            zip_fread(file, bytes.data(), info.size);
            zip_fclose(file);
        }
        out[info.name] = bytes;
    }
    zip_close(archive);
    return out;
}

class SupportBundleTest : public ::testing::Test {
protected:
    SupportBundleTest()
    {
        environment.configFolder = home.path() / "config";
        environment.stateFolder = home.path() / "state";
        environment.temporaryFolder = home.path() / "tmp";
        environment.appVersion = "2.1";
        environment.appBuild = "210";
        environment.osVersion = "Debian GNU/Linux 12 (bookworm)";
        environment.now = [] { return 1'700'000'000.0; };
        fs::create_directories(environment.temporaryFolder);
        status.stageMode = true;
        status.engagedCount = 2;
        status.apps.resize(3);
        status.devices.resize(4);
        status.sampleRate = 48000;
        status.bufferFrames = 512;
        status.health = {{"A", 1, "tapLost", "Music"}, {"B", 2, "overload", ""}, {"C", 3, "tapLost", ""}};
    }

    std::map<std::string, std::string> buildBundle(const std::optional<std::string>& payload)
    {
        std::optional<std::vector<std::uint8_t>> bytes;
        if (payload) bytes = std::vector<std::uint8_t>(payload->begin(), payload->end());
        Bundle::build(destination(), bytes, status, true, false, environment);
        return readZip(destination());
    }

    // The members by their names inside the single top-level folder.
    static std::map<std::string, std::string> members(const std::map<std::string, std::string>& entries)
    {
        std::map<std::string, std::string> out;
        for (const auto& [name, bytes] : entries) {
            const auto slash = name.find('/');
            out[name.substr(slash + 1)] = bytes;
        }
        return out;
    }

    fs::path destination() const { return home.path() / "Tolvan-Support.zip"; }

    TempDir home;
    Bundle::Environment environment;
    TolvanStatus status;
};

const std::string configText = R"({
  "apps": [{"id": "com.example.music", "displayName": "Music", "volume": 0.5, "muted": false,
            "volumePerDevice": {"BuiltInSpeakerDevice": 0.7},
            "chain": {"slots": [{"kind": "eq", "settingsJSON": "eyJiYW5kcyI6WzEsMiwzXX0=", "name": "My Profile"}]}}],
  "hiddenAppIDs": ["com.example.music", "com.example.chat"],
  "audibleAppLastHeardAt": {"com.example.music": 1700000000.5},
  "sampleRate": 48000
})";

} // namespace

TEST(SupportBundleTexts, HashReadmeAndFileName)
{
    EXPECT_EQ(Bundle::shortHash("abc"), "ba7816bf8f01");
    EXPECT_EQ(Bundle::shortHash("abc"), Bundle::shortHash("abc"));
    EXPECT_EQ(Bundle::readme().size(), 624u);
    EXPECT_EQ(Bundle::readme().rfind("TOLVAN SUPPORT BUNDLE\n\n", 0), 0u);
    EXPECT_NE(Bundle::readme().back(), '\n');
    EXPECT_TRUE(std::regex_match(Bundle::filenameTimestamp(), std::regex(R"(\d{4}-\d{2}-\d{2}-\d{4})")));
}

TEST(SupportBundleRedaction, SensitiveKeys)
{
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"id", true}, {"ID", true}, {"detail", true}, {"bundleID", true},
        {"displayName", true}, {"deviceUID", true}, {"redirectUID", true}, {"hiddenAppIDs", true},
        {"processObjectPath", true}, {"label", true}, {"userHome", true}, {"kind", false}, {"volume", false},
        {"pinnedEffectIDs", false}, {"identifiers", true}, {"ids", false}, {"followMeHeroID", true},
        {"frontmostAppID", true},
    };
    for (const auto& [key, sensitive] : cases) EXPECT_EQ(Bundle::isSensitive(key), sensitive) << key.value_or("none");
}

TEST(SupportBundleRedaction, ValuesKeysAndBlobs)
{
    const auto h = [](const std::string& text) { return "<redacted:" + Bundle::shortHash(text) + ">"; };
    struct Case {
        const char* name;
        json input, expected;
    };
    const Case cases[] = {
        {"an application record", json{{"id", "com.a"}, {"displayName", "A"}, {"volume", 0.5}, {"muted", true}},
         json{{"id", h("com.a")}, {"displayName", h("A")}, {"volume", 0.5}, {"muted", true}}},
        {"a list under an identifying key", json{{"hiddenAppIDs", {"com.a", "com.b"}}, {"empty", json::array()}},
         json{{"hiddenAppIDs", {h("com.a"), h("com.b")}}, {"empty", json::array()}}},
        {"numbers and Booleans under identifying keys", json{{"pid", 4242}, {"isUserDevice", false}, {"token", nullptr}},
         json{{"pid", "<redacted>"}, {"isUserDevice", "<redacted>"}, {"token", nullptr}}},
        {"a top-level array", json{"com.a", 3, true}, json{"com.a", 3, true}},
        {"maps keyed by identifiers",
         json{{"audibleAppLastHeardAt", {{"com.a", 1.5}}}, {"volumePerDevice", {{"BuiltInSpeakerDevice", 0.7}}}},
         json{{"audibleAppLastHeardAt", {{h("com.a"), 1.5}}}, {"volumePerDevice", {{h("BuiltInSpeakerDevice"), 0.7}}}}},
        {"device labels of onsets", json{{"onsets", {{{"label", "Living Room TV"}, {"at", 2}}}}},
         json{{"onsets", {{{"label", h("Living Room TV")}, {"at", 2}}}}}},
        {"encoded blobs", json{{"settingsJSON", "eyJiYW5kcyI6WzEsMiwzXX0="}, {"audioUnitPreset", "AAEC"}},
         json{{"settingsJSON", "<redacted: 17 bytes>"}, {"audioUnitPreset", "<redacted: 3 bytes>"}}},
        {"blobs of padding alone", json{{"settingsJSON", "="}, {"audioUnitPreset", "AA=="}},
         json{{"settingsJSON", "<redacted: 0 bytes>"}, {"audioUnitPreset", "<redacted: 1 bytes>"}}},
        {"an identifier under any other key",
         json{{"apps", {{{"id", "com.a"}}}}, {"followMeHero", "com.a"}, {"notes", {{"seen", {"com.a", "kept"}}}},
             {"kind", ""}},
         json{{"apps", {{{"id", h("com.a")}}}}, {"followMeHero", h("com.a")}, {"notes", {{"seen", {h("com.a"), "kept"}}}},
             {"kind", ""}}},
        {"records inside maps keyed by identifiers, and in lists under such a map's name",
         json{{"audibleAppLastHeardAt", {{"com.a", {{"id", "com.b"}, {"at", 1.5}}}}},
             {"volumePerDevice", {{{"deviceUID", "speakers"}}}}},
         json{{"audibleAppLastHeardAt", {{h("com.a"), {{"id", h("com.b")}, {"at", 1.5}}}}},
             {"volumePerDevice", {{{"deviceUID", h("speakers")}}}}}},
        {"nested objects keep their keys", json{{"smart", {{"duckTargets", {{"bundleID", "com.a"}}}}}},
         json{{"smart", {{"duckTargets", {{"bundleID", h("com.a")}}}}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Bundle::redact(c.input, std::nullopt), c.expected) << c.name;
}

TEST_F(SupportBundleTest, WithTheServicesDiagnosticsTheArchiveHoldsThemRedacted)
{
    writeText(environment.configFolder / "state.json", configText);
    writeText(environment.stateFolder / "Crash Reports" / "active-session.json", "{}");
    writeText(environment.stateFolder / "Crash Reports" / "exception-20260101-000000.json", R"({"event":"exception"})");
    writeText(environment.stateFolder / "Crash Reports" / ".hidden", "x");

    const auto entries = buildBundle(R"({"config": {"hiddenAppIDs": ["com.example.music"]}, "status": {"apps": [{"bundleID": "com.example.music"}]}})");
    ASSERT_FALSE(entries.empty());
    const std::string top = entries.begin()->first.substr(0, entries.begin()->first.find('/'));
    EXPECT_TRUE(std::regex_match(top, std::regex("Tolvan Support [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << top;
    for (const auto& [name, bytes] : entries) EXPECT_EQ(name.rfind(top + "/", 0), 0u) << name;

    const auto m = members(entries);
    std::set<std::string> names;
    for (const auto& [name, bytes] : m) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"", "README.txt", "summary.json", "service-diagnostics.redacted.json",
                         "crash-reports/", "crash-reports/exception-20260101-000000.json"}));
    EXPECT_EQ(m.at("README.txt"), Bundle::readme());
    const auto diagnostics = json::parse(m.at("service-diagnostics.redacted.json"));
    const std::string hashed = "<redacted:" + Bundle::shortHash("com.example.music") + ">";
    EXPECT_EQ(diagnostics["config"]["hiddenAppIDs"][0], hashed);
    EXPECT_EQ(diagnostics["status"]["apps"][0]["bundleID"], hashed) << "one identifier, one hash";
    EXPECT_EQ(m.at("crash-reports/exception-20260101-000000.json"), R"({"event":"exception"})");

    const auto summary = json::parse(m.at("summary.json"));
    EXPECT_EQ(summary, (json{{"createdAt", "2023-11-14T22:13:20Z"}, {"appVersion", "2.1"}, {"appBuild", "210"},
                           {"System", "Debian GNU/Linux 12 (bookworm)"}, {"architecture", summary["architecture"]},
                           {"serviceConnectedAtExport", true}, {"serviceLaunchAgentInstalled", false},
                           {"stageMode", true}, {"engagedAppCount", 2}, {"visibleAppCount", 3}, {"audioDeviceCount", 4},
                           {"sampleRate", 48000.0}, {"bufferFrames", 512}, {"healthKinds", {"tapLost", "overload", "tapLost"}},
                           {"localCrashCapture", "enabled; never uploaded automatically"}}));
    EXPECT_EQ(summary.size(), 15u);
    EXPECT_FALSE(summary["architecture"].get<std::string>().empty());
    EXPECT_TRUE(fs::is_empty(environment.temporaryFolder)) << "the work folder is removed";
}

TEST_F(SupportBundleTest, WithoutDiagnosticsTheLocalConfigurationStandsIn)
{
    for (const std::optional<std::string>& payload : {std::optional<std::string>{}, std::optional<std::string>{"not json"},
             std::optional<std::string>{"42"}}) {
        writeText(environment.configFolder / "state.json", configText);
        auto m = members(buildBundle(payload));
        EXPECT_EQ(json::parse(m.at("service-diagnostics.redacted.json")),
                  (json{{"error", "The service returned diagnostics in an unreadable format."}}));
        ASSERT_EQ(m.count("local-config.redacted.json"), 1u);
        const auto config = json::parse(m.at("local-config.redacted.json"));
        EXPECT_EQ(config["apps"][0]["id"], "<redacted:" + Bundle::shortHash("com.example.music") + ">");
        EXPECT_EQ(config["apps"][0]["volume"], 0.5);
        EXPECT_EQ(config["apps"][0]["muted"], false);
        EXPECT_EQ(config["apps"][0]["chain"]["slots"][0]["settingsJSON"], "<redacted: 17 bytes>");
        EXPECT_EQ(config["sampleRate"], 48000);
        const std::string dump = config.dump();
        for (const char* secret : {"com.example", "Music", "BuiltInSpeakerDevice", "My Profile"})
            EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
        EXPECT_EQ(m.count("crash-reports/"), 0u) << "no reports, no folder";

        fs::remove(environment.configFolder / "state.json");
        m = members(buildBundle(payload));
        EXPECT_EQ(m.count("local-config.redacted.json"), 0u);
    }
}

TEST_F(SupportBundleTest, TheDestinationIsReplacedOnlyBySuccessAndNeverWhenAFolder)
{
    writeText(destination(), "the old archive");
    buildBundle(std::nullopt);
    EXPECT_FALSE(readZip(destination()).empty()) << "an existing file is replaced";

    // A build that fails leaves the file that was there.
    writeText(destination(), "the old archive");
    environment.temporaryFolder = destination() / "not-a-folder";
    EXPECT_THROW(buildBundle(std::nullopt), std::exception);
    std::ifstream in(destination());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the old archive");

    // A folder at the destination is refused and kept with its contents.
    environment.temporaryFolder = home.path() / "tmp";
    const fs::path folder = home.path() / "Chosen.zip";
    writeText(folder / "keep.txt", "mine");
    try {
        Bundle::build(folder, std::nullopt, status, false, false, environment);
        FAIL() << "a folder destination must be refused";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("folder"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));
    for (const auto& entry : fs::directory_iterator(home.path()))
        EXPECT_EQ(entry.path().filename().string().find(".Chosen.zip."), std::string::npos) << "no temporary left";
    EXPECT_TRUE(fs::is_empty(environment.temporaryFolder));
}

TEST_F(SupportBundleTest, ExportAsksTheServiceThenRevealsOrReportsTheFailure)
{
    TolvanClient::Environment clientEnvironment;
    clientEnvironment.storeBase = home.path() / "Tolvan";
    clientEnvironment.send = [](const TolvanRequest&, double) -> TolvanReply { throw std::runtime_error("no service"); };
    clientEnvironment.interfaceStyle = [] { return std::string(); };
    clientEnvironment.pollsOnTimer = false;
    TolvanClient client(clientEnvironment);
    spinUntil([&] { return !client.refreshInFlight(); });

    std::vector<std::pair<std::string, double>> requests;
    std::vector<fs::path> revealed;
    std::optional<fs::path> chosen;
    std::string proposed, message;
    Bundle::Ports ports;
    ports.chooseDestination = [&](const std::string& name, const std::string& text) {
        proposed = name;
        message = text;
        return chosen;
    };
    ports.send = [&](const TolvanRequest& request, double timeout) {
        requests.emplace_back(std::string(request.caseName()), timeout);
        const std::string body = R"({"ok": 1})";
        return TolvanReply{true, "", std::nullopt, std::vector<std::uint8_t>(body.begin(), body.end())};
    };
    ports.agentInstalled = [] { return true; };
    ports.reveal = [&](const fs::path& path) { revealed.push_back(path); };
    std::vector<std::string> confirmations;
    ports.confirm = [&](const std::string& text) { confirmations.push_back(text); };
    ports.runDetached = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
    ports.environment = environment;

    Bundle::exportBundle(client, ports);
    EXPECT_TRUE(std::regex_match(proposed, std::regex(R"(Tolvan-Support-\d{4}-\d{2}-\d{2}-\d{4}\.zip)"))) << proposed;
    EXPECT_EQ(message, "The bundle stays on this computer unless you choose to share it.");
    spinFor(0.05);
    EXPECT_TRUE(requests.empty()) << "cancelled: nothing happens";

    chosen = destination();
    Bundle::exportBundle(client, ports);
    ASSERT_TRUE(spinUntil([&] { return !revealed.empty(); }));
    EXPECT_EQ(revealed, std::vector<fs::path>{destination()});
    EXPECT_EQ(confirmations, std::vector<std::string>{"Saved the support bundle to " + destination().string() + "."});
    EXPECT_EQ(requests, (std::vector<std::pair<std::string, double>>{{"diagnostics", 1.5}}));
    EXPECT_EQ(json::parse(members(readZip(destination())).at("summary.json"))["serviceLaunchAgentInstalled"], true);

    chosen = home.path();
    Bundle::exportBundle(client, ports);
    ASSERT_TRUE(spinUntil([&] { return !client.lastError().empty(); }));
    EXPECT_EQ(client.lastError().rfind("Couldn't create the support bundle: ", 0), 0u) << client.lastError();
    EXPECT_TRUE(client.lastErrorCameFromControl());
    EXPECT_EQ(revealed.size(), 1u);
    EXPECT_EQ(confirmations.size(), 1u) << "a failure confirms nothing";
}
