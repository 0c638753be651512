#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/PreferredOutputPolicy.hpp"
#include "TolvanCore/VerifiedOutputSwitch.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace tolvan {

namespace audio = platform::audio;

namespace {

using DeviceID = audio::DeviceID;
using Transport = DeviceLiveStatus::Transport;

constexpr std::int64_t blockingAttempts = 20;
constexpr std::int64_t blockingAttemptsSlowTransport = 50; // Bluetooth and AirPlay take longer to come up
constexpr double blockingPollInterval = 0.2;
constexpr std::int64_t asyncAttempts = 500;
constexpr double asyncPollInterval = 0.02;
// However slow each read is, the asynchronous switch answers within this:
// the application waits 12 s for the answer of an output selection and
// must not give up before the service has said what happened.
constexpr double asyncVerificationLimit = 10.0;
constexpr double liveStatusLifetime = 0.5;
constexpr double maxVolumeTolerance = 0.001;
constexpr double lockedVolumeTolerance = 0.005;
constexpr double lockedRateTolerance = 1.0; // Hz

using Direction = audio::AudioHardware::Direction;

// The hardware reads below touch no manager state, so the asynchronous
// switch can run them on its own queue without holding the manager.

std::optional<std::vector<DeviceID>> audioDeviceIDs(audio::AudioHardware& hardware) { return hardware.devices(); }

std::vector<DeviceID> audioDeviceIDsOrEmpty(audio::AudioHardware& hardware) { return audioDeviceIDs(hardware).value_or(std::vector<DeviceID>{}); }

std::optional<std::string> audioUID(audio::AudioHardware& hardware, DeviceID id) { return hardware.deviceUID(id); }

std::optional<DeviceID> audioDeviceID(audio::AudioHardware& hardware, const std::string& uid)
{
    for (DeviceID id : audioDeviceIDsOrEmpty(hardware))
        if (audioUID(hardware, id) == uid) return id;
    return std::nullopt;
}

std::int64_t audioChannelCount(audio::AudioHardware& hardware, DeviceID id, bool input)
{
    return hardware.deviceChannels(id, input ? Direction::input : Direction::output).value_or(0);
}

Transport audioTransport(audio::AudioHardware& hardware, DeviceID id)
{
    using Kind = audio::AudioHardware::DeviceTransport;
    const auto kind = hardware.deviceTransport(id);
    if (!kind) return Transport::other;
    switch (*kind) {
    case Kind::builtIn: return Transport::builtin;
    case Kind::usb: return Transport::usb;
    case Kind::bluetooth: return Transport::bluetooth;
    case Kind::airPlay: return Transport::airplay;
    case Kind::aggregate: return Transport::aggregate;
    case Kind::virtual_: return Transport::virtual_;
    case Kind::other: return Transport::other;
    }
    return Transport::other;
}

std::optional<DeviceID> audioDefaultDevice(audio::AudioHardware& hardware, bool input)
{
    return hardware.defaultDevice(input ? Direction::input : Direction::output);
}

std::optional<std::string> audioDefaultOutputUID(audio::AudioHardware& hardware)
{
    const auto id = audioDefaultDevice(hardware, false);
    return id ? audioUID(hardware, *id) : std::nullopt;
}

bool audioWriteDefaultDevice(audio::AudioHardware& hardware, DeviceID id, bool input)
{
    return hardware.setDefaultDevice(id, input ? Direction::input : Direction::output);
}

double audioSampleRate(audio::AudioHardware& hardware, DeviceID id) { return hardware.deviceSampleRate(id).value_or(0); }

bool audioMuted(audio::AudioHardware& hardware, DeviceID id) { return hardware.deviceMuted(id).value_or(false); }

// Transports whose nominal rate the sample-rate lock never captures or
// enforces: their rate follows the link or the devices beneath them.
bool rateLockExcluded(Transport transport)
{
    switch (transport) {
    case Transport::airplay:
    case Transport::bluetooth:
    case Transport::aggregate:
    case Transport::virtual_: return true;
    case Transport::builtin:
    case Transport::usb:
    case Transport::other: return false;
    }
    return false;
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Of two output rows with one name, whether the later replaces the kept one.
bool laterWins(const DeviceLiveStatus& kept, const DeviceLiveStatus& later)
{
    if (later.isDefaultOutput) return true;
    if (kept.isDefaultOutput) return false;
    const bool keptHidden = kept.hidden.value_or(false);
    const bool laterHidden = later.hidden.value_or(false);
    if (keptHidden != laterHidden) return keptHidden;
    if (kept.hasVolume != later.hasVolume) return later.hasVolume;
    return later.channels >= kept.channels;
}

} // namespace

// ---- life ---------------------------------------------------------------------

void TolvanDeviceManager::StatusCache::invalidate()
{
    std::lock_guard guard(lock);
    builtAt = -std::numeric_limits<double>::infinity();
    ++generation;
}

TolvanDeviceManager::TolvanDeviceManager(
    std::shared_ptr<audio::AudioHardware> hardware, DispatchQueue stateQueue, Timing timing)
    : hardware_(std::move(hardware)), stateQueue_(std::move(stateQueue)),
      outputIOQueue_(std::make_shared<platform::dispatch::SerialQueue>("tolvan.output-io")),
      timing_(std::move(timing)), cache_(std::make_shared<StatusCache>())
{
    if (!timing_.now) timing_.now = monotonicSeconds;
    if (!timing_.sleep) {
        timing_.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    }
    if (!timing_.afterOnStateQueue) {
        // Weak, so pending polls never keep the queue alive from its own thread.
        std::weak_ptr<platform::dispatch::SerialQueue> queue = stateQueue_;
        timing_.afterOnStateQueue = [queue](double seconds, std::function<void()> work) {
            if (auto q = queue.lock()) q->after(seconds, std::move(work));
        };
    }
}

TolvanDeviceManager::~TolvanDeviceManager()
{
    std::lock_guard guard(listenersLock_);
    const auto& hardware = hardware_;
    for (const auto token : systemListeners_) hardware->stopObserving(token);
    for (const auto& [id, entry] : outputListeners_)
        for (const auto token : entry.listeners) hardware->stopObserving(token);
}

void TolvanDeviceManager::installListeners()
{
    std::weak_ptr<TolvanDeviceManager> weak = weak_from_this();
    auto add = [&](audio::AudioHardware::Change what, void (TolvanDeviceManager::*handler)()) {
        const auto token = hardware_->observe(what, audio::ObjectID{}, stateQueue_, [weak, handler] {
            if (auto self = weak.lock()) ((*self).*handler)();
        });
        std::lock_guard guard(listenersLock_);
        if (token != 0) systemListeners_.push_back(token);
    };
    add(audio::AudioHardware::Change::deviceList, &TolvanDeviceManager::deviceListChanged);
    add(audio::AudioHardware::Change::defaultOutput, &TolvanDeviceManager::defaultOutputChanged);
    add(audio::AudioHardware::Change::defaultInput, &TolvanDeviceManager::devicesChanged);
}

void TolvanDeviceManager::deviceListChanged()
{
    refreshOutputListeners();
    invalidateDeviceCache();
    enforcePreferredOrder();
    enforceHiddenDevices();
    enforceMaxVolumes();
    enforceLocks();
    devicesChanged();
}

void TolvanDeviceManager::defaultOutputChanged()
{
    enforceHiddenDevices();
    enforceLocks();
    if (const auto uid = defaultOutputUID(); uid && onDefaultOutputChanged) onDefaultOutputChanged(*uid);
    devicesChanged();
}

void TolvanDeviceManager::devicesChanged()
{
    if (onDevicesChanged) onDevicesChanged();
}

void TolvanDeviceManager::refreshOutputListeners()
{
    std::map<DeviceID, std::string> wanted;
    for (const auto& [uid, signature] : outputTopology()) wanted[signature.objectID] = uid;

    std::weak_ptr<TolvanDeviceManager> weak = weak_from_this();
    const auto& hardware = hardware_;
    std::lock_guard guard(listenersLock_);
    for (auto it = outputListeners_.begin(); it != outputListeners_.end();) {
        const auto w = wanted.find(it->first);
        if (w != wanted.end() && w->second == it->second.uid) {
            ++it;
            continue;
        }
        for (const auto token : it->second.listeners) hardware->stopObserving(token);
        it = outputListeners_.erase(it);
    }

    using Change = audio::AudioHardware::Change;
    for (const auto& [id, uid] : wanted) {
        if (outputListeners_.count(id) != 0) continue;
        OutputListenerEntry entry{uid, {}};
        for (const auto what : {Change::deviceSampleRate, Change::deviceAlive, Change::deviceOutputChannels}) {
            const auto token = hardware->observe(what, id, stateQueue_, [weak] {
                if (auto self = weak.lock()) {
                    self->invalidateDeviceCache();
                    self->devicesChanged();
                }
            });
            if (token != 0) entry.listeners.push_back(token);
        }
        outputListeners_.emplace(id, std::move(entry));
    }
}

void TolvanDeviceManager::invalidateDeviceCache()
{
    cache_->invalidate();
    std::lock_guard guard(uidsLock_);
    uids_.clear();
    ++uidsGeneration_;
}

// ---- queries ------------------------------------------------------------------

std::optional<std::vector<DeviceID>> TolvanDeviceManager::readDeviceIDs() const { return audioDeviceIDs(*hardware_); }

std::optional<std::string> TolvanDeviceManager::readUID(DeviceID id) const { return audioUID(*hardware_, id); }

std::optional<std::string> TolvanDeviceManager::name(DeviceID id) const { return hardware_->deviceName(id); }

std::optional<DeviceID> TolvanDeviceManager::deviceID(const std::string& forUID) const
{
    return audioDeviceID(*hardware_, forUID);
}

std::optional<std::string> TolvanDeviceManager::deviceUID(DeviceID of) const
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(uidsLock_);
        if (const auto it = uids_.find(of); it != uids_.end()) return it->second;
        generation = uidsGeneration_;
    }
    // Read without the lock: a read may wait on the audio host. A failed
    // or empty read is not kept (the object may be on its way), nor one
    // that began before the UIDs were forgotten.
    auto uid = audioUID(*hardware_, of);
    if (!uid || uid->empty()) return std::nullopt;
    std::lock_guard guard(uidsLock_);
    if (generation == uidsGeneration_) uids_.emplace(of, *uid);
    return uid;
}

std::set<std::string> TolvanDeviceManager::relatedUIDs(DeviceID of) const
{
    std::set<std::string> uids;
    const auto related = hardware_->relatedDevices(of);
    if (!related) return uids;
    for (DeviceID id : *related)
        if (auto uid = audioUID(*hardware_, id)) uids.insert(std::move(*uid));
    return uids;
}

std::int64_t TolvanDeviceManager::channelCount(DeviceID of, bool input) const
{
    return audioChannelCount(*hardware_, of, input);
}

TolvanDeviceManager::Transport TolvanDeviceManager::transport(DeviceID of) const { return audioTransport(*hardware_, of); }

std::optional<DeviceID> TolvanDeviceManager::defaultDevice(bool input) const { return audioDefaultDevice(*hardware_, input); }

std::optional<DeviceID> TolvanDeviceManager::systemSoundEffectsDevice() const { return hardware_->alertDevice(); }

std::optional<double> TolvanDeviceManager::volume(DeviceID of) const { return hardware_->deviceVolume(of); }

std::optional<double> TolvanDeviceManager::sampleRate(DeviceID of) const { return hardware_->deviceSampleRate(of); }

std::optional<bool> TolvanDeviceManager::muted(DeviceID of) const { return hardware_->deviceMuted(of); }

std::map<std::string, OutputRouteSignature> TolvanDeviceManager::outputTopology() const
{
    std::map<std::string, OutputRouteSignature> topology;
    for (DeviceID id : audioDeviceIDsOrEmpty(*hardware_)) {
        const auto uid = audioUID(*hardware_, id);
        if (!uid || uid->starts_with(tapAggregateUIDPrefix)) continue;
        const std::int64_t channels = audioChannelCount(*hardware_, id, false);
        if (channels < 1 && audioTransport(*hardware_, id) != Transport::bluetooth) continue;
        const bool alive = hardware_->deviceAlive(id).value_or(false);
        const double rate = audioSampleRate(*hardware_, id);
        topology[*uid] = OutputRouteSignature{id, rate, channels, alive};
    }
    return topology;
}

// ---- writes -------------------------------------------------------------------

bool TolvanDeviceManager::setVolume(DeviceID of, double to)
{
    invalidateDeviceCache();
    double value = to > 1 ? 1.0 : to;
    if (!(value >= 0)) value = 0; // below 0, or not a number
    if (const auto uid = audioUID(*hardware_, of))
        if (const auto settings = settingsFor(*uid)) value = std::fmin(value, settings->maxVolumePercent / 100.0);
    const auto scalar = static_cast<float>(value);

    return hardware_->setDeviceVolume(of, scalar);
}

bool TolvanDeviceManager::setMuted(DeviceID id, bool muted)
{
    invalidateDeviceCache();
    return hardware_->setDeviceMuted(id, muted);
}

bool TolvanDeviceManager::setSampleRate(DeviceID of, double to)
{
    invalidateDeviceCache();
    return hardware_->setDeviceSampleRate(of, to);
}

// ---- default devices ------------------------------------------------------------

bool TolvanDeviceManager::setDefaultDevice(DeviceID id, bool input)
{
    invalidateDeviceCache();
    if (const auto uid = audioUID(*hardware_, id); uid && isHidden(*uid)) return false;
    return audioWriteDefaultDevice(*hardware_, id, input);
}

bool TolvanDeviceManager::setSystemSoundEffectsDevice(DeviceID id)
{
    if (const auto uid = audioUID(*hardware_, id); uid && isHidden(*uid)) return false;
    return hardware_->setAlertDevice(id);
}

bool TolvanDeviceManager::setDefaultOutputVerified(const std::string& uid)
{
    std::int64_t attempts = blockingAttempts;
    if (const auto id = deviceID(uid)) {
        const Transport t = transport(*id);
        if (t == Transport::bluetooth || t == Transport::airplay) attempts = blockingAttemptsSlowTransport;
    }
    return VerifiedOutputSwitch::perform(
        uid, attempts,
        [&] {
            const auto id = deviceID(uid);
            if (!id || channelCount(*id, false) < 1) return false;
            return setDefaultDevice(*id, false);
        },
        [&] { return audioDefaultOutputUID(*hardware_); }, [&] { timing_.sleep(blockingPollInterval); });
}

void TolvanDeviceManager::setDefaultOutputVerifiedAsync(const std::string& uid, std::function<bool()> isCurrent,
    std::function<void(bool)> completion)
{
    // The steps hold the queues and the cache, never the manager.
    std::weak_ptr<platform::dispatch::SerialQueue> io = outputIOQueue_;
    DispatchQueue state = stateQueue_;
    std::shared_ptr<StatusCache> cache = cache_;
    auto after = timing_.afterOnStateQueue;
    std::shared_ptr<audio::AudioHardware> hardware = hardware_;

    auto request = [io, state, cache, uid, hardware](VerifiedOutputSwitch::RequestAnswer reply) {
        auto work = [state, cache, uid, reply, hardware] {
            bool accepted = false;
            const auto id = audioDeviceID(*hardware, uid);
            if (audioDefaultOutputUID(*hardware) == uid) {
                accepted = true;
            } else if (id && audioChannelCount(*hardware, *id, false) >= 1) {
                accepted = audioWriteDefaultDevice(*hardware, *id, false);
            }
            state->async([cache, reply, accepted] {
                cache->invalidate();
                reply(accepted);
            });
        };
        if (auto q = io.lock()) q->async(std::move(work));
        else state->async([reply] { reply(false); });
    };
    auto currentUID = [io, state, hardware](VerifiedOutputSwitch::ReadAnswer reply) {
        auto work = [state, reply, hardware] {
            auto current = audioDefaultOutputUID(*hardware);
            state->async([reply, current = std::move(current)] { reply(current); });
        };
        if (auto q = io.lock()) q->async(std::move(work));
        else state->async([reply] { reply(std::nullopt); });
    };
    auto schedule = [after](VerifiedOutputSwitch::Step step) { after(asyncPollInterval, std::move(step)); };
    // Past the limit the switch is no longer waited for: it ends unconfirmed.
    auto now = timing_.now;
    const double deadline = now() + asyncVerificationLimit;
    auto wanted = [isCurrent = std::move(isCurrent), now, deadline] { return now() < deadline && isCurrent(); };

    VerifiedOutputSwitch::performNonblocking(uid, asyncAttempts, request, currentUID, std::move(wanted),
        schedule, std::move(completion));
}

void TolvanDeviceManager::enforcePreferredOrder()
{
    if (manualOutputSelectionPending || preferredOrder_.empty()) return;
    std::set<std::string> available;
    for (const auto& [uid, signature] : outputTopology())
        if (signature.alive && signature.channels >= 1 && !isHidden(uid)) available.insert(uid);
    const auto pick = PreferredOutputPolicy::pick(sessionOutputUID, available, preferredOrder_);
    if (!pick || defaultOutputUID() == *pick) return;
    setDefaultOutputVerified(*pick);
}

std::vector<DeviceID> TolvanDeviceManager::visibleCandidates(bool input) const
{
    std::vector<DeviceID> candidates;
    for (DeviceID id : audioDeviceIDsOrEmpty(*hardware_)) {
        const auto uid = audioUID(*hardware_, id);
        if (!uid || isHidden(*uid) || audioChannelCount(*hardware_, id, input) < 1) continue;
        candidates.push_back(id);
    }
    return candidates;
}

void TolvanDeviceManager::enforceHiddenDevices()
{
    for (const bool input : {false, true}) {
        const auto current = defaultDevice(input);
        if (!current) continue;
        const auto uid = audioUID(*hardware_, *current);
        if (!uid || !isHidden(*uid)) continue;
        const auto candidates = visibleCandidates(input);
        if (!candidates.empty()) setDefaultDevice(candidates.front(), input);
    }

    const auto alert = systemSoundEffectsDevice();
    if (!alert) return;
    const auto alertUID = audioUID(*hardware_, *alert);
    if (!alertUID || !isHidden(*alertUID)) return;
    if (const auto output = defaultDevice(false)) {
        setSystemSoundEffectsDevice(*output);
        return;
    }
    const auto candidates = visibleCandidates(false);
    if (!candidates.empty()) setSystemSoundEffectsDevice(candidates.front());
}

std::optional<std::string> TolvanDeviceManager::defaultOutputUID() const { return audioDefaultOutputUID(*hardware_); }

// ---- live status ------------------------------------------------------------------

std::vector<DeviceLiveStatus> TolvanDeviceManager::liveStatus(const BluetoothLookup& bluetoothInfo,
    const std::optional<std::vector<DeviceID>>& deviceIDs)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(cache_->lock);
        if (!cache_->list.empty() && timing_.now() - cache_->builtAt < liveStatusLifetime) return cache_->list;
        generation = cache_->generation;
    }

    const auto settings = settingsSnapshot();
    const auto defaultOutput = defaultDevice(false);
    const auto defaultInput = defaultDevice(true);
    const std::vector<DeviceID> devices = deviceIDs ? *deviceIDs : audioDeviceIDsOrEmpty(*hardware_);

    std::vector<DeviceLiveStatus> result;
    std::vector<DeviceLiveStatus> outputs;
    std::map<std::string, std::size_t> outputByName;
    for (DeviceID id : devices) {
        const auto uid = audioUID(*hardware_, id);
        if (!uid) continue;
        const auto name = hardware_->deviceName(id);
        if (!name) continue;
        if (uid->starts_with(tapAggregateUIDPrefix)) continue;
        DeviceLiveStatus row = describe(id, *uid, *name, settings, defaultOutput, defaultInput, bluetoothInfo);
        if (!row.isOutput) {
            result.push_back(std::move(row));
            continue;
        }
        const auto kept = outputByName.find(row.name);
        if (kept == outputByName.end()) {
            outputByName.emplace(row.name, outputs.size());
            outputs.push_back(std::move(row));
        } else if (laterWins(outputs[kept->second], row)) {
            outputs[kept->second] = std::move(row);
        }
    }
    result.insert(result.end(), std::make_move_iterator(outputs.begin()), std::make_move_iterator(outputs.end()));

    std::lock_guard guard(cache_->lock);
    cache_->list = result;
    // A change marked while this list was read may be missing from it: it
    // answers this call but is not served again.
    if (cache_->generation == generation) cache_->builtAt = timing_.now();
    return result;
}

DeviceLiveStatus TolvanDeviceManager::describe(DeviceID id, const std::string& uid, const std::string& name,
    const std::map<std::string, DeviceSettings>& settings, std::optional<DeviceID> defaultOutput,
    std::optional<DeviceID> defaultInput, const BluetoothLookup& bluetoothInfo) const
{
    const auto found = settings.find(uid);
    const DeviceSettings* record = found == settings.end() ? nullptr : &found->second;
    const std::int64_t outputChannels = audioChannelCount(*hardware_, id, false);
    const std::int64_t inputChannels = audioChannelCount(*hardware_, id, true);

    DeviceLiveStatus row;
    row.id = uid;
    row.name = name;
    row.nickname = record ? record->nickname : std::string();
    row.transport = audioTransport(*hardware_, id);
    row.isInput = inputChannels > 0;
    row.isOutput = outputChannels > 0;
    row.isDefaultOutput = defaultOutput == id;
    row.isDefaultInput = defaultInput == id;
    row.volume = volume(id).value_or(0);
    row.muted = audioMuted(*hardware_, id);
    row.sampleRate = audioSampleRate(*hardware_, id);
    row.channels = std::max(outputChannels, inputChannels);
    row.level = 0;
    if (row.transport == Transport::bluetooth && bluetoothInfo) {
        auto details = bluetoothInfo(uid);
        row.batteryPercent = details.battery;
        row.codec = std::move(details.codec);
        row.connectionQuality = std::move(details.quality);
    }
    row.hasVolume = hardware_->hasVolume(id);
    row.hidden = record ? record->hidden : false;
    row.displayRank = record ? record->displayRank : std::nullopt;
    row.useCount = record ? record->useCount : 0;
    row.lastUsedAt = record ? record->lastUsedAt : std::nullopt;
    return row;
}

BluetoothInfo::Details TolvanDeviceManager::bluetoothDetails(const std::string& uid) const
{
    if (auto details = BluetoothInfo::systemDetails(*hardware_, uid)) return *details;
    std::string address;
    for (std::size_t start = 0; start <= uid.size();) {
        const std::size_t end = std::min(uid.find(':', start), uid.size());
        if (end > start) {
            address = uid.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    if (address.empty()) return {};
    for (char& c : address) {
        if (c == '-') c = ':';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return BluetoothInfo::addressDetails(address);
}

// ---- settings and locks ---------------------------------------------------------------

void TolvanDeviceManager::updateSettingsOnly(const std::vector<DeviceSettings>& settings)
{
    std::map<std::string, DeviceSettings> byUID;
    for (const auto& s : settings) byUID.emplace(s.id, s); // of duplicates the first stays
    {
        std::lock_guard guard(settingsLock_);
        settings_ = std::move(byUID);
    }
    invalidateDeviceCache();
}

void TolvanDeviceManager::apply(const std::vector<DeviceSettings>& settings, const GlobalLocks& locks,
    const std::vector<std::string>& preferred)
{
    updateSettingsOnly(settings);
    locks_ = locks;
    preferredOrder_ = preferred;

    if (!locks.volume) {
        lockedVolume_.reset();
    } else if (!lockedVolume_) {
        if (const auto output = defaultDevice(false)) lockedVolume_ = volume(*output);
    }

    if (!locks.sampleRate) {
        lockedSampleRate_.clear();
    } else if (lockedSampleRate_.empty()) {
        for (DeviceID id : audioDeviceIDsOrEmpty(*hardware_)) {
            const auto uid = audioUID(*hardware_, id);
            if (!uid || rateLockExcluded(audioTransport(*hardware_, id))) continue;
            const double rate = audioSampleRate(*hardware_, id);
            if (rate > 0) lockedSampleRate_[*uid] = rate;
        }
    }

    enforceMaxVolumes();
    enforcePreferredOrder();
}

void TolvanDeviceManager::enforceMaxVolumes()
{
    const auto settings = settingsSnapshot();
    if (std::none_of(settings.begin(), settings.end(),
            [](const auto& entry) { return entry.second.maxVolumePercent < 100; }))
        return;
    for (DeviceID id : audioDeviceIDsOrEmpty(*hardware_)) {
        const auto uid = audioUID(*hardware_, id);
        if (!uid) continue;
        const auto record = settings.find(*uid);
        if (record == settings.end() || !(record->second.maxVolumePercent < 100)) continue;
        const double cap = record->second.maxVolumePercent / 100.0;
        const auto current = volume(id);
        if (current && *current > cap + maxVolumeTolerance) setVolume(id, cap);
    }
}

void TolvanDeviceManager::enforceLocks()
{
    if (locks_.volume && lockedVolume_) {
        if (const auto output = defaultDevice(false)) {
            const auto current = volume(*output);
            if (current && std::abs(*current - *lockedVolume_) > lockedVolumeTolerance)
                setVolume(*output, *lockedVolume_);
        }
    }

    if (locks_.sampleRate) {
        for (const auto& [uid, rate] : lockedSampleRate_) {
            const auto id = deviceID(uid);
            if (!id || rateLockExcluded(transport(*id))) continue;
            const double current = audioSampleRate(*hardware_, *id);
            if (std::abs(current - rate) > lockedRateTolerance) setSampleRate(*id, rate);
        }
    }

    if (locks_.mute) {
        if (const auto output = defaultDevice(false)) {
            if (audioMuted(*hardware_, *output)) setMuted(*output, false);
        }
    }
}

void TolvanDeviceManager::setLockedVolume(std::optional<double> level) { lockedVolume_ = level; }

std::optional<double> TolvanDeviceManager::lockedVolume() const { return lockedVolume_; }

void TolvanDeviceManager::rememberSampleRateLock(const std::string& uid, double rate) { lockedSampleRate_[uid] = rate; }

bool TolvanDeviceManager::isHidden(const std::string& uid) const
{
    const auto record = settingsFor(uid);
    return record && record->hidden;
}

std::optional<DeviceSettings> TolvanDeviceManager::settingsFor(const std::string& uid) const
{
    std::lock_guard guard(settingsLock_);
    const auto it = settings_.find(uid);
    if (it == settings_.end()) return std::nullopt;
    return it->second;
}

std::map<std::string, DeviceSettings> TolvanDeviceManager::settingsSnapshot() const
{
    std::lock_guard guard(settingsLock_);
    return settings_;
}

} // namespace tolvan
