#include "Platform/Desktop/DesktopWorkspace.hpp"

#include "Platform/Desktop/WorkspaceObservers.hpp"
#include "Platform/DBus/BusConnection.hpp"
#include "Platform/Desktop/ActiveWindow.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace platform::desktop {

namespace {

constexpr const char* logindName = "org.freedesktop.login1";
// How long the bus may take to answer who owns logind's name.
constexpr std::uint64_t callTimeout = 5'000'000; // microseconds

} // namespace

struct DesktopWorkspace::State {
    Options options;
    WorkspaceObservers tables;
    std::atomic<std::uint64_t> nextObserver{1};
    std::thread starter;
    std::once_flag started;
    std::mutex mutex; // guards the fields below
    std::map<std::uint64_t, WorkspaceNotification> observers;
    std::optional<std::int32_t> frontPID;
    std::unique_ptr<ActiveWindowWatch> activeWindow;
    bool displayTried = false; // set with activeWindow, once the display was tried
    std::optional<std::int32_t> reportedPID; // of the last report taken
    std::shared_ptr<dbus::BusConnection> systemBus;
    // The system bus's thread only.
    std::string logindOwner; // the unique name that owns org.freedesktop.login1
    sd_bus_slot* sleepMatch = nullptr;
    sd_bus_slot* ownerMatch = nullptr;
    sd_bus_slot* ownerCall = nullptr;

    void log(const std::string& line) const
    {
        if (options.log) options.log(line);
    }

    std::optional<RunningApplication> application(std::int32_t pid) const
    {
        if (options.knownApplication)
            if (auto known = options.knownApplication(pid)) return known;
        return applicationOfProcess(pid, options.desktopEntry);
    }

    void notify(const WorkspaceEvent& event)
    {
        std::vector<std::uint64_t> keys;
        {
            const std::lock_guard guard(mutex);
            for (const auto& [key, name] : observers)
                if (name == event.name) keys.push_back(key);
        }
        for (const auto key : keys) tables.deliver(key, event);
    }

    // The application of process `pid` is the frontmost one now; false when
    // there is no such process.
    bool activate(std::int32_t pid)
    {
        auto app = application(pid);
        if (!app) return false;
        {
            const std::lock_guard guard(mutex);
            frontPID = pid;
        }
        notify({WorkspaceNotification::didActivateApplication, std::move(app)});
        return true;
    }

    void activated(std::int32_t pid)
    {
        if (!activate(pid)) log("workspace: the active window's process " + std::to_string(pid) + " is gone");
    }

    // Reports are for a workspace that has tried the display and found none.
    bool wantsReports()
    {
        const std::lock_guard guard(mutex);
        return displayTried && !activeWindow;
    }

    // ---- logind, on the system bus's thread

    // Any client may send a signal of logind's path and interface, even to
    // us alone: only the one from the name's owner counts.
    static int sleepSignal(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<State*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || self->logindOwner.empty() || self->logindOwner != sender) {
            self->log(std::string("workspace: ignoring a PrepareForSleep from ") + (sender != nullptr ? sender : "nobody")
                + ", which is not logind");
            return 0;
        }
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) < 0) {
            const char* signature = sd_bus_message_get_signature(message, 1);
            self->log(std::string("workspace: ignoring a PrepareForSleep whose argument is not a boolean (")
                + (signature != nullptr ? signature : "") + ")");
            return 0;
        }
        self->notify({sleeping != 0 ? WorkspaceNotification::willSleep : WorkspaceNotification::didWake,
            std::nullopt});
        return 0;
    }

    // Only the bus itself says who owns a name; anyone may send us a signal
    // that looks like it.
    static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<State*>(userdata);
        const char* sender = sd_bus_message_get_sender(message);
        if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0) return 0;
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 && name != nullptr
            && std::string(name) == logindName)
            self->logindOwner = after != nullptr ? after : "";
        return 0;
    }

    // The bus answers in order: by this reply both matches are in place.
    static int ownerAnswered(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<State*>(userdata);
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        const char* owner = nullptr;
        if (error == nullptr && sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr)
            self->logindOwner = owner;
        if (error != nullptr && sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY))
            self->log("workspace: the system bus does not answer; sleep and wake are not followed");
        else
            self->log("workspace: sleep and wake follow logind");
        return 0;
    }

    // On the system bus's thread.
    void followLogind(sd_bus* bus)
    {
        int status = sd_bus_match_signal_async(bus, &sleepMatch, logindName, "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "PrepareForSleep", sleepSignal, nullptr, this);
        if (status >= 0)
            status = sd_bus_match_signal_async(bus, &ownerMatch, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "NameOwnerChanged", ownerChanged, nullptr, this);
        if (status >= 0) {
            sd_bus_message* call = nullptr;
            status = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "GetNameOwner");
            if (status >= 0) status = sd_bus_message_append(call, "s", logindName);
            if (status >= 0) status = sd_bus_call_async(bus, &ownerCall, call, ownerAnswered, this, callTimeout);
            sd_bus_message_unref(call);
        }
        if (status < 0)
            log(std::string("workspace: logind's signal cannot be followed (") + std::strerror(-status)
                + "); sleep and wake are not followed");
    }

    void releaseSlots()
    {
        for (sd_bus_slot** slot : {&sleepMatch, &ownerMatch, &ownerCall}) *slot = sd_bus_slot_unref(*slot);
    }

    // On the starter thread; `weak` keeps deliveries from outliving us.
    void open(const std::weak_ptr<State>& weak)
    {
        auto watch = ActiveWindowWatch::start(
            options.displayName,
            [weak](std::int32_t pid) {
                if (auto self = weak.lock()) self->activated(pid);
            },
            [weak](const std::string& line) {
                if (auto self = weak.lock()) self->log(line);
            });
        const bool watching = watch != nullptr;
        {
            const std::lock_guard guard(mutex);
            activeWindow = std::move(watch);
            displayTried = true;
        }
        log(watching ? "workspace: the frontmost application follows the active window of the X display"
                     : "workspace: no X display can be reached; the frontmost application is the one the "
                       "application reports");

        std::string error;
        auto bus = dbus::BusConnection::open(
            options.systemBusAddress, error,
            [weak] {
                auto self = weak.lock();
                if (!self) return;
                // Whoever owns logind's name on the next bus is asked anew.
                self->releaseSlots();
                self->logindOwner.clear();
                self->log("workspace: the system bus went away; sleep and wake are not followed until it is back");
            },
            [weak](sd_bus* b, bool) {
                if (auto self = weak.lock()) self->followLogind(b);
            });
        if (!bus) log("workspace: no system bus (" + error + "); sleep and wake are not followed");

        const std::lock_guard guard(mutex);
        systemBus = std::move(bus);
    }
};

std::unique_ptr<DesktopFollower> DesktopWorkspace::make(Options options)
{
    return std::make_unique<DesktopWorkspace>(std::move(options));
}

DesktopWorkspace::DesktopWorkspace(Options options) : state_(std::make_shared<State>())
{
    if (!options.desktopEntry) options.desktopEntry = cachedDesktopEntryLookup(desktopEntryLookup(applicationFolders()));
    state_->options = std::move(options);
}

DesktopWorkspace::~DesktopWorkspace()
{
    if (state_->starter.joinable()) state_->starter.join();
    std::unique_ptr<ActiveWindowWatch> watch;
    std::shared_ptr<dbus::BusConnection> bus;
    {
        const std::lock_guard guard(state_->mutex);
        watch = std::move(state_->activeWindow);
        bus = std::move(state_->systemBus);
    }
    // Their threads end here, outside the lock their deliveries take.
    watch.reset();
    bus.reset();
    state_->releaseSlots();
}

void DesktopWorkspace::start()
{
    std::call_once(state_->started, [this] {
        state_->starter = std::thread([state = state_] { state->open(state); });
    });
}

std::optional<RunningApplication> DesktopWorkspace::frontmostApplication()
{
    start();
    std::optional<std::int32_t> pid;
    {
        const std::lock_guard guard(state_->mutex);
        pid = state_->frontPID;
    }
    return pid ? state_->application(*pid) : std::nullopt;
}

std::uint64_t DesktopWorkspace::addObserver(WorkspaceNotification name, DispatchQueue queue,
    WorkspaceObserverBlock block)
{
    const std::uint64_t key = state_->nextObserver.fetch_add(1);
    state_->tables.add(key, std::move(queue), std::move(block));
    {
        const std::lock_guard guard(state_->mutex);
        state_->observers[key] = name;
    }
    start();
    return key;
}

void DesktopWorkspace::removeObserver(std::uint64_t token)
{
    {
        const std::lock_guard guard(state_->mutex);
        state_->observers.erase(token);
    }
    state_->tables.remove(token);
}

bool DesktopWorkspace::wantsFrontmostReports()
{
    start();
    return state_->wantsReports();
}

std::optional<std::int32_t> DesktopWorkspace::reportedFrontmostProcess()
{
    const std::lock_guard guard(state_->mutex);
    return state_->reportedPID;
}

FrontmostReport DesktopWorkspace::reportFrontmost(std::int32_t pid)
{
    if (!wantsFrontmostReports()) return FrontmostReport::notWanted;
    bool front = false;
    {
        const std::lock_guard guard(state_->mutex);
        front = state_->frontPID == pid;
    }
    // The process already in front, reported again, is no new activation;
    // it must still be a live one.
    if (!isOwnProcess(pid) || !(front || state_->activate(pid))) {
        state_->log("workspace: ignoring the application's report of process " + std::to_string(pid)
            + ", which is no live process of this user");
        return FrontmostReport::notOwnProcess;
    }
    const std::lock_guard guard(state_->mutex);
    state_->reportedPID = pid;
    return FrontmostReport::taken;
}

std::optional<RunningApplication> DesktopWorkspace::applicationOfProcess(std::int32_t pid,
    const DesktopEntryLookup& desktopEntry)
{
    const auto facts = processFacts(pid);
    if (!facts) return std::nullopt;
    const auto bundleID = bundleIdentifier(*facts, desktopEntry);
    std::string name;
    std::ifstream comm(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
    std::getline(comm, name);
    return RunningApplication{pid, bundleID, name.empty() ? bundleID.value_or("") : name,
        ApplicationActivationPolicy::regular};
}

} // namespace platform::desktop
