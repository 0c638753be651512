#pragma once

// The tap provider of a tap worker's own engagement engine. The worker's
// real tap belongs to its tap engine, which the worker drives itself; the
// engine only needs something to hold for its one application.

#include "TolvanCore/TapProviding.hpp"

namespace tolvan {

class WorkerDummyTaps final : public TapProviding {
public:
    // A new placeholder, for any application.
    TapHandle createTap(const std::string& bundleID) override;
    void destroyTap(const TapHandle& handle) override;
    void retireReplacedTap(const TapHandle& handle) override;
};

} // namespace tolvan
