#pragma once

// The handler of the lists only the service can make: the installed
// applications with its own judgement of which play audio, the processes
// using audio now, the Audio Unit effects, and the diagnostics document.
// None of them changes anything.

#include "TolvanService/RequestReplies.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

class AUCatalogue;
class AudioProcessDiscovery;
class EngagementEngine;
class RecencyTracker;
struct TolvanStatus;

class ListingRequests : private RequestReplies {
public:
    // What the lists use of the runtime (see RequestHost).
    class Host {
    public:
        virtual ~Host() = default;
        virtual AUCatalogue& auCatalogue() const = 0;
        virtual RecencyTracker& recency() const = 0;
        virtual AudioProcessDiscovery& audioDiscovery() const = 0;
        // The complete live status, fresh.
        virtual TolvanStatus buildStatus() = 0;
    };

    // `version`: the version the service was given; none when it was given
    // none (the diagnostics then say the version is unknown).
    ListingRequests(Host& host, std::optional<std::string> version, EngagementEngine& engine)
        : host_(host), version_(std::move(version)), engine_(engine) {}

    using R = TolvanRequest;
    TolvanReply on(const R::ListInstalledApps&);
    TolvanReply on(const R::ListRunningAudioApps&);
    TolvanReply on(const R::ScanAudioUnits&);
    TolvanReply on(const R::ListAudioUnits&);
    TolvanReply on(const R::Diagnostics&);

    // The diagnostics document, encoded; empty when encoding fails.
    std::vector<std::uint8_t> buildDiagnostics();

private:
    Host& host_;
    const std::optional<std::string> version_;
    EngagementEngine& engine_;
};

} // namespace tolvan
