#pragma once

// The streams the audio system keeps held for taps (see
// StreamHolding::heldTaps: on PipeWire, silent sinks that outlive a worker
// that dies and a service that is killed). Those of an application the user
// has muted stay held, also while none of its processes runs, so that a new
// one is silent from its first sound; those of an application whose worker
// runs, or waits out its crash back-off, or that is wanted under control and
// not failing, stay held until its worker takes them; any other's go back to
// their devices (the user released the application, it needs no tap any
// more, or a run that was killed held it). Those held from the first look at
// the audio system (its start, PipeWire back after a restart) stay held until
// a decision on the new graph lets them go: while the settings still hold
// the application from the first look and its control has not failed, a
// passing state (no worker yet, its processes not read yet, the engine not
// yet rebuilt on the daemon that came back) lets none go.

#include <functional>
#include <string>

namespace platform::audio {
class StreamHolding;
}

namespace tolvan {

namespace HeldStreams {

struct Facts {
    // The user has the application muted.
    std::function<bool(const std::string& bundleID)> muted;
    // The application's worker runs or is to start again after its crash
    // back-off, or it is wanted under control and its control has not failed.
    std::function<bool(const std::string& bundleID)> kept;
    // Told before held streams of the application are let go (`begun`),
    // and once they are; may be unset.
    std::function<void(const std::string& bundleID, bool begun)> lettingGo;
    // Held from the first look: the user's settings still hold the
    // application from it, and no tap of it failed to be made since; may
    // be unset (then `kept` alone decides).
    std::function<bool(const std::string& bundleID)> heldFromTheFirstLook;
};

// One pass over the taps whose streams `holding` holds.
void handOver(platform::audio::StreamHolding& holding, const Facts& facts);

} // namespace HeldStreams

} // namespace tolvan
