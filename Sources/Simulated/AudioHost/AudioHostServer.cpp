#include "Simulated/AudioHost/AudioHostServer.hpp"

#include "Simulated/AudioHost/HostPeripherals.hpp"
#include "Simulated/AudioHost/WireProtocol.hpp"
#include "Simulated/AudioHost/WorldCommands.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

constexpr std::size_t maximumQueuedFrames = 4096;
constexpr std::size_t maximumQueuedBytes = 64u << 20;

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder must be ours and closed to everyone else; create it if missing.
void prepareSocketFolder(const std::filesystem::path& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) throw WorldError(errnoText("cannot inspect " + folder.string()));
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw WorldError(errnoText("cannot create " + folder.string()));
        if (::lstat(folder.c_str(), &st) != 0) throw WorldError(errnoText("cannot inspect " + folder.string()));
    }
    if (!S_ISDIR(st.st_mode)) throw WorldError(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) throw WorldError(folder.string() + " belongs to another user");
    if ((st.st_mode & 0077) != 0) throw WorldError(folder.string() + " must be closed to other users (mode 0700)");
}

class Connection final : public WorldClientSink, public std::enable_shared_from_this<Connection> {
public:
    Connection(int fd, World& world, HostPeripherals& peripherals)
        : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), world_(world), peripherals_(peripherals)
    {
        inbound_.reserve(receiveChunk);
    }
    ~Connection() override
    {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
        ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
    }

    void start()
    {
        client_ = world_.connect(shared_from_this());
        writer_ = std::thread([this] { writeLoop(); });
        reader_ = std::thread([this] { readLoop(); });
    }

    void close()
    {
        {
            std::lock_guard lock(outMutex_);
            if (closed_) return;
            closed_ = true;
        }
        outCondition_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
    }

    bool finished() const { return finished_.load(); }

    void join()
    {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
    }

    // ---- sink ----
    void propertiesChanged(std::uint64_t key, AudioObjectID object,
        const std::vector<AudioObjectPropertyAddress>& addresses) override
    {
        json::Json list = json::Json::array();
        for (const auto& a : addresses) list.push_back(wire::encodeAddress(a));
        sendJSON({{"event", "property"}, {"key", key}, {"object", object}, {"addresses", list}});
    }

    void workspaceEvent(std::uint64_t key, const WorkspaceEvent& event) override
    {
        json::Json e = {{"event", "workspace"}, {"key", key}, {"name", wire::notificationName(event.name)}};
        if (event.application) e["application"] = wire::encodeApplication(*event.application);
        sendJSON(e);
    }

    void ioCycle(const std::shared_ptr<IOCycle>& cycle) override
    {
        {
            std::lock_guard lock(cycleMutex_);
            std::erase_if(pending_, [](const auto& e) { return e.second.expired(); });
            pending_[{cycle->procID.value, cycle->number}] = cycle;
        }
        if (!enqueue(wire::encodeCycle(*cycle))) cycle->complete();
    }

    // The answer may be in the socket while the reader waits to be scheduled:
    // the cycle clock reads it itself, unless the reader is reading now.
    void collectAnswers() override
    {
        std::unique_lock lock(inMutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        const bool open = receiveLocked();
        const bool forReader = !requests_.empty() || !open;
        lock.unlock();
        if (forReader && wake_ >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
    }

private:
    void sendJSON(const json::Json& message)
    {
        const std::string text = json::dump(message);
        enqueue(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    // False when the connection is closed or has fallen too far behind (then
    // it is closed: a client that stops reading must not hold the host up).
    // With nothing queued the frame is sent at once without blocking, which
    // spares a thread hand-off per cycle; what the socket does not take now
    // is left to the writer thread.
    bool enqueue(const std::vector<std::uint8_t>& payload)
    {
        const auto length = static_cast<std::uint32_t>(payload.size());
        std::vector<std::uint8_t> frame(4 + payload.size());
        frame[0] = static_cast<std::uint8_t>(length >> 24);
        frame[1] = static_cast<std::uint8_t>(length >> 16);
        frame[2] = static_cast<std::uint8_t>(length >> 8);
        frame[3] = static_cast<std::uint8_t>(length);
        std::copy(payload.begin(), payload.end(), frame.begin() + 4);
        {
            std::lock_guard lock(outMutex_);
            if (closed_) return false;
            std::size_t sent = 0;
            if (outbound_.empty() && !writerBusy_) {
                const ssize_t n = ::send(fd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n == static_cast<ssize_t>(frame.size())) return true;
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    closeLocked();
                    return false;
                }
                sent = n > 0 ? static_cast<std::size_t>(n) : 0;
            }
            if (outbound_.size() >= maximumQueuedFrames || queuedBytes_ + frame.size() > maximumQueuedBytes) {
                closeLocked();
                return false;
            }
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(sent));
            queuedBytes_ += frame.size();
            outbound_.push_back(std::move(frame));
        }
        outCondition_.notify_one();
        return true;
    }

    void closeLocked()
    {
        closed_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        outCondition_.notify_all();
    }

    void writeLoop()
    {
        platform::dispatch::makeCurrentThreadRealTime(platform::dispatch::RealTimePriority::cycleTransport);
        std::unique_lock lock(outMutex_);
        for (;;) {
            outCondition_.wait(lock, [&] { return closed_ || !outbound_.empty(); });
            if (closed_) return;
            std::vector<std::uint8_t> bytes = std::move(outbound_.front());
            outbound_.pop_front();
            queuedBytes_ -= bytes.size();
            writerBusy_ = true;
            lock.unlock();
            const bool failed = kelmar::DescriptorIO::sendAll(fd_, bytes) != 0;
            lock.lock();
            writerBusy_ = false;
            if (failed) {
                closeLocked();
                return;
            }
        }
    }

    // One frame taken from the socket for the reader: a request, or the
    // length of a frame too large to take (read and thrown away).
    struct Inbound {
        std::vector<std::uint8_t> frame;
        std::optional<std::uint32_t> oversized;
    };

    // Takes in what the socket holds now, without waiting: cycle replies are
    // accepted at once, requests are left for the reader (up to a limit: a
    // client that sends faster than they are answered waits in its socket).
    // False at the end of the stream or on an error. Only with `inMutex_`
    // held, so that bytes are taken in the order they came.
    bool receiveLocked()
    {
        std::uint8_t chunk[receiveChunk];
        while (requests_.size() < maximumWaitingRequests) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            std::size_t used = 0;
            const auto size = static_cast<std::size_t>(n);
            if (discarding_ > 0) {
                used = std::min<std::size_t>(discarding_, size);
                discarding_ -= static_cast<std::uint32_t>(used);
            }
            inbound_.insert(inbound_.end(), chunk + used, chunk + size);
            takeFramesLocked();
        }
        return true;
    }

    void takeFramesLocked()
    {
        std::size_t at = 0;
        while (discarding_ == 0 && inbound_.size() - at >= 4) {
            const std::uint8_t* header = inbound_.data() + at;
            const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16)
                | (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
            if (length > wire::maximumCycleBytes) {
                requests_.push_back({{}, length});
                const std::size_t held = std::min<std::size_t>(inbound_.size() - at - 4, length);
                discarding_ = length - static_cast<std::uint32_t>(held);
                at += 4 + held;
                continue;
            }
            if (inbound_.size() - at - 4 < length) break;
            const auto begin = inbound_.begin() + static_cast<std::ptrdiff_t>(at + 4);
            std::vector<std::uint8_t> frame(begin, begin + length);
            at += 4 + length;
            if (!frame.empty() && frame[0] == wire::cycleReplyTag) acceptCycleReply(frame);
            else requests_.push_back({std::move(frame), std::nullopt});
        }
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void readLoop()
    {
        // Cycle replies arrive here: a reply that waits for its reader to be
        // scheduled may miss its deadline (the cycle clock then looks itself).
        platform::dispatch::makeCurrentThreadRealTime(platform::dispatch::RealTimePriority::cycleTransport);
        // Kept across wake-ups (and swapped with the waiting ones): a wake-up
        // with no request makes no queue of its own.
        std::deque<Inbound> requests;
        for (bool open = true; open;) {
            pollfd ready[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(ready, wake_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
            if (wake_ >= 0 && (ready[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
            }
            {
                std::lock_guard lock(inMutex_);
                open = receiveLocked();
                requests.swap(requests_);
            }
            for (auto& request : requests) {
                if (request.oversized) {
                    sendJSON({{"id", nullptr},
                        {"error", "request of " + std::to_string(*request.oversized) + " bytes is too large"}});
                } else if (request.frame.size() > wire::maximumRequestBytes) {
                    sendJSON({{"id", nullptr},
                        {"error", "request of " + std::to_string(request.frame.size()) + " bytes is too large"}});
                } else {
                    handleRequest(request.frame);
                }
            }
            requests.clear();
        }
        // The client went away (or the host is stopping).
        close();
        if (peripheralsObserver_ != 0) peripherals_.unobserve(peripheralsObserver_);
        world_.disconnect(client_);
        finished_ = true;
    }

    void acceptCycleReply(const std::vector<std::uint8_t>& frame)
    {
        auto reply = wire::decodeCycleReply(frame);
        if (!reply) return;
        std::shared_ptr<IOCycle> cycle;
        {
            std::lock_guard lock(cycleMutex_);
            auto it = pending_.find({reply->procID, reply->number});
            if (it == pending_.end()) return;
            cycle = it->second.lock();
            pending_.erase(it);
        }
        if (!cycle || cycle->isComplete() || reply->output.size() != cycle->outputData.size()) return;
        cycle->outputData = std::move(reply->output);
        cycle->complete();
    }

    void handleRequest(const std::vector<std::uint8_t>& frame)
    {
        json::Json id = nullptr;
        try {
            const json::Json request = json::parse(std::span<const std::uint8_t>(frame));
            json::requireObject(request, "request");
            if (const auto* i = json::find(request, "id")) id = *i;
            json::Json reply = perform(request);
            reply["id"] = id;
            sendJSON(reply);
        } catch (const kelmar::Error& e) {
            sendJSON({{"id", id}, {"error", e.what()}});
        } catch (const std::exception& e) {
            sendJSON({{"id", id}, {"error", std::string("request failed: ") + e.what()}});
        }
    }

    json::Json perform(const json::Json& r);

    static constexpr std::size_t receiveChunk = 64 * 1024;
    static constexpr std::size_t maximumWaitingRequests = 64;

    int fd_;
    int wake_; // tells the reader of requests the cycle clock took in
    World& world_;
    HostPeripherals& peripherals_;
    std::uint64_t peripheralsObserver_ = 0; // touched by the reader thread only
    ClientID client_ = 0;
    std::thread reader_, writer_;
    std::mutex outMutex_;
    std::condition_variable outCondition_;
    std::deque<std::vector<std::uint8_t>> outbound_;
    std::size_t queuedBytes_ = 0;
    bool closed_ = false;
    bool writerBusy_ = false;
    std::atomic<bool> finished_{false};
    std::mutex cycleMutex_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<IOCycle>> pending_;
    // What has been read from the socket and not yet taken as frames, the
    // rest of an oversized frame still to throw away, and the requests taken
    // for the reader.
    std::mutex inMutex_;
    std::vector<std::uint8_t> inbound_;
    std::uint32_t discarding_ = 0;
    std::deque<Inbound> requests_;
};

json::Json status(OSStatus s) { return {{"status", s}}; }

json::Json Connection::perform(const json::Json& r)
{
    const auto op = json::required<std::string>(r, "op");
    if (op == "world.demo") {
        json::Json staged = stageDemoWorld(world_);
        staged.update(peripherals_.stageDemo());
        return staged;
    }
    if (isWorldCommand(op)) return performWorldCommand(world_, r);
    if (HostPeripherals::isCommand(op)) return peripherals_.perform(r);
    if (op == "observePeripherals") {
        // Events of the MIDI and Bluetooth stand-ins, for the life of the connection.
        if (peripheralsObserver_ == 0) {
            std::weak_ptr<Connection> weak = shared_from_this();
            peripheralsObserver_ = peripherals_.observe([weak](const json::Json& event) {
                if (auto self = weak.lock()) self->sendJSON(event);
            });
        }
        return status(0);
    }
    auto object = [&] { return json::required<AudioObjectID>(r, "object"); };
    auto address = [&] { return wire::decodeAddress(json::member(r, "address")); };
    auto proc = [&] { return AudioDeviceIOProcID{json::required<std::uint64_t>(r, "proc")}; };

    using Handler = std::function<json::Json()>;
    const std::pair<const char*, Handler> table[] = {
        {"hasProperty", [&] { return json::Json{{"status", 0}, {"has", world_.hasProperty(client_, object(), address())}}; }},
        {"isSettable",
            [&] {
                bool settable = false;
                const OSStatus s = world_.isPropertySettable(client_, object(), address(), settable);
                return json::Json{{"status", s}, {"settable", settable}};
            }},
        {"get",
            [&] {
                const auto qualifier = json::optional<std::string>(r, "qualifier");
                PropertyValue value;
                const OSStatus s = world_.getProperty(client_, object(), address(), qualifier ? &*qualifier : nullptr, value);
                json::Json reply = status(s);
                if (s == kAudioHardwareNoError) reply["value"] = wire::encodeValue(value);
                return reply;
            }},
        {"set",
            [&] { return status(world_.setProperty(client_, object(), address(), wire::decodeValue(json::member(r, "value")))); }},
        {"addListener",
            [&] { return status(world_.addListener(client_, json::required<std::uint64_t>(r, "key"), object(), address())); }},
        {"removeListener",
            [&] {
                world_.removeListener(client_, json::required<std::uint64_t>(r, "key"));
                return status(0);
            }},
        {"createTap",
            [&] {
                AudioObjectID tap = 0;
                const OSStatus s = world_.createProcessTap(client_, CATapDescription::fromJSON(json::member(r, "description")), tap);
                return json::Json{{"status", s}, {"tap", tap}};
            }},
        {"destroyTap", [&] { return status(world_.destroyProcessTap(client_, json::required<AudioObjectID>(r, "tap"))); }},
        {"createAggregate",
            [&] {
                AudioObjectID device = 0;
                AggregateDeviceDescription description;
                try {
                    description = AggregateDeviceDescription::fromDictionary(json::member(r, "description"));
                } catch (const json::DecodingError&) {
                    return json::Json{{"status", kAudioHardwareIllegalOperationError}, {"device", 0}};
                }
                const OSStatus s = world_.createAggregateDevice(client_, description, device);
                return json::Json{{"status", s}, {"device", device}};
            }},
        {"destroyAggregate", [&] { return status(world_.destroyAggregateDevice(client_, json::required<AudioObjectID>(r, "device"))); }},
        {"createIOProc",
            [&] {
                AudioDeviceIOProcID id;
                const OSStatus s = world_.createIOProc(client_, json::required<AudioObjectID>(r, "device"), id);
                return json::Json{{"status", s}, {"proc", id.value}};
            }},
        {"destroyIOProc", [&] { return status(world_.destroyIOProc(client_, json::required<AudioObjectID>(r, "device"), proc())); }},
        {"start", [&] { return status(world_.startIOProc(client_, json::required<AudioObjectID>(r, "device"), proc())); }},
        {"stop", [&] { return status(world_.stopIOProc(client_, json::required<AudioObjectID>(r, "device"), proc())); }},
        {"hostTime", [&] { return json::Json{{"status", 0}, {"hostTime", world_.hostTime()}}; }},
        {"runningApplications",
            [&] {
                json::Json apps = json::Json::array();
                for (const auto& a : world_.runningApplications()) apps.push_back(wire::encodeApplication(a));
                return json::Json{{"status", 0}, {"applications", apps}};
            }},
        {"frontmost",
            [&] {
                auto a = world_.frontmostApplication();
                return json::Json{{"status", 0}, {"application", a ? wire::encodeApplication(*a) : json::Json(nullptr)}};
            }},
        {"windowList",
            [&] {
                json::Json windows = json::Json::array();
                for (const auto& w : world_.windowList()) windows.push_back({w.layer, w.ownerPID});
                return json::Json{{"status", 0}, {"windows", windows}};
            }},
        {"responsiblePID",
            [&] { return json::Json{{"status", 0}, {"pid", world_.responsiblePID(json::required<std::int32_t>(r, "pid"))}}; }},
        {"addObserver",
            [&] {
                world_.addWorkspaceObserver(client_, json::required<std::uint64_t>(r, "key"),
                    wire::decodeNotification(json::required<std::string>(r, "name")));
                return status(0);
            }},
        {"removeObserver",
            [&] {
                world_.removeWorkspaceObserver(client_, json::required<std::uint64_t>(r, "key"));
                return status(0);
            }},
        {"keepTapsHeld",
            [&] {
                world_.holdTapsOfEndedClients();
                return status(0);
            }},
        {"heldTaps", [&] { return json::Json{{"status", 0}, {"taps", world_.heldTapNames()}}; }},
        {"releaseHeldTaps",
            [&] {
                world_.releaseHeldTaps(json::optional<std::string>(r, "name"));
                return status(0);
            }},
        {"holdSilent",
            [&] {
                world_.holdSilent(json::required<std::string>(r, "name"),
                    json::decodeArrayOf<std::int32_t>(json::member(r, "pids"), "pids"));
                return status(0);
            }},
    };
    for (const auto& [name, handler] : table)
        if (op == name) return handler();
    throw WorldError("unknown request " + op);
}

} // namespace

struct AudioHostServer::Impl {
    Options options;
    std::shared_ptr<World> world;
    HostPeripherals peripherals;
    int listenFD = -1;
    std::atomic<bool> running{false};
    std::thread acceptThread, clockThread;
    mutable std::mutex connectionsMutex;
    std::list<std::shared_ptr<Connection>> connections;

    void acceptLoop()
    {
        while (running) {
            pollfd p{listenFD, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            reap();
            if (ready <= 0) continue;
            const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ucred peer{};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
                ::close(fd); // another user: refused without a word
                continue;
            }
            auto connection = std::make_shared<Connection>(fd, *world, peripherals);
            connection->start();
            std::lock_guard lock(connectionsMutex);
            connections.push_back(std::move(connection));
        }
    }

    void reap()
    {
        std::list<std::shared_ptr<Connection>> done;
        {
            std::lock_guard lock(connectionsMutex);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->finished()) {
                    done.push_back(std::move(*it));
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : done) c->join();
    }

    void clockLoop()
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration>(
            std::chrono::duration<double>(options.bufferFrames / options.sampleRate));
        const auto wait = std::chrono::duration_cast<clock::duration>(period * options.deadlineFraction);
        auto next = clock::now() + period;
        platform::dispatch::makeCurrentThreadRealTime(platform::dispatch::RealTimePriority::cycleClock);
        while (running) {
            std::this_thread::sleep_until(next);
            // IOProcs answer a cycle while the next one plays, as on hardware:
            // each has a whole period plus its share of the next from the
            // moment its cycle is handed out. When this thread itself wakes
            // late, or catches up after a long cycle, the lateness is the
            // host's, not theirs.
            world->runPipelinedCycle(period + wait);
            next += period;
            const auto now = clock::now();
            if (now > next + 4 * period) next = now + period; // fell far behind (a stall): start again from now
        }
    }
};

AudioHostServer::AudioHostServer(Options options) : impl_(std::make_unique<Impl>())
{
    auto& i = *impl_;
    i.options = std::move(options);
    if (i.options.socketPath.empty()) i.options.socketPath = defaultSocketPath();
    i.world = std::make_shared<World>(World::ClockMode::realTime, i.options.sampleRate, i.options.bufferFrames);
    if (i.options.defaultHardware) i.world->addDefaultHardware();

    const auto& path = i.options.socketPath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) throw WorldError("socket path " + path.string() + " is too long");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    prepareSocketFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());

    // A socket left by a host that is gone is replaced; a live host is not.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) throw WorldError(path.string() + " exists and is not a socket");
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (live) throw WorldError("an audio host is already running at " + path.string());
        ::unlink(path.c_str());
    }
    i.listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (i.listenFD < 0) throw WorldError(errnoText("cannot create socket"));
    if (::bind(i.listenFD, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::chmod(path.c_str(), 0600) != 0 || ::listen(i.listenFD, 64) != 0) {
        const std::string text = errnoText("cannot listen on " + path.string());
        ::close(i.listenFD);
        throw WorldError(text);
    }
}

AudioHostServer::~AudioHostServer()
{
    stop();
    ::close(impl_->listenFD);
    ::unlink(impl_->options.socketPath.c_str());
}

void AudioHostServer::start()
{
    auto& i = *impl_;
    if (i.running.exchange(true)) return;
    i.acceptThread = std::thread([&i] { i.acceptLoop(); });
    i.clockThread = std::thread([&i] { i.clockLoop(); });
}

void AudioHostServer::stop()
{
    auto& i = *impl_;
    if (!i.running.exchange(false)) return;
    if (i.acceptThread.joinable()) i.acceptThread.join();
    if (i.clockThread.joinable()) i.clockThread.join();
    std::list<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(i.connectionsMutex);
        all.swap(i.connections);
    }
    for (auto& c : all) c->close();
    for (auto& c : all) c->join();
}

World& AudioHostServer::world() { return *impl_->world; }

HostPeripherals& AudioHostServer::peripherals() { return impl_->peripherals; }

nlohmann::json AudioHostServer::stageDemo()
{
    json::Json staged = stageDemoWorld(*impl_->world);
    staged.update(impl_->peripherals.stageDemo());
    return staged;
}

const std::filesystem::path& AudioHostServer::socketPath() const { return impl_->options.socketPath; }

std::size_t AudioHostServer::clientCount() const
{
    std::lock_guard lock(impl_->connectionsMutex);
    std::size_t n = 0;
    for (const auto& c : impl_->connections)
        if (!c->finished()) ++n;
    return n;
}

std::filesystem::path AudioHostServer::defaultSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path base = runtime != nullptr && *runtime != '\0' ? runtime : "/tmp";
    return base / ("tolvan-audio-host-" + std::to_string(::geteuid())) / "host.sock";
}

} // namespace platform::audio
