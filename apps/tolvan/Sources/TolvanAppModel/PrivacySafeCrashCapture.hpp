#pragma once
// A small local record of sessions that did not end cleanly: an uncaught
// exception, or a previous session that never reached its clean quit. Only
// event names, times, versions and a one-way fingerprint are written.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvan {

class PrivacySafeCrashCapture {
public:
    // What the capture needs from its surroundings; the live values come
    // from the process, tests give their own.
    struct Environment {
        std::filesystem::path folder;      // ".../Tolvan/Crash Reports"
        std::string homePath;
        std::string bundlePath;
        std::string appVersion;            // already "development" when unknown
        std::string appBuild;
        std::string osVersion;
        std::function<double()> now;       // seconds since 1970
    };

    static PrivacySafeCrashCapture& shared();

    explicit PrivacySafeCrashCapture(Environment environment);

    // Detects an unfinished previous session, writes the new marker, prunes
    // old reports and installs the process-wide terminate hook.
    void beginSession();
    void record(std::string_view exceptionName, const std::string* reason);
    void finishSessionCleanly();

    // First 8 bytes of SHA-256 of the text, as 16 lower-case hex digits.
    static std::string shortHash(std::string_view text);

    static constexpr const char* markerName = "active-session.json";
    static constexpr std::size_t keptReports = 10;

    // Writes the marker and prunes, without touching the terminate hook
    // (beginSession minus the hook), so tests can run it in-process.
    void beginSessionWithoutHook();

private:
    void writeReport(const std::map<std::string, std::string>& members, const std::string& prefix);
    void pruneReports();
    std::string fileTimestamp() const;
    std::string isoNow() const;

    Environment env_;
    std::mutex lock_;
};

// "development" when the value is missing.
std::string bundleVersionOrDevelopment(const std::filesystem::path& bundlePath, std::string_view key);
// The system's human-readable name and version.
std::string operatingSystemVersion();

} // namespace tolvan
