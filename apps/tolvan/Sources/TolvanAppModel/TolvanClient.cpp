#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/AlertPresenter.hpp"
#include "TolvanAppModel/Appearance.hpp"
#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/DeviceListPolicy.hpp"
#include "TolvanCore/MixerCommandDispatcher.hpp"
#include "TolvanCore/MixerPresentation.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/BackgroundQueue.hpp"
#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/Syslog/Syslog.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>

namespace tolvan {

namespace {

constexpr double commandTimeout = 5.0;
constexpr double outputSelectionTimeout = 12.0;
constexpr double listRetryTimeout = 12.0;
constexpr double displayOrderTimeout = 15.0;
constexpr double sceneTimeout = 20.0;
constexpr double dragHold = 3.0;
constexpr double settleHold = 1.2;
constexpr int syncDelayMilliseconds = 350;
constexpr int slowCadenceTicks = 12;

// A refusal the service sent without words still came from the service: it
// must not read as if the service were unreachable.
constexpr const char* silentRefusal = "the audio service refused it";

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class T>
void eraseAll(std::vector<T>& list, const T& value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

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

// What one exchange came to: the reply, or none. None after the time-out
// is not a refusal: the service may yet have acted on the request.
struct Answer {
    std::optional<TolvanReply> reply;
    bool timedOut = false;
};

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

// The requests that are not mixer commands share these threads: one slow
// request leaves the others threads to run on, and a burst of requests
// waits its turn instead of starting a thread each. Never destroyed, so no
// destructor at exit joins its threads; each client waits for its own.
kelmar::BackgroundQueue& requestQueue()
{
    static auto* queue = new kelmar::BackgroundQueue(4, 256);
    return *queue;
}

const char* const timedOutText = "The audio service did not answer in time, so that change may not have been applied.";

// The detail a refused reply reports.
std::string refusalDetail(const TolvanReply& reply)
{
    return TolvanClient::sentence(reply.message) ? reply.message : std::string(silentRefusal);
}

template <class T>
std::function<std::optional<std::vector<T>>(const std::vector<std::uint8_t>&)> listDecoder()
{
    return [](const std::vector<std::uint8_t>& bytes) -> std::optional<std::vector<T>> {
        try {
            const auto document = kelmar::json::parse(std::span<const std::uint8_t>(bytes));
            if (!document.is_array()) return std::nullopt;
            std::vector<T> out;
            for (const auto& element : document) {
                if constexpr (std::is_same_v<T, std::string>) {
                    if (!element.is_string()) return std::nullopt;
                    out.push_back(element.template get<std::string>());
                } else {
                    out.push_back(T::fromJSON(element));
                }
            }
            return out;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

// A listed payload that replaces one of the client's lists when it decodes.
template <class Element>
std::function<std::function<void(TolvanClient&)>(const std::vector<std::uint8_t>&)> replacingList(
    std::vector<Element> TolvanClient::*member)
{
    return [member](const std::vector<std::uint8_t>& bytes) -> std::function<void(TolvanClient&)> {
        auto list = listDecoder<Element>()(bytes);
        if (!list) return {};
        return [member, list = std::move(*list)](TolvanClient& client) {
            client.*member = list;
            Q_EMIT client.changed();
        };
    };
}

} // namespace

// A way back to the main thread that does nothing once the client is gone.
// Made on the main thread; safe to copy and call from any thread.
struct TolvanClient::Hop {
    std::weak_ptr<int> alive;
    TolvanClient* client;

    void operator()(std::function<void(TolvanClient&)> step) const
    {
        auto* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [alive = alive, client = client, step = std::move(step)] {
                if (alive.expired()) return;
                step(*client);
            },
            Qt::QueuedConnection);
    }
};

TolvanClient::Hop TolvanClient::hop()
{
    return Hop{alive_, this};
}

// How many of the client's requests have still to finish on the request
// threads. The count is shared with the work itself, so that the last
// request to finish can still signal a client that waits to be gone.
struct TolvanClient::Requests {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t outstanding = 0;
};

void TolvanClient::detached(std::function<void()> work, const std::function<void()>& refused)
{
    {
        std::lock_guard lock(requests_->mutex);
        ++requests_->outstanding;
    }
    auto counted = [requests = requests_, work = std::move(work)]() mutable {
        work();
        // What the work holds (the environment's send among it) goes before
        // the client may.
        work = nullptr;
        std::lock_guard lock(requests->mutex);
        --requests->outstanding;
        requests->finished.notify_all();
    };
    if (requestQueue().async(std::move(counted))) return;
    {
        std::lock_guard lock(requests_->mutex);
        --requests_->outstanding;
    }
    if (refused) refused();
}

TolvanClient::TolvanClient() : TolvanClient(Environment{}) {}

TolvanClient::TolvanClient(Environment environment)
    : environment_(std::move(environment)), requests_(std::make_shared<Requests>())
{
    if (!environment_.send) environment_.send = TolvanChannel::send;
    if (!environment_.now) environment_.now = steadySeconds;
    if (!environment_.surfaces) environment_.surfaces = [] { return SurfaceRole::mixer; };
    if (!environment_.windowsInLiveResize) environment_.windowsInLiveResize = [] { return false; };
    if (!environment_.interfaceStyle) {
        environment_.interfaceStyle = [] { return Appearance::shared().interfaceStyle(); };
        connect(&Appearance::shared(), &Appearance::themeChanged, this, &TolvanClient::applyTheme);
    }

    status_.sampleRate = 48000.0;
    status_.bufferFrames = 512;
    confirmedStatus_ = status_;

    store_ = std::make_unique<TolvanConfigStore>(environment_.storeBase.empty() ? TolvanConfigStore::defaultBase()
                                                                                : environment_.storeBase);
    outputSelectionClientID_ = kelmar::UUID::make();
    mixerCommands_ = std::make_unique<MixerCommandDispatcher>();
    orderCommandQueue_ = std::make_unique<platform::dispatch::SerialQueue>("com.quorvanetlabs.tolvan.order-commands");

    try {
        // Under the lock the service also takes: with no document yet, both
        // programs would otherwise write the first-run one at the same time.
        localConfig_ = store_->withExclusiveAccess([this] { return store_->load(); });
    } catch (const std::exception&) {
        localConfig_ = TolvanConfig::firstRunDefaults();
    }
    try {
        quickConfigs_ = store_->listQuickConfigs();
    } catch (const std::exception&) {
        quickConfigs_.clear();
    }
    applyTheme();
    startPolling();

    std::optional<std::string> notice;
    try {
        notice = store_->takeRecoveryNotice();
    } catch (const std::exception& error) {
        platform::syslog::log(std::string("Tolvan: could not read the settings repair notice: ") + error.what());
    }
    if (notice && environment_.alerts) {
        QTimer::singleShot(0, this, [alerts = environment_.alerts, text = *notice] {
            alerts->present(Alert{"Tolvan repaired its settings", text, {}}, {});
        });
    }
}

TolvanClient::~TolvanClient()
{
    // Outcomes still on their way find the client gone.
    alive_.reset();
    // The environment's send, which requests still running use, may rely on
    // what goes with the client's owner.
    {
        std::unique_lock lock(requests_->mutex);
        requests_->finished.wait(lock, [this] { return requests_->outstanding == 0; });
    }
    orderCommandQueue_.reset();
    mixerCommands_.reset();
}

double TolvanClient::now() const { return environment_.now(); }

SurfaceRole TolvanClient::surface() const { return environment_.surfaces(); }

// ---- Published state

void TolvanClient::setStatus(TolvanStatus value)
{
    const bool differs = value != status_;
    status_ = std::move(value);
    if (!differs) return;
    if (surface() == SurfaceRole::other)
        statusChangedWhileHidden_ = true;
    else
        Q_EMIT changed();
    Q_EMIT statusValueChanged();
}

void TolvanClient::setConnected(bool value)
{
    if (connected_ == value) return;
    connected_ = value;
    Q_EMIT changed();
}

void TolvanClient::setLastError(const std::string& text)
{
    if (text != lastError_ || lastErrorIsWarning_) {
        lastError_ = text;
        lastErrorIsWarning_ = false;
        Q_EMIT changed();
    }
    lastErrorCameFromControl_ = true;
}

void TolvanClient::acceptReply(const TolvanReply& reply)
{
    if (!reply.warning) return clearLastError();
    // The change is in force: nothing is rolled back, but the user learns
    // what may not last (a save that failed).
    std::string text = sentence(*reply.warning).value_or("The change was applied with a warning.");
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    setLastError(text);
    lastErrorIsWarning_ = true;
}

void TolvanClient::clearLastError()
{
    if (!lastError_.empty()) {
        lastError_.clear();
        Q_EMIT changed();
    }
    lastErrorIsWarning_ = false;
    lastErrorCameFromControl_ = false;
}

void TolvanClient::dismissError() { clearLastError(); }

void TolvanClient::clearRemovedApp()
{
    removedApp_.reset();
    Q_EMIT changed();
}

void TolvanClient::setUpdateSafetyObserver(std::function<void(const std::optional<TolvanStatus>&)> observer)
{
    updateSafetyObserver_ = std::move(observer);
}

AppAudioState TolvanClient::defaultRecord(const std::string& bundleID, const std::string& displayName) const
{
    AppAudioState record;
    record.id = bundleID;
    record.displayName = displayName;
    return record; // the record's own defaults are the client's
}

AppAudioState TolvanClient::appConfig(const std::string& bundleID) const
{
    if (auto record = localConfig_.app(bundleID)) return *record;
    return defaultRecord(bundleID, bundleID);
}

AppMeterModel& TolvanClient::meter(const std::string& bundleID)
{
    auto& model = meters_[bundleID];
    if (model == nullptr) model = new AppMeterModel(this);
    return *model;
}

std::optional<Color> TolvanClient::accentColor() const
{
    const std::string& raw = localConfig_.ui.accentHex;
    auto isAlphanumeric = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    auto first = std::find_if(raw.begin(), raw.end(), isAlphanumeric);
    auto last = std::find_if(raw.rbegin(), raw.rend(), isAlphanumeric).base();
    if (first >= last) return std::nullopt;
    const std::string digits(first, last);
    if (digits.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return Color::fromHex(value);
}

// ---- Theme

void TolvanClient::applyTheme()
{
    std::string style = environment_.interfaceStyle();
    std::transform(style.begin(), style.end(), style.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool systemDark = style.find("dark") != std::string::npos;
    const std::string& theme = localConfig_.ui.theme;
    if (theme == "light")
        Tokens::light = true;
    else if (theme == "dark")
        Tokens::light = false;
    else
        Tokens::light = !systemDark;
    Tokens::accent = accentColor();
    Q_EMIT changed();
}

// ---- Poll and refresh

void TolvanClient::startPolling()
{
    refresh();
    if (!environment_.pollsOnTimer) return;
    auto* timer = new QTimer(this);
    timer->setInterval(250);
    timer->setTimerType(Qt::CoarseTimer);
    connect(timer, &QTimer::timeout, this, &TolvanClient::poll);
    timer->start();
}

void TolvanClient::poll()
{
    if (PanelState::shared().liveResizing() || environment_.windowsInLiveResize()) return;
    const SurfaceRole role = surface();
    drawHiddenChange(role);
    if (role == SurfaceRole::mixer) {
        hiddenPollTicks_ = 0;
        refresh();
        return;
    }
    if (++hiddenPollTicks_ < slowCadenceTicks) return;
    hiddenPollTicks_ = 0;
    refresh();
}

void TolvanClient::surfacesChanged()
{
    if (statusChangedWhileHidden_) drawHiddenChange(surface());
}

void TolvanClient::drawHiddenChange(SurfaceRole role)
{
    if (role == SurfaceRole::other || !statusChangedWhileHidden_) return;
    statusChangedWhileHidden_ = false;
    Q_EMIT changed();
}

void TolvanClient::reportFrontmost(std::int32_t pid)
{
    detached(
        [send = environment_.send, pid] {
            const auto reply = exchange(send, TolvanRequest::ReportFrontmost{pid}, commandTimeout).reply;
            if (reply && !reply->ok)
                platform::syslog::log("Tolvan: the audio service did not take the focus report: " + reply->message);
        },
        {});
}

void TolvanClient::refresh()
{
    if (refreshInFlight_) return;
    refreshInFlight_ = true;
    const std::uint64_t revision = controlRevision_;
    detached(
        [send = environment_.send, back = hop(), revision] {
            auto reply = exchange(send, TolvanRequest::Status{}, commandTimeout).reply;
            back([reply = std::move(reply), revision](TolvanClient& client) { client.finishRefresh(reply, revision); });
        },
        [this, revision] { finishRefresh(std::nullopt, revision); });
}

void TolvanClient::finishRefresh(const std::optional<TolvanReply>& reply, std::uint64_t revision)
{
    refreshInFlight_ = false;
    if (reply) {
        if (updateSafetyObserver_) updateSafetyObserver_(reply->ok ? reply->status : std::nullopt);
        if (reply->status) followConfigRevision(reply->status->configRevision);
        if (reply->status && controlRevision_ == revision) {
            confirmedStatus_ = *reply->status;
            publish(confirmedStatus_);
        }
        setConnected(true);
    } else {
        if (updateSafetyObserver_) updateSafetyObserver_(std::nullopt);
        setConnected(false);
    }
    if (!lastErrorCameFromControl_ && !lastError_.empty()) {
        lastError_.clear();
        Q_EMIT changed();
    }
}

// ---- Publishing and the pending overlay

void TolvanClient::publish(const TolvanStatus& status)
{
    if (PanelState::shared().liveResizing()) return;
    if (surface() != SurfaceRole::other) {
        for (const auto& app : status.apps) meter(app.id).setSegments(MixerPresentation::meterSegments(app.level));
        for (auto it = meters_.begin(); it != meters_.end();) {
            const bool listed = std::any_of(status.apps.begin(), status.apps.end(),
                                            [&](const AppLiveStatus& app) { return app.id == it->first; });
            if (listed) {
                ++it;
                continue;
            }
            it->second->deleteLater();
            it = meters_.erase(it);
        }
    }
    TolvanStatus shown = MixerPresentation::snapshot(overlayPending(status));
    if (shown != status_) setStatus(std::move(shown));
}

TolvanStatus TolvanClient::overlayPending(const TolvanStatus& status)
{
    TolvanStatus out = status;
    const auto& hidden = localConfig_.hiddenAppIDs;
    std::erase_if(out.apps, [&](const AppLiveStatus& app) { return contains(hidden, app.id); });
    if (out.recentOnsets) std::erase_if(*out.recentOnsets, [&](const AudioOnset& o) { return contains(hidden, o.id); });

    if (pendingSolo_) {
        out.soloAppIDs = pendingSolo_->ids;
        for (auto& app : out.apps) app.soloed = contains(pendingSolo_->ids, app.id);
    }
    for (auto& app : out.apps) {
        if (auto it = pendingAppBypass_.find(app.id); it != pendingAppBypass_.end()) app.directLocked = it->second.value;
    }
    if (pendingDisplayOrder_) {
        const auto& ids = pendingDisplayOrder_->ids;
        for (auto& app : out.apps) {
            auto position = std::find(ids.begin(), ids.end(), app.id);
            app.displayRank = position == ids.end() ? std::nullopt
                                                    : std::optional<std::int64_t>(position - ids.begin());
        }
        out.apps = AppListPolicy::ordered(std::move(out.apps));
    }

    const double present = now();
    std::erase_if(pendingVolumes_, [&](const auto& entry) { return !(entry.second.until > present); });
    std::erase_if(pendingMutes_, [&](const auto& entry) { return !(entry.second.until > present); });

    auto apply = [&out](const std::string& key, auto setOutput, auto setApp, auto setDevice) {
        if (key == "output") {
            setOutput(out);
        } else if (startsWith(key, "app:")) {
            const std::string id = key.substr(4);
            auto it = std::find_if(out.apps.begin(), out.apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
            if (it != out.apps.end()) setApp(*it);
        } else if (startsWith(key, "device:")) {
            const std::string id = key.substr(7);
            auto it = std::find_if(out.devices.begin(), out.devices.end(),
                                   [&](const DeviceLiveStatus& d) { return d.id == id; });
            if (it != out.devices.end()) setDevice(*it);
        }
    };
    for (const auto& [key, entry] : pendingVolumes_) {
        const double v = entry.value;
        apply(key, [v](TolvanStatus& s) { s.outputVolume = v; }, [v](AppLiveStatus& a) { a.volume = v; },
              [v](DeviceLiveStatus& d) { d.volume = v; });
    }
    for (const auto& [key, entry] : pendingMutes_) {
        const bool m = entry.value;
        apply(key, [m](TolvanStatus& s) { s.outputMuted = m; }, [m](AppLiveStatus& a) { a.muted = m; },
              [m](DeviceLiveStatus& d) { d.muted = m; });
    }
    return out;
}

void TolvanClient::applyPendingToStatus(const std::string& key, double value)
{
    TolvanStatus next = status_;
    if (key == "output") {
        next.outputVolume = value;
    } else if (startsWith(key, "app:")) {
        const std::string id = key.substr(4);
        auto it = std::find_if(next.apps.begin(), next.apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
        if (it == next.apps.end()) return;
        it->volume = value;
    } else if (startsWith(key, "device:")) {
        const std::string id = key.substr(7);
        auto it = std::find_if(next.devices.begin(), next.devices.end(),
                               [&](const DeviceLiveStatus& d) { return d.id == id; });
        if (it == next.devices.end()) return;
        it->volume = value;
    } else {
        return;
    }
    setStatus(std::move(next));
}

bool TolvanClient::gestureInFlight() const
{
    const double present = now();
    return std::any_of(pendingVolumes_.begin(), pendingVolumes_.end(),
                       [&](const auto& entry) { return entry.second.until > present; });
}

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

// The rollbacks of the client's own commands say whether they restored
// anything; a caller's rollback always counts as one. The restore sentence
// is only added when something was really put back.
namespace {
struct RollbackOutcome {
    static thread_local bool restored;
};
thread_local bool RollbackOutcome::restored = true;
} // namespace

void TolvanClient::markNothingRestored() { RollbackOutcome::restored = false; }

void TolvanClient::finishCommand(const std::optional<TolvanReply>& reply, bool timedOut, bool isOutputSelection,
                                 std::uint64_t outputGeneration, const Action& onSuccess, const Action& rollback)
{
    if (isOutputSelection) {
        if (outputSelectionGeneration_ != outputGeneration) return;
        pendingOutputUID_.reset();
        Q_EMIT changed();
    }
    auto runRollback = [&rollback]() -> bool {
        if (!rollback) return false;
        RollbackOutcome::restored = true;
        rollback();
        return RollbackOutcome::restored;
    };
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

// ---- Mutes, Solo, bypass, visibility

void TolvanClient::rollbackMute(const std::string& key, std::uint64_t generation)
{
    auto it = pendingMutes_.find(key);
    if (it == pendingMutes_.end() || it->second.generation != generation) {
        RollbackOutcome::restored = false;
        return;
    }
    pendingMutes_.erase(it);
    publish(confirmedStatus_);
}

void TolvanClient::toggleMute(const std::string& appBundleID, bool muted)
{
    const std::string key = "app:" + appBundleID;
    const std::uint64_t generation = nextGeneration();
    pendingMutes_[key] = {muted, now() + settleHold, generation};
    TolvanStatus next = status_;
    auto it = std::find_if(next.apps.begin(), next.apps.end(),
                           [&](const AppLiveStatus& a) { return a.id == appBundleID; });
    if (it != next.apps.end()) {
        it->muted = muted;
        setStatus(std::move(next));
    }
    send(TolvanRequest::SetAppMuted{appBundleID, muted}, {},
         [this, key, generation] { rollbackMute(key, generation); });
}

void TolvanClient::toggleOutputMute(bool muted)
{
    const std::uint64_t generation = nextGeneration();
    pendingMutes_["output"] = {muted, now() + settleHold, generation};
    TolvanStatus next = status_;
    next.outputMuted = muted;
    setStatus(std::move(next));
    send(TolvanRequest::SetOutputMuted{muted}, {}, [this, generation] { rollbackMute("output", generation); });
}

void TolvanClient::toggleSolo(const std::string& bundleID, bool exclusive)
{
    std::vector<std::string> current = pendingSolo_   ? pendingSolo_->ids
                                       : status_.soloAppIDs ? *status_.soloAppIDs
                                                            : std::vector<std::string>{};
    std::vector<std::string> next;
    if (exclusive) {
        if (!(current.size() == 1 && current.front() == bundleID)) next = {bundleID};
    } else {
        next = current;
        if (contains(next, bundleID))
            eraseAll(next, bundleID);
        else
            next.push_back(bundleID);
    }
    std::sort(next.begin(), next.end());
    setSoloApps(std::move(next));
}

void TolvanClient::setSoloApps(std::vector<std::string> bundleIDs)
{
    const std::uint64_t generation = nextGeneration();
    pendingSolo_ = PendingList{bundleIDs, generation};
    publish(confirmedStatus_);
    auto settle = [this, generation] {
        if (!pendingSolo_ || pendingSolo_->generation != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        pendingSolo_.reset();
        publish(confirmedStatus_);
    };
    send(TolvanRequest::SetSoloApps{std::move(bundleIDs)}, settle, settle);
}

void TolvanClient::toggleAppBypass(const std::string& bundleID)
{
    auto row = std::find_if(status_.apps.begin(), status_.apps.end(),
                            [&](const AppLiveStatus& a) { return a.id == bundleID; });
    if (row == status_.apps.end()) return;
    auto pending = pendingAppBypass_.find(bundleID);
    const bool current = pending != pendingAppBypass_.end() ? pending->second.value : row->directLocked;
    const std::uint64_t generation = nextGeneration();
    pendingAppBypass_[bundleID] = {!current, generation};
    publish(confirmedStatus_);
    auto settle = [this, bundleID, generation] {
        auto it = pendingAppBypass_.find(bundleID);
        if (it == pendingAppBypass_.end() || it->second.generation != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        pendingAppBypass_.erase(it);
        publish(confirmedStatus_);
    };
    if (!current)
        send(TolvanRequest::RelockDirect{bundleID}, settle, settle);
    else
        send(TolvanRequest::UnlockDirect{bundleID}, settle, settle);
}

void TolvanClient::toggleBypassAll()
{
    const bool current = pendingBypassTarget_ ? *pendingBypassTarget_ : status_.stageMode;
    const std::uint64_t generation = ++bypassGeneration_;
    pendingBypassTarget_ = !current;
    Q_EMIT changed();
    auto settle = [this, generation] {
        if (bypassGeneration_ != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        pendingBypassTarget_.reset();
        Q_EMIT changed();
    };
    send(TolvanRequest::StageMode{!current}, settle, settle);
}

void TolvanClient::setAppVisible(const std::string& bundleID, const std::string& name, bool visible,
                                 Action onSuccess)
{
    const std::uint64_t generation = nextGeneration();
    const bool wasHidden = contains(localConfig_.hiddenAppIDs, bundleID);
    const bool wasManuallyVisible = contains(localConfig_.manuallyVisibleAppIDs, bundleID);
    pendingVisibility_[bundleID] = {visible, generation};
    localConfig_.setAppVisible(bundleID, visible);
    const bool listed = std::any_of(installedApps_.begin(), installedApps_.end(),
                                    [&](const InstalledApp& app) { return app.id == bundleID; });
    if (!listed) installedApps_.push_back(InstalledApp{bundleID, name, "", true});
    Q_EMIT changed();
    publish(confirmedStatus_);

    auto succeed = [this, bundleID, name, visible, generation, onSuccess = std::move(onSuccess)] {
        auto it = pendingVisibility_.find(bundleID);
        if (it == pendingVisibility_.end() || it->second.generation != generation) return;
        pendingVisibility_.erase(it);
        syncLocalConfig();
        publish(confirmedStatus_);
        if (visible) {
            if (removedApp_ && removedApp_->id == bundleID) clearRemovedApp();
        } else {
            removedApp_ = RemovedApp{bundleID, name};
            Q_EMIT changed();
        }
        if (onSuccess) onSuccess();
    };
    auto restore = [this, bundleID, generation, wasHidden, wasManuallyVisible] {
        auto it = pendingVisibility_.find(bundleID);
        if (it == pendingVisibility_.end() || it->second.generation != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        pendingVisibility_.erase(it);
        eraseAll(localConfig_.hiddenAppIDs, bundleID);
        eraseAll(localConfig_.manuallyVisibleAppIDs, bundleID);
        if (wasHidden) localConfig_.hiddenAppIDs.push_back(bundleID);
        if (wasManuallyVisible) localConfig_.manuallyVisibleAppIDs.push_back(bundleID);
        Q_EMIT changed();
        publish(confirmedStatus_);
    };
    send(TolvanRequest::SetAppVisible{bundleID, visible}, succeed, restore);
}

// ---- Configuration edits

std::optional<TolvanConfig> TolvanClient::loadConfigFile() const
{
    try {
        return store_->load();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void TolvanClient::confirmConfigEdit(const std::string& key, std::uint64_t generation)
{
    auto it = optimisticConfigGenerations_.find(key);
    if (it == optimisticConfigGenerations_.end() || it->second != generation) return;
    optimisticConfigGenerations_.erase(it);
    syncLocalConfigSoon();
}

void TolvanClient::setAppChain(const std::string& bundleID, const kelmar::ChainSettings& chain)
{
    const kelmar::ChainSettings previous = appConfig(bundleID).chain;
    const std::string key = "chain:" + bundleID;
    const std::uint64_t generation = nextGeneration();
    optimisticConfigGenerations_[key] = generation;
    auto record = std::find_if(localConfig_.apps.begin(), localConfig_.apps.end(),
                               [&](const AppAudioState& a) { return a.id == bundleID; });
    if (record != localConfig_.apps.end()) {
        record->chain = chain;
    } else {
        AppAudioState added = appConfig(bundleID);
        added.chain = chain;
        localConfig_.apps.push_back(std::move(added));
    }
    auto restore = [this, key, bundleID, generation, previous] {
        auto it = optimisticConfigGenerations_.find(key);
        if (it == optimisticConfigGenerations_.end() || it->second != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        optimisticConfigGenerations_.erase(it);
        kelmar::ChainSettings restored = previous;
        if (auto file = loadConfigFile())
            if (auto stored = file->app(bundleID)) restored = stored->chain;
        for (auto& app : localConfig_.apps)
            if (app.id == bundleID) {
                app.chain = restored;
                break;
            }
        Q_EMIT changed();
    };
    send(TolvanRequest::SetAppChain{bundleID, chain}, [this, key, generation] { confirmConfigEdit(key, generation); },
         restore);
    Q_EMIT changed();
}

void TolvanClient::setSmart(const SmartSettings& value)
{
    const SmartSettings previous = localConfig_.smart;
    const std::uint64_t generation = nextGeneration();
    optimisticConfigGenerations_["smart"] = generation;
    localConfig_.smart = value;
    auto restore = [this, generation, previous] {
        auto it = optimisticConfigGenerations_.find("smart");
        if (it == optimisticConfigGenerations_.end() || it->second != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        optimisticConfigGenerations_.erase(it);
        auto file = loadConfigFile();
        localConfig_.smart = file ? file->smart : previous;
        Q_EMIT changed();
    };
    send(TolvanRequest::SetSmartSettings{value}, [this, generation] { confirmConfigEdit("smart", generation); },
         restore);
    Q_EMIT changed();
}

void TolvanClient::setGlobalListening(const kelmar::GlobalListeningSettings& value)
{
    const kelmar::GlobalListeningSettings previous = localConfig_.globalListening;
    const std::uint64_t generation = nextGeneration();
    optimisticConfigGenerations_["globalListening"] = generation;
    localConfig_.globalListening = value;
    auto restore = [this, generation, previous] {
        auto it = optimisticConfigGenerations_.find("globalListening");
        if (it == optimisticConfigGenerations_.end() || it->second != generation) {
            RollbackOutcome::restored = false;
            return;
        }
        optimisticConfigGenerations_.erase(it);
        auto file = loadConfigFile();
        localConfig_.globalListening = file ? file->globalListening : previous;
        Q_EMIT changed();
    };
    send(TolvanRequest::SetGlobalListening{value},
         [this, generation] { confirmConfigEdit("globalListening", generation); }, restore);
    Q_EMIT changed();
}

void TolvanClient::syncLocalConfig()
{
    auto read = loadConfigFile();
    if (!read) return;
    for (const auto& [id, entry] : pendingVisibility_) read->setAppVisible(id, entry.value);
    if (optimisticConfigGenerations_.count("smart")) read->smart = localConfig_.smart;
    if (optimisticConfigGenerations_.count("globalListening")) read->globalListening = localConfig_.globalListening;
    for (const auto& [key, generation] : optimisticConfigGenerations_) {
        if (!startsWith(key, "chain:")) continue;
        const std::string id = key.substr(6);
        auto local = localConfig_.app(id);
        if (!local) continue;
        auto target = std::find_if(read->apps.begin(), read->apps.end(),
                                   [&](const AppAudioState& a) { return a.id == id; });
        if (target != read->apps.end()) {
            target->chain = local->chain;
        } else {
            AppAudioState added = defaultRecord(id, id);
            added.chain = local->chain;
            read->apps.push_back(std::move(added));
        }
    }
    if (pendingDisplayOrder_) applyDisplayRanks(pendingDisplayOrder_->ids, *read);
    localConfig_ = std::move(*read);
    Q_EMIT changed();
}

void TolvanClient::syncLocalConfigSoon()
{
    QTimer::singleShot(syncDelayMilliseconds, this, [this] { syncLocalConfig(); });
}

void TolvanClient::saveAppOwnedSettings()
{
    try {
        store_->withExclusiveAccess([this] {
            // A configuration that cannot be read here is never replaced by
            // the local copy, which may be stale or first-run defaults: the
            // preferences stay in memory and the next save tries again.
            TolvanConfig file;
            try {
                file = store_->load();
            } catch (const std::exception& error) {
                platform::syslog::log(std::string("Tolvan: could not read the configuration; keeping settings in "
                                                 "memory until the next save: ") +
                                     error.what());
                return;
            }
            file.ui = localConfig_.ui;
            file.startAtLogin = localConfig_.startAtLogin;
            file.superVolumeKeys = localConfig_.superVolumeKeys;
            try {
                store_->save(file);
            } catch (const std::exception& error) {
                platform::syslog::log(std::string("Tolvan: could not save the configuration: ") + error.what());
            }
        });
    } catch (const std::exception& error) {
        platform::syslog::log(std::string("Tolvan: could not lock the configuration: ") + error.what());
    }
    applyTheme();
}

// ---- Live volume

void TolvanClient::liveVolume(const std::string& key, double value, bool final,
                              const std::function<TolvanRequest(double)>& make)
{
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    const std::uint64_t generation = nextGeneration();
    ++controlRevision_;
    pendingVolumes_[key] = {clamped, now() + (final ? settleHold : dragHold), generation};
    if (final || !startsWith(key, "app:")) applyPendingToStatus(key, clamped);
    const TolvanRequest request = make(clamped);
    mixerCommands_->submit(key, [send = environment_.send, back = hop(), request, key, generation] {
        auto answer = exchange(send, request, commandTimeout);
        back([=](TolvanClient& client) { client.finishVolumeCommand(answer.reply, answer.timedOut, key, generation); });
    });
}

void TolvanClient::finishVolumeCommand(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& key,
                                       std::uint64_t generation)
{
    if (!reply && timedOut) {
        rollbackVolume(key, generation);
        reportTimedOut();
        return;
    }
    if (!reply) {
        setConnected(false);
        RollbackOutcome::restored = true;
        rollbackVolume(key, generation);
        reportControlFailure(std::nullopt, RollbackOutcome::restored);
        return;
    }
    ++controlRevision_;
    setConnected(true);
    auto latest = latestVolumeReplyGeneration_.find(key);
    if (latest != latestVolumeReplyGeneration_.end() && latest->second > generation) return;
    latestVolumeReplyGeneration_[key] = generation;
    if (reply->status) {
        confirmedStatus_ = *reply->status;
        followConfigRevision(confirmedStatus_.configRevision);
        if (!gestureInFlight()) publish(confirmedStatus_);
    }
    if (reply->ok) {
        acceptReply(*reply);
        return;
    }
    RollbackOutcome::restored = true;
    rollbackVolume(key, generation);
    reportControlFailure(refusalDetail(*reply), RollbackOutcome::restored);
}

void TolvanClient::rollbackVolume(const std::string& key, std::uint64_t generation)
{
    auto it = pendingVolumes_.find(key);
    if (it == pendingVolumes_.end() || it->second.generation != generation) {
        RollbackOutcome::restored = false;
        return;
    }
    pendingVolumes_.erase(it);
    publish(confirmedStatus_);
}

// ---- Lists

void TolvanClient::requestPayload(
    const TolvanRequest& request,
    std::function<std::function<void(TolvanClient&)>(const std::vector<std::uint8_t>&)> decode)
{
    const auto unanswered = [](TolvanClient& client) {
        client.reportRequestFailure(std::string("the service did not answer this request in time"));
    };
    detached([send = environment_.send, back = hop(), request, decode = std::move(decode), unanswered] {
        auto reply = exchange(send, request, commandTimeout).reply;
        if (!reply) reply = exchange(send, request, listRetryTimeout).reply;
        if (!reply) {
            back(unanswered);
            return;
        }
        if (!reply->ok) {
            back([detail = refusalDetail(*reply)](TolvanClient& client) { client.reportRequestFailure(detail); });
            return;
        }
        std::function<void(TolvanClient&)> apply;
        if (reply->payload) apply = decode(*reply->payload);
        if (!apply) {
            back([](TolvanClient& client) {
                client.reportRequestFailure(std::string("the audio service returned an invalid response"));
            });
            return;
        }
        back([apply = std::move(apply)](TolvanClient& client) {
            client.setConnected(true);
            client.clearLastError();
            apply(client);
        });
    }, [this, unanswered] { unanswered(*this); });
}

void TolvanClient::loadInstalledApps()
{
    requestPayload(TolvanRequest::ListInstalledApps{}, replacingList(&TolvanClient::installedApps_));
}

void TolvanClient::rescanAudioUnits()
{
    requestPayload(TolvanRequest::ScanAudioUnits{}, replacingList(&TolvanClient::audioUnits_));
}

void TolvanClient::loadConfigNames()
{
    requestPayload(TolvanRequest::ListConfigs{}, replacingList(&TolvanClient::configNames_));
    try {
        quickConfigs_ = store_->listQuickConfigs();
    } catch (const std::exception&) {
        // An unreadable scenes folder keeps the list it had.
    }
    Q_EMIT changed();
}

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

// ---- Display order

void TolvanClient::applyDisplayRanks(const std::vector<std::string>& ids, TolvanConfig& config) const
{
    for (auto& app : config.apps) app.displayRank.reset();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& id = ids[i];
        auto record = std::find_if(config.apps.begin(), config.apps.end(),
                                   [&](const AppAudioState& a) { return a.id == id; });
        if (record != config.apps.end()) {
            record->displayRank = static_cast<std::int64_t>(i);
            continue;
        }
        auto live = std::find_if(status_.apps.begin(), status_.apps.end(),
                                 [&](const AppLiveStatus& a) { return a.id == id; });
        AppAudioState added = defaultRecord(id, live != status_.apps.end() ? live->displayName : id);
        added.displayRank = static_cast<std::int64_t>(i);
        config.apps.push_back(std::move(added));
    }
}

void TolvanClient::setAppDisplayOrder(const std::vector<std::string>& ids)
{
    std::vector<const AppAudioState*> ranked;
    for (const auto& app : localConfig_.apps)
        if (app.displayRank) ranked.push_back(&app);
    std::stable_sort(ranked.begin(), ranked.end(), [](const AppAudioState* a, const AppAudioState* b) {
        return a->displayRank.value_or(std::numeric_limits<std::int64_t>::max()) <
               b->displayRank.value_or(std::numeric_limits<std::int64_t>::max());
    });
    std::vector<std::string> existing;
    for (const auto* app : ranked) existing.push_back(app->id);
    const std::vector<std::string> merged = AppListPolicy::mergingVisibleOrder(existing, ids);

    const std::uint64_t generation = nextGeneration();
    pendingDisplayOrder_ = PendingList{merged, generation};
    applyDisplayRanks(merged, localConfig_);
    Q_EMIT changed();
    publish(confirmedStatus_);

    orderCommandQueue_->async([send = environment_.send, back = hop(), merged, generation] {
        auto reply = exchange(send, TolvanRequest::SetAppDisplayOrder{merged}, displayOrderTimeout).reply;
        back([reply = std::move(reply), generation](TolvanClient& client) {
            client.finishDisplayOrder(reply, generation);
        });
    });
}

void TolvanClient::finishDisplayOrder(const std::optional<TolvanReply>& reply, std::uint64_t generation)
{
    if (!pendingDisplayOrder_ || pendingDisplayOrder_->generation != generation) return;
    pendingDisplayOrder_.reset();
    // A failed order reloads through syncLocalConfig, now without this
    // order, so the other edits still awaiting their answers stay local.
    if (!reply) {
        syncLocalConfig();
        reportControlFailure(std::string("the saved order could not be confirmed"), true);
        refresh();
    } else {
        if (reply->status) {
            confirmedStatus_ = *reply->status;
            followConfigRevision(confirmedStatus_.configRevision);
        }
        if (reply->ok) {
            setConnected(true);
            acceptReply(*reply);
            syncLocalConfigSoon();
        } else {
            syncLocalConfig();
            reportControlFailure(refusalDetail(*reply), true);
        }
    }
    publish(confirmedStatus_);
}

void TolvanClient::moveAppToTop(const std::string& bundleID, const std::vector<std::string>& order)
{
    auto it = std::find(order.begin(), order.end(), bundleID);
    if (it == order.end() || it == order.begin()) return;
    std::vector<std::string> next = order;
    next.erase(next.begin() + (it - order.begin()));
    next.insert(next.begin(), bundleID);
    setAppDisplayOrder(next);
}

void TolvanClient::moveApp(const std::string& bundleID, const std::vector<std::string>& order, std::int64_t offset)
{
    auto it = std::find(order.begin(), order.end(), bundleID);
    if (it == order.end()) return;
    const std::int64_t index = it - order.begin();
    const std::int64_t size = static_cast<std::int64_t>(order.size());
    // Offsets far outside the list cannot overflow the sum below.
    if (offset < -size || offset >= size) return;
    const std::int64_t target = index + offset;
    if (target < 0 || target >= size) return;
    std::vector<std::string> next = order;
    std::swap(next[static_cast<std::size_t>(index)], next[static_cast<std::size_t>(target)]);
    setAppDisplayOrder(next);
}

void TolvanClient::reorderLiveChip(const std::string& moving, const std::string& onto)
{
    std::vector<AppLiveStatus> shown;
    for (const auto& app : status_.apps)
        if (AppListPolicy::shouldShow(app, 3.0)) shown.push_back(app);
    shown = AppListPolicy::ordered(std::move(shown));
    std::vector<std::string> order;
    std::vector<std::string> playing;
    for (const auto& app : shown) {
        order.push_back(app.id);
        if (app.isPlayingAudio) playing.push_back(app.id);
    }
    const auto next = AppListPolicy::moving(moving, onto, playing, order);
    if (next == order) return;
    setAppDisplayOrder(next);
}

// ---- Import of the other mixer's settings

void TolvanClient::importSoundSourceSettings(std::function<void(bool)> completion)
{
    SoundSourceImportOutcome result;
    try {
        if (!environment_.importer) throw kelmar::Error("There are no SoundSource settings to import.");
        result = environment_.importer(localConfig_, store_->loadAutoDirectList());
    } catch (const std::exception& error) {
        setLastError(error.what());
        soundSourceImportSummary_ = error.what();
        soundSourceImportSucceeded_ = false;
        Q_EMIT changed();
        if (completion) completion(false);
        return;
    }
    auto succeed = [this, result, completion] {
        localConfig_ = result.config;
        std::string summary = "Imported " + std::to_string(result.importedApps) + " apps.";
        if (result.importedEffects != 0)
            summary += " " + std::to_string(result.importedEffects) + " useful effect setting(s) came across.";
        else
            summary += " Flat/default effects stayed on the direct path.";
        if (!result.skippedEffects.empty())
            summary += " " + std::to_string(result.skippedEffects.size()) + " proprietary preset(s) need review.";
        soundSourceImportSummary_ = summary;
        soundSourceImportSucceeded_ = true;
        Q_EMIT changed();
        syncLocalConfigSoon();
        if (completion) completion(true);
    };
    auto reject = [this, completion] {
        soundSourceImportSummary_ = "Nothing was changed because the audio service rejected the import.";
        soundSourceImportSucceeded_ = false;
        Q_EMIT changed();
        if (completion) completion(false);
    };
    send(TolvanRequest::ImportConfiguration{result.config, result.autoDirect}, succeed, reject);
}

// ---- Device queries

std::vector<DeviceLiveStatus> outputDevices(const TolvanStatus& status)
{
    using Transport = DeviceLiveStatus::Transport;
    std::vector<DeviceLiveStatus> out;
    for (const auto& device : status.devices) {
        if (!device.isOutput || device.hidden.value_or(false)) continue;
        const bool isDefault = device.id == status.defaultOutputUID;
        const bool ownGroup = startsWith(device.id, std::string(OutputGroup::aggregateUIDPrefix));
        // Virtual outputs (null, combine and network sinks, other programs'
        // sinks) are outputs like any other on Linux.
        const bool excluded = device.transport == Transport::aggregate && !ownGroup;
        if (isDefault || !excluded) out.push_back(device);
    }
    return DeviceListPolicy::ordered(std::move(out));
}

std::vector<DeviceLiveStatus> inputDevices(const TolvanStatus& status)
{
    std::vector<DeviceLiveStatus> out;
    for (const auto& device : status.devices) {
        if (!device.isInput || device.hidden.value_or(false)) continue;
        if (device.transport == DeviceLiveStatus::Transport::virtual_) continue;
        out.push_back(device);
    }
    return DeviceListPolicy::ordered(std::move(out));
}

} // namespace tolvan
