#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/AlertPresenter.hpp"
#include "TolvanAppModel/Appearance.hpp"
#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClientPorts.hpp"

#include "TolvanCore/DeviceListPolicy.hpp"
#include "TolvanCore/MixerPresentation.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include "Support/BackgroundQueue.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace tolvan {

namespace {

constexpr int slowCadenceTicks = 12;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

} // namespace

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

void TolvanClient::exchangeDetached(const TolvanRequest& request, double timeout,
                                    std::function<void(const std::optional<TolvanReply>&, bool)> done)
{
    detached(
        [send = environment_.send, back = hop(), request, timeout, done] {
            auto answer = TolvanClientCommands::exchange(send, request, timeout);
            back([answer = std::move(answer), done](TolvanClient&) { done(answer.reply, answer.timedOut); });
        },
        [done] { done(std::nullopt, false); });
}

TolvanClient::TolvanClient() : TolvanClient(Environment{}) {}

TolvanClient::TolvanClient(Environment environment)
    : environment_(std::move(environment)),
      requests_(std::make_shared<Requests>()),
      ports_(std::make_unique<Ports>(*this)),
      commands_(ports_->commands),
      pending_(ports_->pending),
      liveVolume_(ports_->liveVolume),
      toggles_(ports_->toggles),
      configEdits_(ports_->configEdits),
      displayOrder_(ports_->displayOrder),
      lists_(ports_->lists),
      import_(ports_->import, environment_.importer),
      scenes_(ports_->scenes)
{
    if (!environment_.serviceRun) {
        // The lock beside the socket the default exchange reaches.
        environment_.serviceRun = [live = !environment_.send]() -> std::optional<ServiceRun::NamedRun> {
            if (!live) return std::nullopt;
            return ServiceRun::namedRun(TolvanFolders::runtime() / ServiceRun::lockFileName);
        };
    }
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

    try {
        // Under the lock the service also takes: with no document yet, both
        // programs would otherwise write the first-run one at the same time.
        localConfig_ = store_->withExclusiveAccess([this] { return store_->load(); });
    } catch (const std::exception&) {
        localConfig_ = TolvanConfig::firstRunDefaults();
    }
    lists_.readQuickConfigs();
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
    displayOrder_.stop();
    commands_.stop();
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

void TolvanClient::send(const TolvanRequest& request, Action onSuccess, Action rollback)
{
    Rollback counted;
    if (rollback)
        counted = [rollback = std::move(rollback)] {
            rollback();
            return true;
        };
    commands_.send(request, std::move(onSuccess), std::move(counted));
}

void TolvanClient::sendWithRollback(const TolvanRequest& request, Action onSuccess, Rollback rollback)
{
    commands_.send(request, std::move(onSuccess), std::move(rollback));
}

void TolvanClient::importSoundSourceSettings(std::function<void(bool)> completion)
{
    import_.run(std::move(completion));
}

void TolvanClient::loadScene(const std::string& name) { scenes_.load(name); }

void TolvanClient::setUpdateSafetyObserver(std::function<void(const std::optional<TolvanStatus>&)> observer)
{
    updateSafetyObserver_ = std::move(observer);
}

AppAudioState TolvanClient::appConfig(const std::string& bundleID) const
{
    return TolvanClientConfigEdits::appConfig(localConfig_, bundleID);
}

AppMeterModel& TolvanClient::meter(const std::string& bundleID)
{
    auto& model = meters_[bundleID];
    if (model == nullptr) model = new AppMeterModel(this);
    return *model;
}

void TolvanClient::meterLevels(const TolvanStatus& status)
{
    if (surface() == SurfaceRole::other) return;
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
            const auto reply = TolvanClientCommands::exchange(send, TolvanRequest::ReportFrontmost{pid}, TolvanClientCommands::timeout).reply;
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
            auto reply = TolvanClientCommands::exchange(send, TolvanRequest::Status{}, TolvanClientCommands::timeout).reply;
            back([reply = std::move(reply), revision](TolvanClient& client) { client.finishRefresh(reply, revision); });
        },
        [this, revision] { finishRefresh(std::nullopt, revision); });
}

void TolvanClient::refreshAfterChange()
{
    if (!refreshInFlight_) return refresh();
    // The status in flight was asked for before the change, and its answer
    // is dropped: the one that tells of the change follows it.
    refreshAgain_ = true;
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
    followPresence(reply);
    if (!lastErrorCameFromControl_ && !lastError_.empty()) {
        lastError_.clear();
        Q_EMIT changed();
    }
    if (std::exchange(refreshAgain_, false)) refresh();
}

void TolvanClient::confirm(const TolvanStatus& status)
{
    takeConfirmed(status);
    publish(confirmedStatus_);
}

void TolvanClient::takeConfirmed(const TolvanStatus& status)
{
    confirmedStatus_ = status;
    followConfigRevision(status.configRevision);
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

void TolvanClient::followPresence(const std::optional<TolvanReply>& reply)
{
    const double at = now();
    std::optional<ServicePresence::Run> run;
    if (const auto named = environment_.serviceRun())
        run = ServicePresence::Run{named->pid, named->program, at - named->secondsSinceStarted};
    // A reply without a status still says the service answers, controlling
    // what it last said it did.
    if (!reply)
        presence_.unanswered(run);
    else
        presence_.answered(at, reply->status ? *reply->status : confirmedStatus_, run);
    const auto state = presence_.state(at);
    const bool muted = presence_.heldMuted();
    if (state == serviceState_ && muted == serviceHeldMuted_) return;
    serviceState_ = state;
    serviceHeldMuted_ = muted;
    Q_EMIT changed();
}

// ---- Device queries

std::vector<DeviceLiveStatus> outputDevices(const TolvanStatus& status)
{
    using Transport = DeviceLiveStatus::Transport;
    std::vector<DeviceLiveStatus> out;
    for (const auto& device : status.devices) {
        if (!device.isOutput || device.hidden.value_or(false)) continue;
        const bool isDefault = device.id == status.defaultOutputUID;
        const bool ownGroup = device.id.starts_with(OutputGroup::aggregateUIDPrefix);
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
