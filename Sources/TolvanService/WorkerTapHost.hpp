#pragma once

// The runtime's view of the isolated tap provider: one tap-worker process
// per application. Forwards the engine's tap calls and the runtime's
// queries to the provider, and the provider's callbacks to the runtime.

#include "TolvanService/RuntimeTapHost.hpp"

#include <memory>

namespace tolvan {

class IsolatedTolvanTapProvider;

class WorkerTapHost final : public RuntimeTapHost, public std::enable_shared_from_this<WorkerTapHost> {
    struct PrivateTag {};

public:
    static std::shared_ptr<WorkerTapHost> make(std::shared_ptr<IsolatedTolvanTapProvider> provider);
    WorkerTapHost(PrivateTag, std::shared_ptr<IsolatedTolvanTapProvider> provider);

    IsolatedTolvanTapProvider& provider() const { return *provider_; }

    TapHandle createTap(const std::string& bundleID) override;
    // Each tap is a worker process of its own, started independently: as
    // many start at once as the provider lets be under way (see
    // IsolatedTolvanTapProvider::Timing::startsAtOnce), each making room for
    // the next as it ends, so no start waits for the audio system so long
    // that it gives up.
    std::size_t concurrentCreations() const override;
    void destroyTap(const TapHandle& handle) override;
    void retireReplacedTap(const TapHandle& handle) override;
    void destroyTaps(const std::vector<TapHandle>& handles) override;
    void endCreations() override;
    void stopStarting() override;

    void syncStates() override;
    void syncState(const std::string& bundleID) override;
    AppliedStatesWait appliedStatesWait(const std::set<std::string>& bundleIDs) override;
    std::string sourceDevice(const std::string& bundleID) const override;
    std::string targetDevice(const std::string& bundleID) const override;
    bool ioStale(const std::string& bundleID, double olderThan) const override;
    bool processGroupChanged(const std::string& bundleID,
                             const std::optional<TapProcessIdentity>& current) const override;
    std::optional<WorkerFacts> workerFacts(const std::string& bundleID) const override;
    std::optional<WorkerFacts> workerFactsForStatus(const std::string& bundleID) const override;
    bool streamsOnTheirWay(const std::string& bundleID) const override;
    std::optional<platform::audio::StreamHolding::UnheardStreams> whyUnheard(const std::string& bundleID) const override;
    bool restartPending(const std::string& bundleID) const override;
    void resetCreationBackoff() override;
    void adoptDefaultOutput(const std::string& uid) override;
    void watchMetrics(bool watched) override;

private:
    void forwardCallbacks();

    const std::shared_ptr<IsolatedTolvanTapProvider> provider_;
};

} // namespace tolvan
