#pragma once

// The private support bundle: a ZIP the person saves where they choose,
// holding a README, a summary of the last known status, the service's
// diagnostics (or, without them, the local configuration) with identifying
// values replaced by short one-way hashes, and the local crash reports.
// Nothing is uploaded.
//
// The archive is written to a temporary file beside the destination and
// renamed into place, so a failed build never costs the file that was there;
// a folder at the destination is refused.

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanClient;

namespace SupportBundleExporter {

inline constexpr const char* failurePrefix = "Couldn't create the support bundle: ";
inline constexpr const char* panelMessage = "The bundle stays on this computer unless you choose to share it.";
// The confirmation of a saved archive.
std::string savedText(const std::filesystem::path& destination);
inline constexpr const char* unreadableDiagnostics = "The service returned diagnostics in an unreadable format.";
inline constexpr double diagnosticsTimeout = 1.5;

// The README's exact text.
const std::string& readme();

// What a build reads besides its arguments.
struct Environment {
    std::filesystem::path configFolder;    // holds "state.json"
    std::filesystem::path stateFolder;     // holds "Crash Reports"
    std::filesystem::path temporaryFolder; // where the work folder is made
    std::string appVersion;                // already "development" when unknown
    std::string appBuild;
    std::string osVersion;
    std::function<double()> now;           // seconds since 1970
    static Environment live();
};

// The summary object of the bundle.
nlohmann::json summary(const TolvanStatus& status, bool serviceConnected, bool agentInstalled,
                       const Environment& environment);

// Builds the work folder and the archive at `destination`; throws with a
// readable description. The work folder is removed whichever way it ends.
void build(const std::filesystem::path& destination, const std::optional<std::vector<std::uint8_t>>& servicePayload,
           const TolvanStatus& status, bool serviceConnected, bool agentInstalled, const Environment& environment);

// The redaction rule: values under identifying keys hashed (numbers and
// Booleans by a plain marker), the keys of maps keyed by identifiers hashed,
// encoded blobs replaced by their size; a text that an identifying field
// holds is hashed wherever else it appears too, whatever its key.
nlohmann::json redact(const nlohmann::json& value, const std::optional<std::string>& key);
bool isSensitive(const std::optional<std::string>& key);
// Whether the object under `key` is a map whose keys are identifiers.
bool isIdentifierMap(const std::optional<std::string>& key);
// SHA-256 of the text's bytes, the first 6 bytes as 12 lower-case hex digits.
std::string shortHash(const std::string& text);
// The current local time as "yyyy-MM-dd-HHmm".
std::string filenameTimestamp();

struct Ports {
    // The modal save panel: proposed name and message; none when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& proposedName, const std::string& message)>
        chooseDestination;
    std::function<TolvanReply(const TolvanRequest&, double timeout)> send;
    std::function<bool()> agentInstalled;
    std::function<void(const std::filesystem::path&)> reveal;
    // Tells the person where the archive went (`savedText`): a file viewer
    // to reveal it in is not always there.
    std::function<void(const std::string& text)> confirm;
    // Runs work away from the main thread.
    std::function<void(std::function<void()>)> runDetached;
    Environment environment;
    static Ports live();
};

// Asks for the destination, then builds in the background and reveals the
// archive, or shows the failure in the client's banner.
void exportBundle(TolvanClient& client, const Ports& ports);

} // namespace SupportBundleExporter

} // namespace tolvan
