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

namespace ca = platform::audio;

namespace {

using AudioObjectID = ca::AudioObjectID;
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

ca::AudioObjectPropertyAddress address(ca::AudioObjectPropertySelector selector,
    ca::AudioObjectPropertyScope scope = ca::kAudioObjectPropertyScopeGlobal,
    ca::AudioObjectPropertyElement element = ca::kAudioObjectPropertyElementMain)
{
    return {selector, scope, element};
}

template <class T>
std::optional<T> read(AudioObjectID id, const ca::AudioObjectPropertyAddress& where)
{
    T value{};
    if (ca::AudioObjectGetPropertyData(id, where, value) != ca::kAudioHardwareNoError) return std::nullopt;
    return value;
}

// The hardware reads below touch no manager state, so the asynchronous
// switch can run them on its own queue without holding the manager.

std::optional<std::vector<AudioObjectID>> halDeviceIDs()
{
    const auto where = address(ca::kAudioHardwarePropertyDevices);
    std::uint32_t size = 0;
    if (ca::AudioObjectGetPropertyDataSize(ca::kAudioObjectSystemObject, where, size) != ca::kAudioHardwareNoError)
        return std::nullopt;
    if (size < sizeof(AudioObjectID)) return std::vector<AudioObjectID>{};
    return read<std::vector<AudioObjectID>>(ca::kAudioObjectSystemObject, where);
}

std::vector<AudioObjectID> halDeviceIDsOrEmpty() { return halDeviceIDs().value_or(std::vector<AudioObjectID>{}); }

std::optional<std::string> halString(AudioObjectID id, ca::AudioObjectPropertySelector selector)
{
    return read<std::string>(id, address(selector));
}

std::optional<std::string> halUID(AudioObjectID id) { return halString(id, ca::kAudioDevicePropertyDeviceUID); }

std::optional<AudioObjectID> halDeviceID(const std::string& uid)
{
    for (AudioObjectID id : halDeviceIDsOrEmpty())
        if (halUID(id) == uid) return id;
    return std::nullopt;
}

std::int64_t halChannelCount(AudioObjectID id, bool input)
{
    const auto config = read<ca::StreamConfiguration>(id, address(ca::kAudioDevicePropertyStreamConfiguration,
        input ? ca::kAudioObjectPropertyScopeInput : ca::kAudioObjectPropertyScopeOutput));
    if (!config) return 0;
    std::int64_t total = 0;
    for (std::uint32_t channels : config->bufferChannels) total += channels;
    return total;
}

Transport halTransport(AudioObjectID id)
{
    const auto code = read<std::uint32_t>(id, address(ca::kAudioDevicePropertyTransportType));
    if (!code) return Transport::other;
    switch (*code) {
    case ca::kAudioDeviceTransportTypeBuiltIn: return Transport::builtin;
    case ca::kAudioDeviceTransportTypeUSB: return Transport::usb;
    case ca::kAudioDeviceTransportTypeBluetooth:
    case ca::kAudioDeviceTransportTypeBluetoothLE: return Transport::bluetooth;
    case ca::kAudioDeviceTransportTypeAirPlay: return Transport::airplay;
    case ca::kAudioDeviceTransportTypeAggregate:
    case ca::kAudioDeviceTransportTypeAutoAggregate: return Transport::aggregate;
    case ca::kAudioDeviceTransportTypeVirtual: return Transport::virtual_;
    default: return Transport::other;
    }
}

std::optional<AudioObjectID> halSystemDevice(ca::AudioObjectPropertySelector selector)
{
    const auto id = read<AudioObjectID>(ca::kAudioObjectSystemObject, address(selector));
    if (!id || *id == ca::kAudioObjectUnknown) return std::nullopt;
    return id;
}

std::optional<AudioObjectID> halDefaultDevice(bool input)
{
    return halSystemDevice(
        input ? ca::kAudioHardwarePropertyDefaultInputDevice : ca::kAudioHardwarePropertyDefaultOutputDevice);
}

std::optional<std::string> halDefaultOutputUID()
{
    const auto id = halDefaultDevice(false);
    return id ? halUID(*id) : std::nullopt;
}

bool halWriteDefaultDevice(AudioObjectID id, bool input)
{
    const auto where = address(
        input ? ca::kAudioHardwarePropertyDefaultInputDevice : ca::kAudioHardwarePropertyDefaultOutputDevice);
    return ca::AudioObjectSetPropertyData(ca::kAudioObjectSystemObject, where, id) == ca::kAudioHardwareNoError;
}

ca::AudioObjectPropertyAddress volumeAddress(ca::AudioObjectPropertyElement element)
{
    return address(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput, element);
}

const ca::AudioObjectPropertyAddress virtualMainVolume
    = address(ca::kAudioHardwareServiceDeviceProperty_VirtualMainVolume, ca::kAudioObjectPropertyScopeOutput);
const ca::AudioObjectPropertyAddress outputMute = address(ca::kAudioDevicePropertyMute, ca::kAudioObjectPropertyScopeOutput);

// The elements 0 (main) to 4 that carry an output volume scalar, in order.
std::vector<ca::AudioObjectPropertyElement> volumeScalarElements(AudioObjectID id)
{
    std::vector<ca::AudioObjectPropertyElement> elements;
    for (ca::AudioObjectPropertyElement e = 0; e <= 4; ++e)
        if (ca::AudioObjectHasProperty(id, volumeAddress(e))) elements.push_back(e);
    return elements;
}

bool hasVolumeControl(AudioObjectID id)
{
    return !volumeScalarElements(id).empty() || ca::AudioObjectHasProperty(id, virtualMainVolume);
}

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

TolvanDeviceManager::TolvanDeviceManager(DispatchQueue stateQueue, Timing timing)
    : stateQueue_(std::move(stateQueue)),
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
    for (const auto& l : systemListeners_)
        ca::AudioObjectRemovePropertyListenerBlock(ca::kAudioObjectSystemObject, l.address, stateQueue_, l.block);
    for (const auto& [id, entry] : outputListeners_)
        for (const auto& l : entry.listeners) ca::AudioObjectRemovePropertyListenerBlock(id, l.address, stateQueue_, l.block);
}

void TolvanDeviceManager::installListeners()
{
    std::weak_ptr<TolvanDeviceManager> weak = weak_from_this();
    auto add = [&](ca::AudioObjectPropertySelector selector, void (TolvanDeviceManager::*handler)()) {
        ca::AudioObjectPropertyListenerBlock block([weak, handler](auto) {
            if (auto self = weak.lock()) ((*self).*handler)();
        });
        const auto where = address(selector);
        ca::AudioObjectAddPropertyListenerBlock(ca::kAudioObjectSystemObject, where, stateQueue_, block);
        std::lock_guard guard(listenersLock_);
        systemListeners_.push_back({where, block});
    };
    add(ca::kAudioHardwarePropertyDevices, &TolvanDeviceManager::deviceListChanged);
    add(ca::kAudioHardwarePropertyDefaultOutputDevice, &TolvanDeviceManager::defaultOutputChanged);
    add(ca::kAudioHardwarePropertyDefaultInputDevice, &TolvanDeviceManager::devicesChanged);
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
    std::map<AudioObjectID, std::string> wanted;
    for (const auto& [uid, signature] : outputTopology()) wanted[signature.objectID] = uid;

    std::weak_ptr<TolvanDeviceManager> weak = weak_from_this();
    std::lock_guard guard(listenersLock_);
    for (auto it = outputListeners_.begin(); it != outputListeners_.end();) {
        const auto w = wanted.find(it->first);
        if (w != wanted.end() && w->second == it->second.uid) {
            ++it;
            continue;
        }
        for (const auto& l : it->second.listeners)
            ca::AudioObjectRemovePropertyListenerBlock(it->first, l.address, stateQueue_, l.block);
        it = outputListeners_.erase(it);
    }

    const ca::AudioObjectPropertyAddress watched[] = {
        address(ca::kAudioDevicePropertyNominalSampleRate),
        address(ca::kAudioDevicePropertyDeviceIsAlive),
        address(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeOutput),
    };
    for (const auto& [id, uid] : wanted) {
        if (outputListeners_.count(id) != 0) continue;
        OutputListenerEntry entry{uid, {}};
        for (const auto& where : watched) {
            ca::AudioObjectPropertyListenerBlock block([weak](auto) {
                if (auto self = weak.lock()) {
                    self->invalidateDeviceCache();
                    self->devicesChanged();
                }
            });
            if (ca::AudioObjectAddPropertyListenerBlock(id, where, stateQueue_, block) == ca::kAudioHardwareNoError)
                entry.listeners.push_back({where, block});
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

std::optional<std::vector<AudioObjectID>> TolvanDeviceManager::readDeviceIDs() const { return halDeviceIDs(); }

std::optional<std::string> TolvanDeviceManager::stringProperty(AudioObjectID id,
    AudioObjectPropertySelector selector) const
{
    return halString(id, selector);
}

std::optional<AudioObjectID> TolvanDeviceManager::deviceID(const std::string& forUID) const
{
    return halDeviceID(forUID);
}

std::optional<std::string> TolvanDeviceManager::deviceUID(AudioObjectID of) const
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
    auto uid = halUID(of);
    if (!uid || uid->empty()) return std::nullopt;
    std::lock_guard guard(uidsLock_);
    if (generation == uidsGeneration_) uids_.emplace(of, *uid);
    return uid;
}

std::set<std::string> TolvanDeviceManager::relatedUIDs(AudioObjectID of) const
{
    std::set<std::string> uids;
    const auto related = read<std::vector<AudioObjectID>>(of, address(ca::kAudioDevicePropertyRelatedDevices));
    if (!related) return uids;
    for (AudioObjectID id : *related)
        if (auto uid = halUID(id)) uids.insert(std::move(*uid));
    return uids;
}

std::int64_t TolvanDeviceManager::channelCount(AudioObjectID of, bool input) const
{
    return halChannelCount(of, input);
}

TolvanDeviceManager::Transport TolvanDeviceManager::transport(AudioObjectID of) const { return halTransport(of); }

std::optional<AudioObjectID> TolvanDeviceManager::defaultDevice(bool input) const { return halDefaultDevice(input); }

std::optional<AudioObjectID> TolvanDeviceManager::systemSoundEffectsDevice() const
{
    return halSystemDevice(ca::kAudioHardwarePropertyDefaultSystemOutputDevice);
}

std::optional<double> TolvanDeviceManager::volume(AudioObjectID of) const
{
    const auto elements = volumeScalarElements(of);
    if (elements.empty()) {
        if (!ca::AudioObjectHasProperty(of, virtualMainVolume)) return std::nullopt;
        const auto value = read<float>(of, virtualMainVolume);
        if (!value) return std::nullopt;
        return static_cast<double>(*value);
    }
    float sum = 0;
    int count = 0;
    for (auto e : elements) {
        if (const auto value = read<float>(of, volumeAddress(e))) {
            sum += *value;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return static_cast<double>(sum / static_cast<float>(count));
}

std::map<std::string, OutputRouteSignature> TolvanDeviceManager::outputTopology() const
{
    std::map<std::string, OutputRouteSignature> topology;
    for (AudioObjectID id : halDeviceIDsOrEmpty()) {
        const auto uid = halUID(id);
        if (!uid || uid->starts_with(tapAggregateUIDPrefix)) continue;
        const std::int64_t channels = halChannelCount(id, false);
        if (channels < 1 && halTransport(id) != Transport::bluetooth) continue;
        const auto alive = read<std::uint32_t>(id, address(ca::kAudioDevicePropertyDeviceIsAlive)).value_or(0);
        const auto rate = read<double>(id, address(ca::kAudioDevicePropertyNominalSampleRate)).value_or(0);
        topology[*uid] = OutputRouteSignature{id, rate, channels, alive != 0};
    }
    return topology;
}

// ---- writes -------------------------------------------------------------------

bool TolvanDeviceManager::setVolume(AudioObjectID of, double to)
{
    invalidateDeviceCache();
    double value = to > 1 ? 1.0 : to;
    if (!(value >= 0)) value = 0; // below 0, or not a number
    if (const auto uid = halUID(of))
        if (const auto settings = settingsFor(*uid)) value = std::fmin(value, settings->maxVolumePercent / 100.0);
    const auto scalar = static_cast<float>(value);

    bool written = false;
    for (auto e : volumeScalarElements(of))
        if (ca::AudioObjectSetPropertyData(of, volumeAddress(e), scalar) == ca::kAudioHardwareNoError) written = true;
    if (written) return true;
    if (!ca::AudioObjectHasProperty(of, virtualMainVolume)) return false;
    return ca::AudioObjectSetPropertyData(of, virtualMainVolume, scalar) == ca::kAudioHardwareNoError;
}

bool TolvanDeviceManager::setMuted(AudioObjectID id, bool muted)
{
    invalidateDeviceCache();
    return ca::AudioObjectSetPropertyData(id, outputMute, std::uint32_t{muted ? 1u : 0u}) == ca::kAudioHardwareNoError;
}

bool TolvanDeviceManager::setSampleRate(AudioObjectID of, double to)
{
    invalidateDeviceCache();
    return ca::AudioObjectSetPropertyData(of, address(ca::kAudioDevicePropertyNominalSampleRate), to)
        == ca::kAudioHardwareNoError;
}

// ---- default devices ------------------------------------------------------------

bool TolvanDeviceManager::setDefaultDevice(AudioObjectID id, bool input)
{
    invalidateDeviceCache();
    if (const auto uid = halUID(id); uid && isHidden(*uid)) return false;
    return halWriteDefaultDevice(id, input);
}

bool TolvanDeviceManager::setSystemSoundEffectsDevice(AudioObjectID id)
{
    if (const auto uid = halUID(id); uid && isHidden(*uid)) return false;
    return ca::AudioObjectSetPropertyData(ca::kAudioObjectSystemObject,
               address(ca::kAudioHardwarePropertyDefaultSystemOutputDevice), id)
        == ca::kAudioHardwareNoError;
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
        [] { return halDefaultOutputUID(); }, [&] { timing_.sleep(blockingPollInterval); });
}

void TolvanDeviceManager::setDefaultOutputVerifiedAsync(const std::string& uid, std::function<bool()> isCurrent,
    std::function<void(bool)> completion)
{
    // The steps hold the queues and the cache, never the manager.
    std::weak_ptr<platform::dispatch::SerialQueue> io = outputIOQueue_;
    DispatchQueue state = stateQueue_;
    std::shared_ptr<StatusCache> cache = cache_;
    auto after = timing_.afterOnStateQueue;

    auto request = [io, state, cache, uid](VerifiedOutputSwitch::RequestAnswer reply) {
        auto work = [state, cache, uid, reply] {
            bool accepted = false;
            const auto id = halDeviceID(uid);
            if (halDefaultOutputUID() == uid) {
                accepted = true;
            } else if (id && halChannelCount(*id, false) >= 1) {
                accepted = halWriteDefaultDevice(*id, false);
            }
            state->async([cache, reply, accepted] {
                cache->invalidate();
                reply(accepted);
            });
        };
        if (auto q = io.lock()) q->async(std::move(work));
        else state->async([reply] { reply(false); });
    };
    auto currentUID = [io, state](VerifiedOutputSwitch::ReadAnswer reply) {
        auto work = [state, reply] {
            auto current = halDefaultOutputUID();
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

std::vector<AudioObjectID> TolvanDeviceManager::visibleCandidates(bool input) const
{
    std::vector<AudioObjectID> candidates;
    for (AudioObjectID id : halDeviceIDsOrEmpty()) {
        const auto uid = halUID(id);
        if (!uid || isHidden(*uid) || halChannelCount(id, input) < 1) continue;
        candidates.push_back(id);
    }
    return candidates;
}

void TolvanDeviceManager::enforceHiddenDevices()
{
    for (const bool input : {false, true}) {
        const auto current = defaultDevice(input);
        if (!current) continue;
        const auto uid = halUID(*current);
        if (!uid || !isHidden(*uid)) continue;
        const auto candidates = visibleCandidates(input);
        if (!candidates.empty()) setDefaultDevice(candidates.front(), input);
    }

    const auto alert = systemSoundEffectsDevice();
    if (!alert) return;
    const auto alertUID = halUID(*alert);
    if (!alertUID || !isHidden(*alertUID)) return;
    if (const auto output = defaultDevice(false)) {
        setSystemSoundEffectsDevice(*output);
        return;
    }
    const auto candidates = visibleCandidates(false);
    if (!candidates.empty()) setSystemSoundEffectsDevice(candidates.front());
}

std::optional<std::string> TolvanDeviceManager::defaultOutputUID() const { return halDefaultOutputUID(); }

// ---- live status ------------------------------------------------------------------

std::vector<DeviceLiveStatus> TolvanDeviceManager::liveStatus(const BluetoothLookup& bluetoothInfo,
    const std::optional<std::vector<AudioObjectID>>& deviceIDs)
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
    const std::vector<AudioObjectID> devices = deviceIDs ? *deviceIDs : halDeviceIDsOrEmpty();

    std::vector<DeviceLiveStatus> result;
    std::vector<DeviceLiveStatus> outputs;
    std::map<std::string, std::size_t> outputByName;
    for (AudioObjectID id : devices) {
        const auto uid = halUID(id);
        if (!uid) continue;
        const auto name = halString(id, ca::kAudioObjectPropertyName);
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

DeviceLiveStatus TolvanDeviceManager::describe(AudioObjectID id, const std::string& uid, const std::string& name,
    const std::map<std::string, DeviceSettings>& settings, std::optional<AudioObjectID> defaultOutput,
    std::optional<AudioObjectID> defaultInput, const BluetoothLookup& bluetoothInfo) const
{
    const auto found = settings.find(uid);
    const DeviceSettings* record = found == settings.end() ? nullptr : &found->second;
    const std::int64_t outputChannels = halChannelCount(id, false);
    const std::int64_t inputChannels = halChannelCount(id, true);

    DeviceLiveStatus row;
    row.id = uid;
    row.name = name;
    row.nickname = record ? record->nickname : std::string();
    row.transport = halTransport(id);
    row.isInput = inputChannels > 0;
    row.isOutput = outputChannels > 0;
    row.isDefaultOutput = defaultOutput == id;
    row.isDefaultInput = defaultInput == id;
    row.volume = volume(id).value_or(0);
    row.muted = read<std::uint32_t>(id, outputMute) == 1u;
    row.sampleRate = read<double>(id, address(ca::kAudioDevicePropertyNominalSampleRate)).value_or(0);
    row.channels = std::max(outputChannels, inputChannels);
    row.level = 0;
    if (row.transport == Transport::bluetooth && bluetoothInfo) {
        auto details = bluetoothInfo(uid);
        row.batteryPercent = details.battery;
        row.codec = std::move(details.codec);
        row.connectionQuality = std::move(details.quality);
    }
    row.hasVolume = hasVolumeControl(id);
    row.hidden = record ? record->hidden : false;
    row.displayRank = record ? record->displayRank : std::nullopt;
    row.useCount = record ? record->useCount : 0;
    row.lastUsedAt = record ? record->lastUsedAt : std::nullopt;
    return row;
}

BluetoothInfo::Details TolvanDeviceManager::bluetoothDetails(const std::string& uid)
{
    if (auto details = BluetoothInfo::systemDetails(uid)) return *details;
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
    if (auto details = BluetoothInfo::registryDetails(address)) return *details;
    return BluetoothInfo::profilerDetails(address);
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
        for (AudioObjectID id : halDeviceIDsOrEmpty()) {
            const auto uid = halUID(id);
            if (!uid || rateLockExcluded(halTransport(id))) continue;
            const double rate = read<double>(id, address(ca::kAudioDevicePropertyNominalSampleRate)).value_or(0);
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
    for (AudioObjectID id : halDeviceIDsOrEmpty()) {
        const auto uid = halUID(id);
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
            const double current = read<double>(*id, address(ca::kAudioDevicePropertyNominalSampleRate)).value_or(0);
            if (std::abs(current - rate) > lockedRateTolerance) setSampleRate(*id, rate);
        }
    }

    if (locks_.mute) {
        if (const auto output = defaultDevice(false)) {
            if (read<std::uint32_t>(*output, outputMute) == 1u) setMuted(*output, false);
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
