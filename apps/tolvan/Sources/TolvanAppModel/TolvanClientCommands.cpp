#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

#include "TolvanCore/MixerCommandDispatcher.hpp"

#include "Support/ControlTransport.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

namespace tolvan {

using namespace clientparts;

namespace {

constexpr double outputSelectionTimeout = 12.0;

// A refusal the service sent without words still came from the service: it
// must not read as if the service were unreachable.
constexpr const char* silentRefusal = "the audio service refused it";

// The coalescing key of a request on the mixer command dispatcher: a key,
// a barrier (no key), or not on the dispatcher at all.
enum class Route { keyed, barrier, detached };

Route route(const TolvanRequest& request, std::optional<std::string>& key)
{
    using R = TolvanRequest;
    if (const auto* chain = request.get<R::SetAppChain>()) {
        key = "chain:" + chain->bundleID;
        return Route::keyed;
    }
    if (request.is<R::SetGlobalListening>()) {
        key = "global-listening";
        return Route::keyed;
    }
    if (request.is<R::SetSmartSettings>()) {
        key = "smart-settings";
        return Route::keyed;
    }
    if (request.is<R::UnlockDirect>() || request.is<R::RelockDirect>() || request.is<R::SetAppMuted>() ||
        request.is<R::SetSoloApps>() || request.is<R::SetAppSolo>() || request.is<R::SetAppVisible>() ||
        request.is<R::SetOutputMuted>() || request.is<R::SetDeviceVolume>() || request.is<R::SetDeviceMuted>() ||
        request.is<R::StageMode>() || request.is<R::SetPreferredMics>())
        return Route::barrier;
    return Route::detached;
}

const char* const timedOutText = "The audio service did not answer in time, so that change may not have been applied.";

} // namespace

namespace clientparts {

Answer exchange(const std::function<TolvanReply(const TolvanRequest&, double)>& send, const TolvanRequest& request,
                double timeout)
{
    try {
        return {send(request, timeout), false};
    } catch (const kelmar::ControlTransport::TransportError& error) {
        return {std::nullopt, error.isTimeOut()};
    } catch (const std::exception&) {
        // No connection or an unreadable reply: "no reply".
        return {};
    }
}

std::string refusalDetail(const TolvanReply& reply)
{
    return TolvanClient::sentence(reply.message) ? reply.message : std::string(silentRefusal);
}

} // namespace clientparts

// ---- Failure texts

std::optional<std::string> TolvanClient::sentence(const std::string& text)
{
    auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    if (first >= last) return std::nullopt;
    std::string trimmed(first, last);
    const char end = trimmed.back();
    if (end != '.' && end != '!' && end != '?') trimmed += '.';
    return trimmed;
}

void TolvanClient::reportControlFailure(const std::optional<std::string>& detail, bool reverted)
{
    const auto made = detail ? sentence(*detail) : std::nullopt;
    std::string text = made ? "Couldn't apply that change: " + *made
                            : std::string("Couldn't apply that change because the audio service is unavailable.");
    if (reverted) text += " Your previous setting was restored.";
    setLastError(text);
}

void TolvanClient::reportTimedOut()
{
    setLastError(timedOutText);
    refresh();
}

void TolvanClient::confirm(const TolvanStatus& status)
{
    confirmedStatus_ = status;
    followConfigRevision(status.configRevision);
    publish(confirmedStatus_);
}

void TolvanClient::followConfigRevision(std::uint64_t revision)
{
    // Scenes, imports and other clients change the configuration too: the
    // local copy, which every whole-chain edit starts from, is read again
    // as soon as a status tells of a saved change.
    if (seenConfigRevision_ == revision) return;
    seenConfigRevision_ = revision;
    syncLocalConfig();
}

void TolvanClient::reportRequestFailure(const std::optional<std::string>& detail)
{
    const auto made = detail ? sentence(*detail) : std::nullopt;
    setLastError(made ? "Couldn't complete that request: " + *made
                      : std::string("Couldn't complete that request because the audio service is unavailable."));
}

// ---- The general sender

void TolvanClient::send(const TolvanRequest& request, Action onSuccess, Action rollback)
{
    Rollback counted;
    if (rollback)
        counted = [rollback = std::move(rollback)] {
            rollback();
            return true;
        };
    sendWithRollback(request, std::move(onSuccess), std::move(counted));
}

void TolvanClient::sendWithRollback(const TolvanRequest& request, Action onSuccess, Rollback rollback)
{
    ++controlRevision_;
    TolvanRequest toSend = request;
    bool isOutputSelection = false;
    std::uint64_t outputGeneration = 0;
    if (const auto* selection = request.get<TolvanRequest::SetOutputDevice>()) {
        isOutputSelection = true;
        outputGeneration = ++outputSelectionGeneration_;
        pendingOutputUID_ = selection->uid;
        Q_EMIT changed();
        toSend = TolvanRequest::SetOutputDeviceOrdered{selection->uid, outputSelectionClientID_, outputGeneration};
    }
    const double timeout = isOutputSelection ? outputSelectionTimeout : commandTimeout;
    auto work = [send = environment_.send, back = hop(), toSend, timeout, isOutputSelection, outputGeneration,
                 onSuccess, rollback] {
        auto answer = exchange(send, toSend, timeout);
        back([=](TolvanClient& client) {
            client.finishCommand(answer.reply, answer.timedOut, isOutputSelection, outputGeneration, onSuccess,
                                 rollback);
        });
    };
    std::optional<std::string> key;
    switch (route(request, key)) {
    case Route::keyed:
    case Route::barrier:
        mixerCommands_->submit(key, std::move(work));
        return;
    case Route::detached:
        detached(std::move(work), [this, isOutputSelection, outputGeneration, onSuccess, rollback] {
            finishCommand(std::nullopt, false, isOutputSelection, outputGeneration, onSuccess, rollback);
        });
        return;
    }
}

void TolvanClient::finishCommand(const std::optional<TolvanReply>& reply, bool timedOut, bool isOutputSelection,
                                 std::uint64_t outputGeneration, const Action& onSuccess, const Rollback& rollback)
{
    if (isOutputSelection) {
        if (outputSelectionGeneration_ != outputGeneration) return;
        pendingOutputUID_.reset();
        Q_EMIT changed();
    }
    auto runRollback = [&rollback] { return rollback && rollback(); };
    if (!reply && timedOut) {
        // What the local picture assumed is dropped, and the next status
        // shows what the service really did.
        runRollback();
        reportTimedOut();
        return;
    }
    if (!reply) {
        setConnected(false);
        const bool reverted = runRollback();
        reportControlFailure(std::nullopt, reverted);
        return;
    }
    ++controlRevision_;
    setConnected(true);
    if (reply->status) confirm(*reply->status);
    if (reply->ok) {
        acceptReply(*reply);
        if (onSuccess) onSuccess();
        return;
    }
    const bool reverted = runRollback();
    reportControlFailure(refusalDetail(*reply), reverted);
}

} // namespace tolvan
