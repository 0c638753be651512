#include "TolvanAppModel/TolvanClientCommands.hpp"

#include "TolvanCore/MixerCommandDispatcher.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

namespace tolvan {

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

TolvanClientCommands::Answer TolvanClientCommands::exchange(const Send& send, const TolvanRequest& request,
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

std::string TolvanClientCommands::refusalDetail(const TolvanReply& reply)
{
    return sentence(reply.message) ? reply.message : std::string(silentRefusal);
}

TolvanClientCommands::TolvanClientCommands(Port& port)
    : port_(port),
      outputSelectionClientID_(kelmar::UUID::make()),
      mixerCommands_(std::make_unique<MixerCommandDispatcher>())
{
}

TolvanClientCommands::~TolvanClientCommands() = default;

void TolvanClientCommands::stop() { mixerCommands_.reset(); }

void TolvanClientCommands::submit(const std::string& key, std::function<void()> work)
{
    mixerCommands_->submit(key, std::move(work));
}

// ---- Failure texts

std::optional<std::string> TolvanClientCommands::sentence(const std::string& text)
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

void TolvanClientCommands::reportControlFailure(const std::optional<std::string>& detail, bool reverted)
{
    const auto made = detail ? sentence(*detail) : std::nullopt;
    std::string text = made ? "Couldn't apply that change: " + *made
                            : std::string("Couldn't apply that change because the audio service is unavailable.");
    if (reverted) text += " Your previous setting was restored.";
    port_.setLastError(text);
}

void TolvanClientCommands::reportTimedOut()
{
    port_.setLastError(timedOutText);
    port_.refresh();
}

void TolvanClientCommands::reportRequestFailure(const std::optional<std::string>& detail)
{
    const auto made = detail ? sentence(*detail) : std::nullopt;
    port_.setLastError(made ? "Couldn't complete that request: " + *made
                            : std::string("Couldn't complete that request because the audio service is unavailable."));
}

// ---- The general sender

void TolvanClientCommands::send(const TolvanRequest& request, Action onSuccess, Rollback rollback)
{
    port_.advanceControlRevision();
    TolvanRequest toSend = request;
    bool isOutputSelection = false;
    std::uint64_t outputGeneration = 0;
    if (const auto* selection = request.get<TolvanRequest::SetOutputDevice>()) {
        isOutputSelection = true;
        outputGeneration = ++outputSelectionGeneration_;
        pendingOutputUID_ = selection->uid;
        port_.changed();
        toSend = TolvanRequest::SetOutputDeviceOrdered{selection->uid, outputSelectionClientID_, outputGeneration};
    }
    const double wait = isOutputSelection ? outputSelectionTimeout : timeout;
    auto work = [this, send = port_.sender(), back = port_.back(), toSend, wait, isOutputSelection, outputGeneration,
                 onSuccess, rollback] {
        auto answer = exchange(send, toSend, wait);
        back([=, this] {
            finish(answer.reply, answer.timedOut, isOutputSelection, outputGeneration, onSuccess, rollback);
        });
    };
    std::optional<std::string> key;
    switch (route(request, key)) {
    case Route::keyed:
    case Route::barrier:
        mixerCommands_->submit(key, std::move(work));
        return;
    case Route::detached:
        port_.detached(std::move(work), [this, isOutputSelection, outputGeneration, onSuccess, rollback] {
            finish(std::nullopt, false, isOutputSelection, outputGeneration, onSuccess, rollback);
        });
        return;
    }
}

void TolvanClientCommands::finish(const std::optional<TolvanReply>& reply, bool timedOut, bool isOutputSelection,
                                  std::uint64_t outputGeneration, const Action& onSuccess, const Rollback& rollback)
{
    if (isOutputSelection) {
        if (outputSelectionGeneration_ != outputGeneration) return;
        pendingOutputUID_.reset();
        port_.changed();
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
        port_.setConnected(false);
        const bool reverted = runRollback();
        reportControlFailure(std::nullopt, reverted);
        return;
    }
    port_.advanceControlRevision();
    port_.setConnected(true);
    if (reply->status) port_.confirm(*reply->status);
    if (reply->ok) {
        port_.acceptReply(*reply);
        if (onSuccess) onSuccess();
        return;
    }
    const bool reverted = runRollback();
    reportControlFailure(refusalDetail(*reply), reverted);
}

} // namespace tolvan
