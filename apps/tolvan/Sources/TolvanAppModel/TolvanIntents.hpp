#pragma once

// The twelve actions other programs run against the service, and the two
// ready-made shortcuts. Each action sends exactly one request on its own
// connection and turns the reply into its result; it goes past the client,
// so nothing is optimistic and nothing rolls back.

#include "TolvanAppModel/Intent.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvan {

// Text shown exactly as the failure of an action.
class TolvanIntentError : public tolvan::intents::IntentError {
public:
    explicit TolvanIntentError(const std::string& message) : IntentError(message), message(message) {}
    std::string message;
};

// One exchange with the service; throws when none happened. The live one is
// `TolvanChannel::send`.
using IntentSender = std::function<TolvanReply(const TolvanRequest&, double timeout)>;

using tolvan::intents::IntentResult;

struct StageModeIntent {
    bool on = false;
    IntentResult perform(const IntentSender& send) const;
};
struct SetAppVolumeIntent {
    std::string bundleID;
    std::int64_t percent = 0;
    IntentResult perform(const IntentSender& send) const;
};
struct MuteAppIntent {
    std::string bundleID;
    bool muted = false;
    IntentResult perform(const IntentSender& send) const;
};
struct SetAppBoostIntent {
    std::string bundleID;
    std::int64_t percent = 0;
    IntentResult perform(const IntentSender& send) const;
};
struct RedirectAppIntent {
    std::string bundleID;
    std::string deviceUID;
    IntentResult perform(const IntentSender& send) const;
};
struct DisengageAppIntent {
    std::string bundleID;
    IntentResult perform(const IntentSender& send) const;
};
struct LoadConfigIntent {
    std::string name;
    IntentResult perform(const IntentSender& send) const;
};
struct SetOutputDeviceIntent {
    std::string device;
    IntentResult perform(const IntentSender& send) const;
};
struct SetOutputVolumeIntent {
    std::int64_t percent = 0;
    IntentResult perform(const IntentSender& send) const;
};
struct GetAppVolumeIntent {
    std::string bundleID;
    IntentResult perform(const IntentSender& send) const;
};
struct GetStageModeIntent {
    IntentResult perform(const IntentSender& send) const;
};
struct BypassAppEffectsIntent {
    std::string bundleID;
    bool bypassed = false;
    IntentResult perform(const IntentSender& send) const;
};

// The actions in declaration order, performing through `send`.
std::vector<tolvan::intents::IntentDescriptor> tolvanIntents(IntentSender send);

namespace TolvanShortcuts {
std::vector<tolvan::intents::AppShortcut> appShortcuts();
}

// The command line runs an action from the desktop's launcher, where no
// terminal shows what it printed, when its first argument is this option:
// the outcome is shown as a desktop notification too.
inline constexpr const char* notifyOption = "--notify";

// What that notification says of an action that ended with `status` after
// printing `out` and `err`: its answer, or why it failed; a service that
// cannot be reached means Tolvan is not running, which the user can mend.
struct IntentNotice {
    std::string summary;
    std::string body;
    bool operator==(const IntentNotice&) const = default;
};
IntentNotice intentNotice(int status, const std::string& out, const std::string& err);

} // namespace tolvan
