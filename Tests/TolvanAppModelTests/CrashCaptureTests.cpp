#include "TolvanAppModel/PrivacySafeCrashCapture.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using tolvan::PrivacySafeCrashCapture;

nlohmann::json readJSON(const fs::path& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

std::set<std::string> reportNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != PrivacySafeCrashCapture::markerName)
            names.insert(entry.path().filename().string());
    return names;
}

class CrashCapture : public ::testing::Test {
protected:
    TempDir home;
    fs::path folder = home.path() / "Crash Reports";
    double clock = 1'700'000'000.0; // 2023-11-14T22:13:20Z

    PrivacySafeCrashCapture make(std::string version = "2.1")
    {
        return PrivacySafeCrashCapture({folder, home.path().string(), home.path().string() + "/Apps/Tolvan.app",
                                        version, "77", "Debian GNU/Linux 12 (bookworm)", [this] { return clock; }});
    }
};

TEST_F(CrashCapture, FirstLaunchWritesOnlyTheMarkerAndCleanQuitRemovesIt)
{
    auto capture = make();
    capture.beginSessionWithoutHook();
    auto marker = readJSON(folder / "active-session.json");
    EXPECT_EQ(marker, (nlohmann::json{{"event", "session-started"},
                                      {"startedAt", "2023-11-14T22:13:20Z"},
                                      {"appVersion", "2.1"},
                                      {"appBuild", "77"},
                                      {"System", "Debian GNU/Linux 12 (bookworm)"}}));
    EXPECT_TRUE(reportNames(folder).empty());
    capture.finishSessionCleanly();
    EXPECT_FALSE(fs::exists(folder / "active-session.json"));
    capture.finishSessionCleanly(); // no marker: still quiet
}

TEST_F(CrashCapture, LeftoverMarkerGivesOneUnexpectedExitReportWithTheDeadSessionsValues)
{
    make("1.0").beginSessionWithoutHook();
    clock += 3600;
    make("2.0").beginSessionWithoutHook();
    auto names = reportNames(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->rfind("unexpected-exit-", 0), 0u);
    auto report = readJSON(folder / *names.begin());
    EXPECT_EQ(report["event"], "previous-session-ended-unexpectedly");
    EXPECT_EQ(report["startedAt"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(report["detectedAt"], "2023-11-14T23:13:20Z");
    EXPECT_EQ(report["appVersion"], "1.0");
    EXPECT_EQ(report.size(), 6u);
    EXPECT_EQ(readJSON(folder / "active-session.json")["appVersion"], "2.0");
}

TEST_F(CrashCapture, MarkerThatIsNotAnObjectIsReplacedWithoutReport)
{
    for (const char* contents : {"[1, 2]", "garbage{", ""}) {
        fs::create_directories(folder);
        std::ofstream(folder / "active-session.json") << contents;
        make().beginSessionWithoutHook();
        EXPECT_TRUE(reportNames(folder).empty()) << contents;
        EXPECT_EQ(readJSON(folder / "active-session.json")["event"], "session-started");
    }
}

// A marker nested 200,000 levels deep is refused as unreadable rather than
// exhausting the stack at every launch.
TEST_F(CrashCapture, MarkerNestedTooDeepIsReplacedWithoutReport)
{
    fs::create_directories(folder);
    std::string deep = "{\"pid\":";
    deep += std::string(200000, '[') + std::string(200000, ']') + "}";
    std::ofstream(folder / "active-session.json") << deep;
    make().beginSessionWithoutHook();
    EXPECT_TRUE(reportNames(folder).empty());
    EXPECT_EQ(readJSON(folder / "active-session.json")["event"], "session-started");
}

TEST_F(CrashCapture, ExceptionReportsMaskTheHomeAndNeverOverwriteEachOther)
{
    auto capture = make();
    std::string reason = "cannot open " + home.path().string() + "/Music/secret.wav";
    capture.record("std::runtime_error", &reason);
    capture.record("std::logic_error", nullptr);
    auto names = reportNames(folder);
    ASSERT_EQ(names.size(), 2u);
    std::set<std::string> fingerprints;
    for (const auto& name : names) {
        EXPECT_EQ(name.rfind("exception-", 0), 0u) << name;
        auto report = readJSON(folder / name);
        EXPECT_EQ(report.size(), 7u);
        EXPECT_EQ(report["event"], "uncaught-objective-c-exception");
        EXPECT_EQ(report.dump().find("secret"), std::string::npos);
        fingerprints.insert(report["reasonFingerprint"].get<std::string>());
    }
    EXPECT_EQ(fingerprints, (std::set<std::string>{PrivacySafeCrashCapture::shortHash("cannot open <home>/Music/secret.wav"),
                                                    PrivacySafeCrashCapture::shortHash("No exception reason")}));
}

TEST(CrashCaptureHash, IsTheFirstEightBytesOfSHA256)
{
    EXPECT_EQ(PrivacySafeCrashCapture::shortHash("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(PrivacySafeCrashCapture::shortHash(""), "e3b0c44298fc1c14");
}

TEST_F(CrashCapture, PruningKeepsTheTenNewestReportsAndNeverTheMarker)
{
    fs::create_directories(folder);
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 12; ++i) {
        fs::path file = folder / ("exception-old-" + std::to_string(i) + ".json");
        std::ofstream(file) << "{}";
        fs::last_write_time(file, base + std::chrono::minutes(i));
    }
    std::ofstream(folder / "active-session.json") << "[]";
    fs::last_write_time(folder / "active-session.json", base - std::chrono::hours(1));
    make().beginSessionWithoutHook();
    auto names = reportNames(folder);
    EXPECT_EQ(names.size(), 10u);
    EXPECT_FALSE(names.count("exception-old-0.json"));
    EXPECT_FALSE(names.count("exception-old-1.json"));
    EXPECT_TRUE(names.count("exception-old-2.json"));
    EXPECT_TRUE(fs::exists(folder / "active-session.json"));
}

TEST(CrashCaptureDeathTest, UncaughtExceptionIsRecordedBeforeTheProcessEnds)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir home;
    ScopedHome scoped(home.path());
    EXPECT_DEATH(
        {
            PrivacySafeCrashCapture::shared().beginSession();
            // An exception escaping a thread's top reaches the terminate hook.
            std::thread([&] { throw std::runtime_error("boom in " + home.path().string()); }).join();
        },
        "");
    fs::path folder = TolvanHomeFolders(home.path()).state / "Crash Reports";
    ASSERT_TRUE(fs::exists(folder / "active-session.json"));
    auto names = reportNames(folder);
    ASSERT_EQ(names.size(), 1u);
    auto report = readJSON(folder / *names.begin());
    EXPECT_EQ(report["exception"], "std::runtime_error");
    EXPECT_EQ(report["reasonFingerprint"], PrivacySafeCrashCapture::shortHash("boom in <home>"));
}

} // namespace
