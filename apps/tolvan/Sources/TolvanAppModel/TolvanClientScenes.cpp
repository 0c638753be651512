#include "TolvanAppModel/TolvanClientScenes.hpp"

#include "TolvanAppModel/TolvanClientCommands.hpp"

namespace tolvan {

namespace {

constexpr double sceneTimeout = 20.0;

} // namespace

void TolvanClientScenes::setNotice(const std::string& text)
{
    notice_ = text;
    port_.changed();
}

void TolvanClientScenes::load(const std::string& name)
{
    notice_ = "Loading " + name + "\u2026";
    port_.changed();
    port_.exchange(TolvanRequest::LoadConfig{name}, sceneTimeout,
                   [this, name](const std::optional<TolvanReply>& reply, bool timedOut) { finish(reply, timedOut, name); });
}

void TolvanClientScenes::finish(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& name)
{
    if (!reply) {
        notice_.clear();
        port_.changed();
        if (timedOut) {
            port_.reportTimedOut();
            return;
        }
        port_.setConnected(false);
        port_.reportControlFailure(std::nullopt, false);
        return;
    }
    port_.setConnected(true);
    if (reply->status) port_.confirm(*reply->status);
    if (reply->ok) {
        port_.acceptReply(*reply);
        notice_ = reply->message.empty() ? "Loaded " + name + "." : reply->message;
        port_.changed();
        port_.syncLocalConfigSoon();
        return;
    }
    notice_.clear();
    port_.changed();
    port_.reportControlFailure(TolvanClientCommands::refusalDetail(*reply), false);
}

} // namespace tolvan
