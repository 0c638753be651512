#include "TolvanAppModel/SupportBundle.hpp"

#include "TolvanAppModel/PrivacySafeCrashCapture.hpp"
#include "TolvanAppModel/ServiceBootstrap.hpp"
#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include "Support/Clock.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <QPointer>
#include <QThreadPool>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tolvan::SupportBundleExporter {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Encoded blobs that can carry profile names or plug-in state.
const std::set<std::string>& blobKeys()
{
    static const std::set<std::string> keys{"settingsJSON", "audioUnitPreset"};
    return keys;
}

std::size_t decodedBase64Size(const std::string& text)
{
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
    // A text shorter than one group holds no byte, whatever its padding.
    const std::size_t whole = text.size() / 4 * 3;
    return whole - std::min({padding, std::size_t(2), whole});
}

std::string architecture()
{
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

std::string isoUTC(double seconds)
{
    const std::time_t t = std::time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// Written plainly (no atomic replacement); a failure throws.
void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("could not write " + path.filename().string());
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("could not write " + path.filename().string());
}

void writeJSON(const fs::path& path, const json& value) { writeFile(path, value.dump(2)); }

std::optional<json> parseDocument(const std::string& bytes)
{
    try {
        auto value = kelmar::json::parse(bytes);
        if (!(value.is_object() || value.is_array())) return std::nullopt;
        return value;
    } catch (const kelmar::json::DecodingError&) {
        return std::nullopt;
    }
}

std::optional<std::string> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Removes the work folder when the build ends, however it ends.
struct WorkFolder {
    fs::path path;
    ~WorkFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct Archive {
    zip_t* handle = nullptr;
    ~Archive()
    {
        if (handle != nullptr) zip_discard(handle);
    }
};

void zipError(zip_t* archive, const std::string& what)
{
    throw std::runtime_error(what + ": " + zip_strerror(archive));
}

// Every entry under the work folder, the folder itself as the archive's
// one top-level entry.
void addTree(zip_t* archive, const fs::path& folder, const std::string& prefix)
{
    if (zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8) < 0) zipError(archive, "could not add " + prefix);
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string name = prefix + entry.path().filename().string();
        if (entry.is_directory()) {
            addTree(archive, entry.path(), name + "/");
            continue;
        }
        zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, 0);
        if (source == nullptr) zipError(archive, "could not read " + name);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zipError(archive, "could not add " + name);
        }
    }
}

// The archive goes to a new file beside the destination, then over it in
// one rename; the file that was there stays until then.
void writeArchive(const fs::path& workFolder, const fs::path& destination)
{
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(destination, error)))
        throw std::runtime_error("the destination \"" + destination.filename().string() + "\" is a folder");
    std::string pattern = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) fail("could not write beside " + destination.filename().string(), errno);
    ::close(fd);
    const fs::path temporary = pattern;
    try {
        int code = 0;
        Archive archive;
        archive.handle = zip_open(temporary.c_str(), ZIP_TRUNCATE, &code);
        if (archive.handle == nullptr) {
            zip_error_t zerror;
            zip_error_init_with_code(&zerror, code);
            const std::string text = zip_error_strerror(&zerror);
            zip_error_fini(&zerror);
            throw std::runtime_error("could not create the archive: " + text);
        }
        addTree(archive.handle, workFolder, workFolder.filename().string() + "/");
        if (zip_close(archive.handle) != 0) zipError(archive.handle, "could not write the archive");
        archive.handle = nullptr;
        if (::rename(temporary.c_str(), destination.c_str()) != 0) fail("could not save the archive", errno);
    } catch (...) {
        fs::remove(temporary, error);
        throw;
    }
}

} // namespace

const std::string& readme()
{
    static const std::string text =
        "TOLVAN SUPPORT BUNDLE\n"
        "\n"
        "Created locally by Tolvan. Nothing was uploaded automatically.\n"
        "App and device names, bundle identifiers, user names, and file paths are replaced\n"
        "with short one-way hashes. These hashes let support correlate repeated references\n"
        "inside this bundle without revealing the original values.\n"
        "\n"
        "Contents:\n"
        "- summary.json: product, OS, audio counts, and current health state\n"
        "- service-diagnostics.redacted.json: local service diagnostics with identifiers redacted\n"
        "- local-config.redacted.json: offline fallback when the audio service cannot answer\n"
        "- crash-reports/: Tolvan's local unexpected-exit markers, if any";
    return text;
}

Environment Environment::live()
{
    Environment e;
    e.configFolder = TolvanConfigStore::defaultBase();
    e.stateFolder = TolvanFolders::state();
    std::error_code error;
    e.temporaryFolder = fs::temp_directory_path(error);
    if (error) e.temporaryFolder = "/tmp";
    const auto bundle = platform::bundles::mainBundlePath();
    e.appVersion = bundleVersionOrDevelopment(bundle, "CFBundleShortVersionString");
    e.appBuild = bundleVersionOrDevelopment(bundle, "CFBundleVersion");
    e.osVersion = operatingSystemVersion();
    e.now = [] { return kelmar::Clock::secondsSince1970(); };
    return e;
}

// The first six bytes of the SHA-256 digest, as 12 lower-case hex digits.
std::string shortHash(const std::string& text) { return PrivacySafeCrashCapture::shortHash(text).substr(0, 12); }

bool isIdentifierMap(const std::optional<std::string>& key)
{
    // Last-heard times by bundle id, per-device volumes by device UID.
    static const std::set<std::string> maps{"audibleAppLastHeardAt", "volumePerDevice"};
    return key && maps.count(*key) != 0;
}

bool isSensitive(const std::optional<std::string>& key)
{
    if (!key) return false;
    std::string lower = *key;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "id" || lower == "detail") return true;
    // "label" carries device names (output onsets).
    // "hero" and "appid": the Follow-Me hero and the frontmost application.
    for (const char* part : {"name", "path", "bundle", "uid", "identifier", "process", "pid", "user", "home",
             "machine", "signature", "secret", "token", "email", "label", "hero", "appid"})
        if (lower.find(part) != std::string::npos) return true;
    return false;
}

namespace {

// The key a list's element sits under: the list's own, except that an
// object in a list is never a map keyed by identifiers (only the object
// right under the map's name is one).
std::optional<std::string> elementKey(const json& element, const std::optional<std::string>& key)
{
    return element.is_object() && isIdentifierMap(key) ? std::nullopt : key;
}

// Every text an identifying field holds, and every key of a map keyed by
// identifiers: the same text is redacted wherever else it sits. A map's
// values sit under no key of their own: whatever they hold is read by its
// own keys.
void collectIdentifying(const json& value, const std::optional<std::string>& key, std::set<std::string>& out)
{
    if (value.is_object()) {
        const bool keyedByIdentifier = isIdentifierMap(key);
        for (const auto& [member, inner] : value.items()) {
            if (keyedByIdentifier) out.insert(member);
            collectIdentifying(inner, keyedByIdentifier ? std::nullopt : std::optional<std::string>(member), out);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) collectIdentifying(element, elementKey(element, key), out);
    } else if (value.is_string() && isSensitive(key) && blobKeys().count(*key) == 0 && !value.get<std::string>().empty()) {
        out.insert(value.get<std::string>());
    }
}

json redactKnowing(const json& value, const std::optional<std::string>& key, const std::set<std::string>& identifying)
{
    if (value.is_object()) {
        json out = json::object();
        const bool keyedByIdentifier = isIdentifierMap(key);
        for (const auto& [member, inner] : value.items()) {
            if (keyedByIdentifier)
                out["<redacted:" + shortHash(member) + ">"] = redactKnowing(inner, std::nullopt, identifying);
            else
                out[member] = redactKnowing(inner, member, identifying);
        }
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) out.push_back(redactKnowing(element, elementKey(element, key), identifying));
        return out;
    }
    if (value.is_string() && key && blobKeys().count(*key) != 0)
        return "<redacted: " + std::to_string(decodedBase64Size(value.get<std::string>())) + " bytes>";
    if (value.is_string() && (isSensitive(key) || identifying.count(value.get<std::string>()) != 0))
        return "<redacted:" + shortHash(value.get<std::string>()) + ">";
    if (!isSensitive(key)) return value;
    if (value.is_number() || value.is_boolean()) return "<redacted>";
    return value;
}

} // namespace

json redact(const json& value, const std::optional<std::string>& key)
{
    std::set<std::string> identifying;
    collectIdentifying(value, key, identifying);
    return redactKnowing(value, key, identifying);
}

std::string filenameTimestamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M", &local);
    return text;
}

json summary(const TolvanStatus& status, bool serviceConnected, bool agentInstalled, const Environment& e)
{
    json kinds = json::array();
    for (const auto& event : status.health) kinds.push_back(event.kind);
    return json{
        {"createdAt", isoUTC(e.now())},
        {"appVersion", e.appVersion},
        {"appBuild", e.appBuild},
        {"System", e.osVersion},
        {"architecture", architecture()},
        {"serviceConnectedAtExport", serviceConnected},
        {"serviceLaunchAgentInstalled", agentInstalled},
        {"stageMode", status.stageMode},
        {"engagedAppCount", status.engagedCount},
        {"visibleAppCount", status.apps.size()},
        {"audioDeviceCount", status.devices.size()},
        {"sampleRate", status.sampleRate},
        {"bufferFrames", status.bufferFrames},
        {"healthKinds", kinds},
        {"localCrashCapture", "enabled; never uploaded automatically"},
    };
}

void build(const fs::path& destination, const std::optional<std::vector<std::uint8_t>>& servicePayload,
           const TolvanStatus& status, bool serviceConnected, bool agentInstalled, const Environment& e)
{
    // Owner-only: the work folder holds the data before it is redacted away.
    const fs::path folder = e.temporaryFolder / ("Tolvan Support " + kelmar::UUID::make());
    std::error_code error;
    fs::create_directories(e.temporaryFolder, error);
    if (::mkdir(folder.c_str(), 0700) != 0) fail("could not create the work folder", errno);
    WorkFolder work{folder};

    writeFile(folder / "README.txt", readme());
    writeJSON(folder / "summary.json", summary(status, serviceConnected, agentInstalled, e));

    std::optional<json> diagnostics;
    if (servicePayload) diagnostics = parseDocument(std::string(servicePayload->begin(), servicePayload->end()));
    if (diagnostics) {
        writeJSON(folder / "service-diagnostics.redacted.json", redact(*diagnostics, std::nullopt));
    } else {
        writeJSON(folder / "service-diagnostics.redacted.json", json{{"error", unreadableDiagnostics}});
        if (const auto text = readFile(e.configFolder / "state.json"))
            if (const auto config = parseDocument(*text))
                writeJSON(folder / "local-config.redacted.json", redact(*config, std::nullopt));
    }

    std::vector<fs::path> reports;
    for (fs::directory_iterator it(e.stateFolder / "Crash Reports", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name == PrivacySafeCrashCapture::markerName) continue;
        reports.push_back(it->path());
    }
    if (!reports.empty()) {
        if (::mkdir((folder / "crash-reports").c_str(), 0700) != 0) fail("could not create crash-reports", errno);
        for (const auto& report : reports) {
            std::error_code skipped;
            fs::copy(report, folder / "crash-reports" / report.filename(), fs::copy_options::recursive, skipped);
        }
    }

    writeArchive(folder, destination);
}

std::string savedText(const fs::path& destination)
{
    return "Saved the support bundle to " + destination.string() + ".";
}

Ports Ports::live()
{
    Ports p;
    p.send = [](const TolvanRequest& request, double timeout) { return TolvanChannel::send(request, timeout); };
    p.agentInstalled = [] { return ServiceBootstrap::live(currentBootstrapContext(), [] {}).agentInstalled(); };
    p.runDetached = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    p.reveal = [](const fs::path&) {};
    p.environment = Environment::live();
    return p;
}

void exportBundle(TolvanClient& client, const Ports& ports)
{
    const auto destination = ports.chooseDestination
        ? ports.chooseDestination("Tolvan-Support-" + filenameTimestamp() + ".zip", panelMessage) : std::nullopt;
    if (!destination || destination->empty()) return;
    const TolvanStatus status = client.status();
    const bool connected = client.connected();
    const bool agent = ports.agentInstalled && ports.agentInstalled();
    QPointer<TolvanClient> owner(&client);
    ports.runDetached([ports, owner, destination = *destination, status, connected, agent] {
        std::optional<std::vector<std::uint8_t>> payload;
        try {
            const auto reply = ports.send(TolvanRequest::Diagnostics{}, diagnosticsTimeout);
            if (reply.ok) payload = reply.payload;
        } catch (const std::exception&) {
        }
        std::optional<std::string> failure;
        try {
            build(destination, payload, status, connected, agent, ports.environment);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        postToMain([ports, owner, destination, failure] {
            if (!failure) {
                if (ports.reveal) ports.reveal(destination);
                if (ports.confirm) ports.confirm(savedText(destination));
            } else if (owner) {
                owner->reportControlMessage(failurePrefix + *failure);
            }
        });
    });
}

} // namespace tolvan::SupportBundleExporter
