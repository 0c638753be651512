#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

namespace tolvan {

using namespace clientparts;

namespace {

constexpr double sceneTimeout = 20.0;

} // namespace

// ---- Scenes

void TolvanClient::loadScene(const std::string& name)
{
    sceneNotice_ = "Loading " + name + "\u2026";
    Q_EMIT changed();
    detached(
        [send = environment_.send, back = hop(), name] {
            auto answer = exchange(send, TolvanRequest::LoadConfig{name}, sceneTimeout);
            back([answer = std::move(answer), name](TolvanClient& client) {
                client.finishScene(answer.reply, answer.timedOut, name);
            });
        },
        [this, name] { finishScene(std::nullopt, false, name); });
}

void TolvanClient::finishScene(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& name)
{
    if (!reply) {
        sceneNotice_.clear();
        Q_EMIT changed();
        if (timedOut) {
            reportTimedOut();
            return;
        }
        setConnected(false);
        reportControlFailure(std::nullopt, false);
        return;
    }
    setConnected(true);
    if (reply->status) confirm(*reply->status);
    if (reply->ok) {
        acceptReply(*reply);
        sceneNotice_ = reply->message.empty() ? "Loaded " + name + "." : reply->message;
        Q_EMIT changed();
        syncLocalConfigSoon();
        return;
    }
    sceneNotice_.clear();
    Q_EMIT changed();
    reportControlFailure(refusalDetail(*reply), false);
}

} // namespace tolvan
