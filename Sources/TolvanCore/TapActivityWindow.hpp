#pragma once

// Whether audio is flowing through a tap, judged from the worker's time
// stamps (seconds since 1970): when raw audio was last seen (0 while none has
// been), when the tap was created and when its I/O last ran. The silence of a
// tap that never carried audio counts from its creation.

#include <optional>

namespace tolvan {

struct TapActivityWindow {
    // Whether raw audio was seen within `within` seconds of `now`; nothing
    // when the inputs cannot support an answer: a time that is not finite, a
    // window that is not a positive finite number, a creation or I/O time in
    // the future, I/O itself staler than the window (silence then proves
    // nothing), or a raw-audio time that is negative or in the future.
    static std::optional<bool> recentSignal(double lastRawAudioAt, double createdAt, double lastIOAt, double now,
                                            double within);

    // Whether the tap has carried no raw audio for more than `olderThan`
    // seconds.
    static bool isRawAudioInactive(double lastRawAudioAt, double createdAt, double now, double olderThan);

    // Whether a tap that runs carries nothing: it began to run (`readyAt`, 0
    // while it has not) more than `olderThan` seconds before `now` and has
    // seen no raw audio since. Of an application that plays, such a tap is
    // deaf: its streams reach something other than its input.
    static bool carriesNothing(double lastRawAudioAt, double readyAt, double now, double olderThan);
};

} // namespace tolvan
