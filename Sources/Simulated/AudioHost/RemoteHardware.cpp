#include "Simulated/AudioHost/RemoteHardware.hpp"

#include "Simulated/AudioHost/ClientTables.hpp"
#include "Platform/Audio/UnavailableHardware.hpp"
#include "Simulated/AudioHost/WireProtocol.hpp"
#include "Simulated/AudioHost/World.hpp"
#include "Simulated/AudioHost/WorldError.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/DescriptorIO.hpp"
#include "Support/JSONCoding.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::audio {

namespace json = kelmar::json;
using kelmar::ControlTransport::TransportError;

namespace {
// A request the host does not answer within this time fails as if the host
// were gone (liveness only: the host answers in microseconds).
constexpr auto replyTimeout = std::chrono::seconds(30);
} // namespace

// The socket and everything that may outlive the RemoteHardware object
// (IOProc completions still running on their queues).
struct RemoteHardware::Impl {
    int fd = -1;
    // Taken by the audio thread that sends cycle replies as well as by the
    // threads that send requests.
    platform::dispatch::PriorityInheritanceMutex writeMutex;
    std::atomic<bool> open{true};
    std::thread reader;
    std::shared_ptr<ClientTables> tables = std::make_shared<ClientTables>();

    std::mutex pendingMutex;
    std::condition_variable pendingCondition;
    std::uint64_t nextID = 1;
    std::map<std::uint64_t, std::optional<json::Json>> pending;

    // The cycle being run and its reply, reused from cycle to cycle by the
    // reader thread alone.
    IOCycle cycleHere;
    std::vector<std::uint8_t> replyFrame;

    std::mutex handlersMutex;
    std::map<std::string, std::function<void(const json::Json&)>> eventHandlers;
    std::function<void()> closedHandler;

    ~Impl()
    {
        std::lock_guard lock(writeMutex);
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // A whole frame, its length already in front.
    bool sendFrame(std::span<const std::uint8_t> frame)
    {
        std::lock_guard lock(writeMutex);
        if (!open || fd < 0) return false;
        return kelmar::DescriptorIO::sendAll(fd, frame) == 0;
    }

    bool send(std::span<const std::uint8_t> payload)
    {
        std::lock_guard lock(writeMutex);
        if (!open || fd < 0) return false;
        try {
            kelmar::ControlTransport::writeFrame(fd, payload);
            return true;
        } catch (const TransportError&) {
            return false;
        }
    }

    // The reply, or nothing when the host is gone.
    std::optional<json::Json> call(json::Json request)
    {
        std::uint64_t id;
        {
            std::lock_guard lock(pendingMutex);
            id = nextID++;
            pending[id];
        }
        request["id"] = id;
        const std::string text = json::dump(request);
        std::optional<json::Json> reply;
        if (send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
            std::unique_lock lock(pendingMutex);
            pendingCondition.wait_for(lock, replyTimeout, [&] { return pending[id].has_value() || !open; });
            reply = std::move(pending[id]);
        }
        std::lock_guard lock(pendingMutex);
        pending.erase(id);
        return reply;
    }

    static void readLoop(const std::shared_ptr<Impl>& self)
    {
        // Cycles arrive here: the reader must wake the moment one does.
        platform::dispatch::makeCurrentThreadRealTime(platform::dispatch::RealTimePriority::cycleTransport);
        try {
            // One buffer for every frame: a cycle's frame is read without
            // allocating once it has grown to a cycle's size.
            std::vector<std::uint8_t> frame;
            std::optional<std::uint32_t> oversized;
            for (;;) {
                wire::readFrameInto(self->fd, wire::maximumCycleBytes, frame, oversized);
                if (oversized || frame.empty()) continue;
                if (frame[0] == wire::cycleTag) {
                    self->runCycle(self, frame);
                    continue;
                }
                self->dispatch(frame);
            }
        } catch (const TransportError&) {
        }
        self->open = false;
        self->pendingCondition.notify_all();
        std::function<void()> closed;
        {
            std::lock_guard lock(self->handlersMutex);
            closed = self->closedHandler;
        }
        if (closed) closed();
    }

    void runCycle(const std::shared_ptr<Impl>& self, const std::vector<std::uint8_t>& frame)
    {
        try {
            wire::decodeCycleInto(frame, cycleHere);
        } catch (const kelmar::Error&) {
            return;
        }
        // The usual way: the IOProc runs right here and the reply goes out at
        // once, with nothing allocated.
        if (tables->runIOCycleHere(cycleHere)) {
            wire::encodeCycleReplyFrame(cycleHere, replyFrame);
            sendFrame(replyFrame);
            return;
        }
        // Its queue is busy: the cycle waits there, on a copy of its own.
        std::shared_ptr<IOCycle> cycle;
        try {
            cycle = wire::decodeCycle(frame);
        } catch (const kelmar::Error&) {
            return;
        }
        std::weak_ptr<Impl> weak = self;
        tables->runIOCycleAsync(cycle, [weak, cycle] {
            auto impl = weak.lock();
            if (!impl) return;
            std::vector<std::uint8_t> reply;
            wire::encodeCycleReplyFrame(*cycle, reply);
            impl->sendFrame(reply);
        });
    }

    void dispatch(const std::vector<std::uint8_t>& frame)
    {
        json::Json message;
        try {
            message = json::parse(std::span<const std::uint8_t>(frame));
        } catch (const kelmar::Error&) {
            return;
        }
        if (!message.is_object()) return;
        if (const auto* event = json::find(message, "event")) {
            std::function<void(const json::Json&)> handler;
            if (event->is_string()) {
                std::lock_guard lock(handlersMutex);
                auto it = eventHandlers.find(event->get<std::string>());
                if (it != eventHandlers.end()) handler = it->second;
            }
            if (handler) {
                handler(message);
                return;
            }
            try {
                deliver(*event, message);
            } catch (const kelmar::Error&) {
            }
            return;
        }
        const auto id = json::lenientOptional<std::uint64_t>(message, "id");
        if (!id) return;
        {
            std::lock_guard lock(pendingMutex);
            auto it = pending.find(*id);
            if (it == pending.end()) return;
            it->second = std::move(message);
        }
        pendingCondition.notify_all();
    }

    void deliver(const json::Json& event, const json::Json& message)
    {
        const auto key = json::required<std::uint64_t>(message, "key");
        if (event == "property") {
            std::vector<AudioObjectPropertyAddress> addresses;
            for (const auto& a : json::member(message, "addresses")) addresses.push_back(wire::decodeAddress(a));
            tables->deliverProperty(key, json::required<AudioObjectID>(message, "object"), addresses);
        } else if (event == "workspace") {
            WorkspaceEvent e;
            e.name = wire::decodeNotification(json::required<std::string>(message, "name"));
            if (const auto* a = json::find(message, "application"); a != nullptr && !a->is_null())
                e.application = wire::decodeApplication(*a);
            tables->deliverWorkspace(key, e);
        }
    }

    // A HAL request: its reply, or nothing (then the call fails as not running).
    std::optional<json::Json> hal(json::Json request)
    {
        auto reply = call(std::move(request));
        if (!reply || json::find(*reply, "status") == nullptr) return std::nullopt;
        return reply;
    }
};

namespace {

OSStatus statusOf(const std::optional<json::Json>& reply)
{
    if (!reply) return kAudioHardwareNotRunningError;
    return json::lenient<OSStatus>(*reply, "status", kAudioHardwareUnspecifiedError);
}

} // namespace

namespace {

// One new connection to the host, its reader running; the tables are the
// client's own and outlive any one connection.
std::shared_ptr<RemoteHardware::Impl> openConnection(const std::filesystem::path& socketPath,
    std::shared_ptr<ClientTables> tables)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.native().size() >= sizeof address.sun_path)
        throw TransportError::cannotConnect("socket path " + socketPath.string() + " is too long");
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TransportError::cannotConnect(std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string text = socketPath.string() + ": " + std::strerror(errno);
        ::close(fd);
        throw TransportError::cannotConnect(text);
    }
    auto impl = std::make_shared<RemoteHardware::Impl>();
    impl->fd = fd;
    impl->tables = std::move(tables);
    return impl;
}

void startReading(const std::shared_ptr<RemoteHardware::Impl>& impl)
{
    impl->reader = std::thread([impl] { RemoteHardware::Impl::readLoop(impl); });
}

} // namespace

std::shared_ptr<RemoteHardware> RemoteHardware::connect(const std::filesystem::path& socketPath)
{
    auto impl = openConnection(socketPath, std::make_shared<ClientTables>());
    startReading(impl);
    return std::shared_ptr<RemoteHardware>(new RemoteHardware(socketPath, std::move(impl)));
}

RemoteHardware::RemoteHardware(std::filesystem::path socketPath, std::shared_ptr<Impl> impl)
    : socketPath_(std::move(socketPath)), impl_(std::move(impl))
{
}

std::shared_ptr<RemoteHardware::Impl> RemoteHardware::connection() const
{
    std::lock_guard lock(mutex_);
    return impl_;
}

AudioCapabilities RemoteHardware::capabilities() const { return World::capabilities(); }

bool RemoteHardware::reachable()
{
    std::shared_ptr<Impl> old;
    {
        std::lock_guard lock(mutex_);
        if (impl_->open) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastAttempt_ < std::chrono::seconds(1)) return false;
        lastAttempt_ = now;
        old = impl_;
    }
    std::shared_ptr<Impl> fresh;
    try {
        fresh = openConnection(socketPath_, old->tables);
    } catch (const TransportError&) {
        return false;
    }
    {
        std::lock_guard lock(old->handlersMutex);
        fresh->eventHandlers = old->eventHandlers;
        fresh->closedHandler = old->closedHandler;
    }
    startReading(fresh);
    registerAgain(fresh);
    {
        std::lock_guard lock(mutex_);
        impl_ = fresh;
    }
    // The old reader ended with its connection.
    if (old->reader.joinable() && old->reader.get_id() != std::this_thread::get_id()) old->reader.join();
    return true;
}

// The host that came back knows nothing of this client: every listener and
// observer still registered here is announced to it again under its key, and
// that it keeps the taps of ended clients held.
void RemoteHardware::registerAgain(const std::shared_ptr<Impl>& fresh)
{
    std::map<std::uint64_t, std::pair<AudioObjectID, AudioObjectPropertyAddress>> listeners;
    std::map<std::uint64_t, WorkspaceNotification> observers;
    bool keepsTapsHeld = false;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
        observers = observers_;
        keepsTapsHeld = keepsTapsHeld_;
    }
    if (keepsTapsHeld) (void)fresh->hal({{"op", "keepTapsHeld"}});
    for (const auto& [key, registration] : listeners)
        (void)fresh->hal({{"op", "addListener"}, {"key", key}, {"object", registration.first},
            {"address", wire::encodeAddress(registration.second)}});
    for (const auto& [key, name] : observers)
        (void)fresh->hal({{"op", "addObserver"}, {"key", key}, {"name", wire::notificationName(name)}});
}

RemoteHardware::~RemoteHardware()
{
    const auto impl = connection();
    {
        std::lock_guard lock(impl->writeMutex);
        impl->open = false;
        ::shutdown(impl->fd, SHUT_RDWR);
    }
    impl->pendingCondition.notify_all();
    if (impl->reader.joinable()) {
        if (impl->reader.get_id() == std::this_thread::get_id()) impl->reader.detach();
        else impl->reader.join();
    }
}

bool RemoteHardware::isConnected() const { return connection()->open; }

nlohmann::json RemoteHardware::command(const nlohmann::json& request)
{
    auto reply = connection()->call(request);
    if (!reply) throw TransportError::io("the audio host is not reachable");
    if (const auto* error = json::find(*reply, "error"))
        throw WorldError(error->is_string() ? error->get<std::string>() : "the audio host refused the command");
    reply->erase("id");
    return *reply;
}

void RemoteHardware::setEventHandler(const std::string& event, std::function<void(const nlohmann::json& message)> handler)
{
    std::lock_guard lock(connection()->handlersMutex);
    connection()->eventHandlers[event] = std::move(handler);
}

void RemoteHardware::setClosedHandler(std::function<void()> handler)
{
    std::lock_guard lock(connection()->handlersMutex);
    connection()->closedHandler = std::move(handler);
}

bool RemoteHardware::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    auto reply = connection()->hal({{"op", "hasProperty"}, {"object", object}, {"address", wire::encodeAddress(address)}});
    return reply && json::lenient<bool>(*reply, "has", false);
}

OSStatus RemoteHardware::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable)
{
    auto reply = connection()->hal({{"op", "isSettable"}, {"object", object}, {"address", wire::encodeAddress(address)}});
    const OSStatus s = statusOf(reply);
    if (s == kAudioHardwareNoError) settable = json::lenient<bool>(*reply, "settable", false);
    return s;
}

OSStatus RemoteHardware::getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const std::string* qualifier, PropertyValue& value)
{
    json::Json request = {{"op", "get"}, {"object", object}, {"address", wire::encodeAddress(address)}};
    if (qualifier != nullptr) request["qualifier"] = *qualifier;
    auto reply = connection()->hal(std::move(request));
    const OSStatus s = statusOf(reply);
    if (s != kAudioHardwareNoError) return s;
    try {
        value = wire::decodeValue(json::member(*reply, "value"));
    } catch (const kelmar::Error&) {
        return kAudioHardwareUnspecifiedError;
    }
    return s;
}

OSStatus RemoteHardware::setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const PropertyValue& value)
{
    return statusOf(connection()->hal({{"op", "set"}, {"object", object}, {"address", wire::encodeAddress(address)},
        {"value", wire::encodeValue(value)}}));
}

OSStatus RemoteHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    DispatchQueue queue, const AudioObjectPropertyListenerBlock& block)
{
    if (!block) return kAudioHardwareIllegalOperationError;
    const auto impl = connection();
    const auto key = impl->tables->addListener(object, address, std::move(queue), block);
    const OSStatus s = statusOf(impl->hal(
        {{"op", "addListener"}, {"key", key}, {"object", object}, {"address", wire::encodeAddress(address)}}));
    if (s != kAudioHardwareNoError) {
        impl->tables->forgetListener(key);
        return s;
    }
    std::lock_guard lock(mutex_);
    listeners_[key] = {object, address};
    return s;
}

OSStatus RemoteHardware::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block)
{
    const auto impl = connection();
    const auto key = impl->tables->removeListener(object, address, queue, block);
    if (!key) return kAudioHardwareIllegalOperationError;
    {
        std::lock_guard lock(mutex_);
        listeners_.erase(*key);
    }
    return statusOf(impl->hal({{"op", "removeListener"}, {"key", *key}}));
}

OSStatus RemoteHardware::createProcessTap(const CATapDescription& description, AudioObjectID& tap)
{
    auto reply = connection()->hal({{"op", "createTap"}, {"description", description.toJSON()}});
    const OSStatus s = statusOf(reply);
    tap = s == kAudioHardwareNoError ? json::lenient<AudioObjectID>(*reply, "tap", 0) : 0;
    return s;
}

OSStatus RemoteHardware::destroyProcessTap(AudioObjectID tap)
{
    return statusOf(connection()->hal({{"op", "destroyTap"}, {"tap", tap}}));
}

OSStatus RemoteHardware::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device)
{
    auto reply = connection()->hal({{"op", "createAggregate"}, {"description", description.toDictionary()}});
    const OSStatus s = statusOf(reply);
    device = s == kAudioHardwareNoError ? json::lenient<AudioObjectID>(*reply, "device", 0) : 0;
    return s;
}

OSStatus RemoteHardware::destroyAggregateDevice(AudioObjectID device)
{
    return statusOf(connection()->hal({{"op", "destroyAggregate"}, {"device", device}}));
}

OSStatus RemoteHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
    AudioDeviceIOBlock block)
{
    procID = {};
    if (!block) return kAudioHardwareIllegalOperationError;
    auto reply = connection()->hal({{"op", "createIOProc"}, {"device", device}});
    const OSStatus s = statusOf(reply);
    if (s != kAudioHardwareNoError) return s;
    const AudioDeviceIOProcID id{json::lenient<std::uint64_t>(*reply, "proc", 0)};
    connection()->tables->addIOProc(id, device, std::move(queue), std::move(block));
    procID = id;
    return s;
}

OSStatus RemoteHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    const OSStatus s = statusOf(connection()->hal({{"op", "destroyIOProc"}, {"device", device}, {"proc", procID.value}}));
    if (s == kAudioHardwareNoError) connection()->tables->removeIOProc(procID);
    return s;
}

OSStatus RemoteHardware::start(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return statusOf(connection()->hal({{"op", "start"}, {"device", device}, {"proc", procID.value}}));
}

OSStatus RemoteHardware::stop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return statusOf(connection()->hal({{"op", "stop"}, {"device", device}, {"proc", procID.value}}));
}

std::uint64_t RemoteHardware::currentHostTime()
{
    // The host's clock is this machine's monotonic clock.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::vector<RunningApplication> RemoteHardware::runningApplications()
{
    std::vector<RunningApplication> out;
    auto reply = connection()->hal({{"op", "runningApplications"}});
    if (!reply) return out;
    try {
        for (const auto& a : json::member(*reply, "applications")) out.push_back(wire::decodeApplication(a));
    } catch (const kelmar::Error&) {
        out.clear();
    }
    return out;
}

std::optional<RunningApplication> RemoteHardware::frontmostApplication()
{
    auto reply = connection()->hal({{"op", "frontmost"}});
    if (!reply) return std::nullopt;
    try {
        return json::optionalWith(*reply, "application", wire::decodeApplication);
    } catch (const kelmar::Error&) {
        return std::nullopt;
    }
}

std::optional<std::vector<WindowInfo>> RemoteHardware::windowList()
{
    auto reply = connection()->hal({{"op", "windowList"}});
    if (!reply) return std::nullopt;
    try {
        std::vector<WindowInfo> out;
        for (const auto& w : json::member(*reply, "windows"))
            out.push_back({json::decode<std::int64_t>(w.at(0), "layer"), json::decode<std::int32_t>(w.at(1), "pid")});
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int32_t RemoteHardware::responsiblePID(std::int32_t pid)
{
    auto reply = connection()->hal({{"op", "responsiblePID"}, {"pid", pid}});
    return reply ? json::lenient<std::int32_t>(*reply, "pid", -1) : -1;
}

std::uint64_t RemoteHardware::addObserver(WorkspaceNotification name, DispatchQueue queue,
    WorkspaceObserverBlock block)
{
    const auto impl = connection();
    const auto key = impl->tables->addObserver(std::move(queue), std::move(block));
    {
        std::lock_guard lock(mutex_);
        observers_[key] = name;
    }
    impl->hal({{"op", "addObserver"}, {"key", key}, {"name", wire::notificationName(name)}});
    return key;
}

void RemoteHardware::removeObserver(std::uint64_t token)
{
    {
        std::lock_guard lock(mutex_);
        observers_.erase(token);
    }
    const auto impl = connection();
    impl->hal({{"op", "removeObserver"}, {"key", token}});
    impl->tables->removeObserver(token);
}

void RemoteHardware::keepTapsHeld()
{
    {
        std::lock_guard lock(mutex_);
        keepsTapsHeld_ = true;
    }
    (void)connection()->hal({{"op", "keepTapsHeld"}});
}

std::vector<std::string> RemoteHardware::heldTaps()
{
    std::vector<std::string> names;
    const auto reply = connection()->hal({{"op", "heldTaps"}});
    if (!reply || statusOf(reply) != kAudioHardwareNoError) return names;
    const json::Json* list = json::find(*reply, "taps");
    if (list == nullptr || !list->is_array()) return names;
    for (const auto& name : *list)
        if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

void RemoteHardware::releaseHeldStreams(const std::string& tapName)
{
    (void)connection()->hal({{"op", "releaseHeldTaps"}, {"name", tapName}});
}

void RemoteHardware::holdSilent(const std::vector<SilentHold>& applications)
{
    for (const auto& application : applications)
        (void)connection()->hal({{"op", "holdSilent"}, {"name", application.tapName}, {"pids", application.pids}});
}

void RemoteHardware::endHolds() { (void)connection()->hal({{"op", "releaseHeldTaps"}}); }

namespace {

// One host followed: its connection, and a thread that reaches for the host
// again while it is away.
class PeripheralFollower {
public:
    PeripheralFollower(const std::filesystem::path& socketPath, const std::string& event,
        std::function<void(const json::Json&)> handler, std::function<void()> gone)
        : host_(RemoteHardware::connect(socketPath))
    {
        host_->setEventHandler(event, std::move(handler));
        host_->setClosedHandler([this, gone = std::move(gone)] {
            gone();
            {
                std::lock_guard lock(mutex_);
                lost_ = true;
            }
            wake_.notify_all();
        });
        // The host answers with everything it has, then with each change.
        observe();
        retrier_ = std::thread([this] { retry(); });
    }

    ~PeripheralFollower()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        retrier_.join();
        // Its last closed handler runs here, while this object still lives.
        host_.reset();
    }

private:
    void observe() { host_->command({{"op", "observePeripherals"}}); }

    void retry()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return lost_ || stopping_; });
            if (wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; })) return;
            // A host that goes again while it is being reached sets this anew.
            lost_ = false;
            lock.unlock();
            bool back = false;
            try {
                if (host_->reachable()) {
                    observe();
                    back = true;
                }
            } catch (const kelmar::Error&) {
            }
            lock.lock();
            if (!back) lost_ = true;
        }
    }

    std::mutex mutex_; // guards the flags
    std::condition_variable wake_;
    bool lost_ = false;
    bool stopping_ = false;
    std::thread retrier_;
    // Last: its closed handler uses the members above, also when the
    // constructor throws.
    std::shared_ptr<RemoteHardware> host_;
};

} // namespace

std::shared_ptr<void> followHostPeripherals(const std::filesystem::path& socketPath, const std::string& event,
    std::function<void(const nlohmann::json& message)> handler, std::function<void()> gone)
{
    return std::make_shared<PeripheralFollower>(socketPath, event, std::move(handler), std::move(gone));
}

std::uint64_t RemoteHardware::observeHolds(DispatchQueue queue, std::function<void()> changed)
{
    return holdObservers_.add(*this, std::move(queue), std::move(changed));
}

void RemoteHardware::stopObservingHolds(std::uint64_t token) { holdObservers_.remove(*this, token); }

} // namespace platform::audio
