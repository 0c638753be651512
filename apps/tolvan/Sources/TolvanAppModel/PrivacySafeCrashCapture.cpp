#include "TolvanAppModel/PrivacySafeCrashCapture.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Support/Clock.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UserFolders.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <fstream>
#include <memory>
#include <typeinfo>
#include <vector>

namespace tolvan {

namespace fs = std::filesystem;

namespace {

// A marker holds a few short fields; anything larger is not one of ours.
constexpr std::size_t markerLimit = 64 * 1024;

std::string formatTime(double seconds, bool utc, const char* pattern)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (utc)
        gmtime_r(&t, &parts);
    else
        localtime_r(&t, &parts);
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, n);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string demangled(const std::type_info* type)
{
    if (!type)
        return "unknown";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

// An exception escaping to the top of any thread lands here: it is recorded
// and the process then ends as it would have without the hook.
[[noreturn]] void onTerminate()
{
    std::string name = demangled(abi::__cxa_current_exception_type());
    std::string reason;
    bool hasReason = false;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason = e.what();
            hasReason = true;
        } catch (...) {
        }
    }
    try {
        PrivacySafeCrashCapture::shared().record(name, hasReason ? &reason : nullptr);
    } catch (...) {
    }
    std::abort();
}

} // namespace

std::string bundleVersionOrDevelopment(const fs::path& bundlePath, std::string_view key)
{
    if (auto bundle = platform::bundles::Bundle::open(bundlePath))
        if (auto value = bundle->string(key))
            return *value;
    return "development";
}

std::string operatingSystemVersion()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "Linux";
}

PrivacySafeCrashCapture& PrivacySafeCrashCapture::shared()
{
    static PrivacySafeCrashCapture* instance = [] {
        fs::path bundle = platform::bundles::mainBundlePath();
        Environment env;
        env.folder = TolvanFolders::state() / "Crash Reports";
        env.homePath = kelmar::UserFolders::home().string();
        env.bundlePath = bundle.string();
        env.appVersion = bundleVersionOrDevelopment(bundle, "CFBundleShortVersionString");
        env.appBuild = bundleVersionOrDevelopment(bundle, "CFBundleVersion");
        env.osVersion = operatingSystemVersion();
        env.now = [] { return kelmar::Clock::secondsSince1970(); };
        // Never destroyed: the terminate hook may run during static teardown.
        return new PrivacySafeCrashCapture(std::move(env));
    }();
    return *instance;
}

PrivacySafeCrashCapture::PrivacySafeCrashCapture(Environment environment)
    : env_(std::move(environment))
{
}

std::string PrivacySafeCrashCapture::shortHash(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string PrivacySafeCrashCapture::fileTimestamp() const
{
    return formatTime(env_.now(), false, "%Y%m%d-%H%M%S");
}

std::string PrivacySafeCrashCapture::isoNow() const
{
    return formatTime(env_.now(), true, "%Y-%m-%dT%H:%M:%SZ");
}

void PrivacySafeCrashCapture::beginSession()
{
    beginSessionWithoutHook();
    std::set_terminate(onTerminate);
}

void PrivacySafeCrashCapture::beginSessionWithoutHook()
{
    std::lock_guard guard(lock_);
    std::error_code ignored;
    fs::create_directories(env_.folder, ignored);

    fs::path marker = env_.folder / markerName;
    try {
        auto previous = kelmar::json::parse(kelmar::FileIO::readFile(marker, markerLimit));
        if (previous.is_object()) {
            std::map<std::string, std::string> members;
            for (auto& [key, value] : previous.items())
                members[key] = value.is_string() ? value.get<std::string>() : value.dump();
            members["event"] = "previous-session-ended-unexpectedly";
            members["detectedAt"] = isoNow();
            writeReport(members, "unexpected-exit");
        }
    } catch (...) {
        // No marker, or one that cannot be read: nothing to report.
    }

    nlohmann::json fresh = {
        {"event", "session-started"},
        {"startedAt", isoNow()},
        {"appVersion", env_.appVersion},
        {"appBuild", env_.appBuild},
        {"System", env_.osVersion},
    };
    try {
        kelmar::FileIO::writeJSON(marker, fresh);
    } catch (...) {
    }
    pruneReports();
}

void PrivacySafeCrashCapture::record(std::string_view exceptionName, const std::string* reason)
{
    std::lock_guard guard(lock_);
    std::string masked = reason ? *reason : std::string("No exception reason");
    replaceAll(masked, env_.homePath, "<home>");
    replaceAll(masked, env_.bundlePath, "<Tolvan.app>");
    std::error_code ignored;
    fs::create_directories(env_.folder, ignored);
    writeReport({{"event", "uncaught-objective-c-exception"},
                 {"detectedAt", isoNow()},
                 {"exception", std::string(exceptionName)},
                 {"reasonFingerprint", shortHash(masked)},
                 {"appVersion", env_.appVersion},
                 {"appBuild", env_.appBuild},
                 {"System", env_.osVersion}},
                "exception");
}

void PrivacySafeCrashCapture::finishSessionCleanly()
{
    std::lock_guard guard(lock_);
    std::error_code ignored;
    fs::remove(env_.folder / markerName, ignored);
}

void PrivacySafeCrashCapture::writeReport(const std::map<std::string, std::string>& members, const std::string& prefix)
{
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, value] : members)
        document[key] = value;
    // Two reports of one kind within a second must not replace each other.
    std::string stem = prefix + "-" + fileTimestamp();
    fs::path target = env_.folder / (stem + ".json");
    std::error_code ignored;
    for (int n = 2; fs::exists(target, ignored) && n < 1000; ++n)
        target = env_.folder / (stem + "-" + std::to_string(n) + ".json");
    try {
        kelmar::FileIO::writeJSON(target, document);
    } catch (...) {
    }
}

void PrivacySafeCrashCapture::pruneReports()
{
    struct Entry {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(env_.folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || name == markerName)
            continue;
        std::error_code timeError;
        auto modified = fs::last_write_time(it->path(), timeError);
        entries.push_back({it->path(), timeError ? fs::file_time_type::min() : modified});
    }
    if (error)
        return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    for (std::size_t i = keptReports; i < entries.size(); ++i) {
        std::error_code ignored;
        fs::remove_all(entries[i].path, ignored);
    }
}

} // namespace tolvan
