#include "Platform/HotKeys/PortalHotKeys.hpp"

#include "Platform/DBus/BusConnection.hpp"
#include "Platform/X11Display/KeySymbols.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace platform::hotkeys {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
// A method's own reply (the handle of its request) is quick; the answer, which
// may wait for the user, comes later as the request's Response signal.
constexpr std::uint64_t callTimeoutMicroseconds = 25'000'000;

// The session bus of this login: $DBUS_SESSION_BUS_ADDRESS, else the
// runtime folder's "bus".
std::string sessionBusAddress()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return std::string("unix:path=") + runtime + "/bus";
    return {};
}

// A shortcut as the portal answers it: its id and the words for its keys.
using Shortcuts = std::map<std::string, std::string>;

// Reads a results dictionary (a{sv}) up to its end: "session_handle" and
// "shortcuts" (a(sa{sv}), each with "trigger_description").
int readResults(sd_bus_message* m, std::string& session, Shortcuts& shortcuts)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r <= 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0) return r;
        const std::string name = key;
        if (name == "session_handle") {
            const char* value = nullptr;
            // A string in the interface's first version, an object path since.
            if (sd_bus_message_read(m, "v", "s", &value) < 0 && sd_bus_message_read(m, "v", "o", &value) < 0)
                return -EINVAL;
            session = value;
        } else if (name == "shortcuts") {
            if ((r = sd_bus_message_enter_container(m, 'v', "a(sa{sv})")) < 0) return r;
            if ((r = sd_bus_message_enter_container(m, 'a', "(sa{sv})")) < 0) return r;
            while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
                const char* id = nullptr;
                if ((r = sd_bus_message_read_basic(m, 's', &id)) < 0) return r;
                std::string trigger;
                if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
                while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
                    const char* property = nullptr;
                    if ((r = sd_bus_message_read_basic(m, 's', &property)) < 0) return r;
                    const char* text = nullptr;
                    if (std::string(property) == "trigger_description" && sd_bus_message_read(m, "v", "s", &text) >= 0)
                        trigger = text;
                    else if ((r = sd_bus_message_skip(m, "v")) < 0)
                        return r;
                    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
                }
                if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
                shortcuts[id] = trigger;
                if ((r = sd_bus_message_exit_container(m)) < 0) return r;
            }
            if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int appendString(sd_bus_message* m, const char* key, const std::string& value)
{
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
    if (r >= 0) r = sd_bus_message_append(m, "v", "s", value.c_str());
    return r < 0 ? r : sd_bus_message_close_container(m);
}

} // namespace

struct PortalHotKeys::Session {
    struct Wanted {
        keys::Key key;
        std::uint32_t modifiers;
        std::string description;
        std::string trigger;
    };
    // What a request's answer is handed to: the response code (0 granted,
    // 1 declined by the user, 2 otherwise ended) and its results.
    using Answer = std::function<void(std::uint32_t code, const std::string& session, const Shortcuts& shortcuts)>;
    struct Request {
        Session* owner = nullptr;
        sd_bus_slot* match = nullptr;
        sd_bus_slot* call = nullptr;
        Answer answer;
        bool done = false;
    };

    HotKeyCenter* center = nullptr;
    Options options;
    std::shared_ptr<dbus::BusConnection> connection;

    mutable std::mutex mutex; // guards the values the callers read and `wanted`
    State state = State::asking;
    Shortcuts bound;
    std::map<std::string, Wanted> wanted;

    // The connection's thread only.
    enum class Phase { idle, opening, open, failed } phase = Phase::idle;
    std::string handle;                 // the portal's session
    bool listed = false;                // the portal's shortcuts of an earlier run are known
    bool asking = false;                // a request is out
    std::set<std::string> declinedSet;  // what the user declined, not asked again
    sd_bus_slot* activated = nullptr;
    std::vector<std::unique_ptr<Request>> requests;
    unsigned tokens = 0;

    ~Session()
    {
        // No handler runs once the connection is gone; its slots go after it.
        connection.reset();
        sd_bus_slot_unref(activated);
        for (auto& request : requests) {
            sd_bus_slot_unref(request->match);
            sd_bus_slot_unref(request->call);
        }
    }

    void say(const std::string& line) const
    {
        if (options.log) options.log(line);
    }

    void setState(State next)
    {
        const std::lock_guard guard(mutex);
        state = next;
    }

    std::map<std::string, Wanted> wantedNow() const
    {
        const std::lock_guard guard(mutex);
        return wanted;
    }

    void fail(const std::string& why)
    {
        phase = Phase::failed;
        setState(State::unavailable);
        say("Tolvan: no system-wide shortcuts from the desktop portal (" + why
            + "); the shortcuts work while a Tolvan window has the focus");
    }

    // What to do next, after any change or answer.
    void advance(sd_bus* bus)
    {
        releaseFinished();
        if (phase == Phase::failed || asking) return;
        const auto now = wantedNow();
        if (now.empty()) return;
        if (phase == Phase::idle) {
            phase = Phase::opening;
            readVersion(bus);
            return;
        }
        if (phase != Phase::open) return;
        if (!listed) {
            list(bus);
            return;
        }
        std::set<std::string> ids;
        bool missing = false;
        {
            const std::lock_guard guard(mutex);
            for (const auto& [id, shortcut] : now) {
                ids.insert(id);
                missing = missing || !bound.contains(id);
            }
        }
        if (!missing) {
            setState(State::bound);
            return;
        }
        if (ids == declinedSet) return; // asked already; a new combination asks again
        bind(bus, now);
    }

    void readVersion(sd_bus* bus)
    {
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(bus, &call, portalService, portalPath, "org.freedesktop.DBus.Properties", "Get");
        if (r >= 0) r = sd_bus_message_append(call, "ss", shortcutsInterface, "version");
        auto request = std::make_unique<Request>();
        request->owner = this;
        if (r >= 0)
            r = sd_bus_call_async(bus, &request->call, call, &Session::versionRead, request.get(), callTimeoutMicroseconds);
        sd_bus_message_unref(call);
        if (r < 0) return fail(std::string("cannot ask it: ") + std::strerror(-r));
        asking = true;
        requests.push_back(std::move(request));
    }

    static int versionRead(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* request = static_cast<Request*>(userdata);
        Session* self = request->owner;
        request->done = true;
        self->asking = false;
        sd_bus* bus = sd_bus_message_get_bus(reply);
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            self->fail(error->message != nullptr ? error->message : error->name);
            return 0;
        }
        self->open(bus);
        return 0;
    }

    // The path of the request with this token, as the portal makes it: the
    // caller's unique name without ':' and with '_' for '.'.
    static std::string requestPath(sd_bus* bus, const std::string& token)
    {
        const char* unique = nullptr;
        std::string sender = sd_bus_get_unique_name(bus, &unique) >= 0 && unique != nullptr ? unique : "";
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        std::replace(sender.begin(), sender.end(), '.', '_');
        return std::string(portalPath) + "/request/" + sender + "/" + token;
    }

    // Calls `member` with the arguments `append` adds, its options holding the
    // request's token last; `answer` gets the request's Response.
    void ask(sd_bus* bus, const char* member, const std::function<int(sd_bus_message*)>& append,
        const std::function<int(sd_bus_message*)>& moreOptions, Answer answer)
    {
        const std::string token = "tolvan" + std::to_string(++tokens);
        auto request = std::make_unique<Request>();
        request->owner = this;
        request->answer = std::move(answer);
        // The match goes first, so the answer cannot come before it.
        int r = sd_bus_match_signal_async(bus, &request->match, portalService, requestPath(bus, token).c_str(),
            requestInterface, "Response", &Session::responded, nullptr, request.get());
        sd_bus_message* call = nullptr;
        if (r >= 0) r = sd_bus_message_new_method_call(bus, &call, portalService, portalPath, shortcutsInterface, member);
        if (r >= 0) r = append(call);
        if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
        if (r >= 0) r = appendString(call, "handle_token", token);
        if (r >= 0 && moreOptions) r = moreOptions(call);
        if (r >= 0) r = sd_bus_message_close_container(call);
        if (r >= 0)
            r = sd_bus_call_async(bus, &request->call, call, &Session::called, request.get(), callTimeoutMicroseconds);
        sd_bus_message_unref(call);
        if (r < 0) {
            sd_bus_slot_unref(request->match);
            return fail(std::string(member) + " cannot be asked: " + std::strerror(-r));
        }
        asking = true;
        requests.push_back(std::move(request));
    }

    // The method's own reply: only an error matters (the answer is the
    // request's signal).
    static int called(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* request = static_cast<Request*>(userdata);
        if (const sd_bus_error* error = sd_bus_message_get_error(reply); error != nullptr && !request->done) {
            request->done = true;
            request->owner->asking = false;
            request->owner->fail(error->message != nullptr ? error->message : error->name);
        }
        return 0;
    }

    static int responded(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto* request = static_cast<Request*>(userdata);
        if (request->done) return 0;
        request->done = true;
        Session* self = request->owner;
        self->asking = false;
        std::uint32_t code = 2;
        std::string session;
        Shortcuts shortcuts;
        if (sd_bus_message_read_basic(signal, 'u', &code) < 0 || readResults(signal, session, shortcuts) < 0) code = 2;
        request->answer(code, session, shortcuts);
        self->advance(sd_bus_message_get_bus(signal));
        return 0;
    }

    void open(sd_bus* bus)
    {
        // Presses of this session's shortcuts; the match goes before the
        // session exists, so none is missed.
        const int r = sd_bus_match_signal_async(bus, &activated, portalService, portalPath, shortcutsInterface,
            "Activated", &Session::pressed, nullptr, this);
        if (r < 0) return fail(std::string("cannot follow its shortcuts: ") + std::strerror(-r));
        const std::string sessionToken = "tolvan_session" + std::to_string(++tokens);
        ask(
            bus, "CreateSession", [](sd_bus_message*) { return 0; },
            [sessionToken](sd_bus_message* m) { return appendString(m, "session_handle_token", sessionToken); },
            [this](std::uint32_t code, const std::string& session, const Shortcuts&) {
                if (code != 0 || session.empty()) return fail("it opened no session");
                handle = session;
                phase = Phase::open;
            });
    }

    void list(sd_bus* bus)
    {
        ask(
            bus, "ListShortcuts", [this](sd_bus_message* m) { return sd_bus_message_append_basic(m, 'o', handle.c_str()); },
            {},
            [this](std::uint32_t code, const std::string&, const Shortcuts& shortcuts) {
                listed = true;
                if (code != 0) return;
                const std::lock_guard guard(mutex);
                bound = shortcuts;
            });
    }

    void bind(sd_bus* bus, const std::map<std::string, Wanted>& shortcuts)
    {
        setState(State::asking);
        std::set<std::string> ids;
        for (const auto& [id, shortcut] : shortcuts) ids.insert(id);
        ask(
            bus, "BindShortcuts",
            [this, shortcuts](sd_bus_message* m) {
                int r = sd_bus_message_append_basic(m, 'o', handle.c_str());
                if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
                for (const auto& [id, shortcut] : shortcuts) {
                    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
                    if (r >= 0) r = sd_bus_message_append_basic(m, 's', id.c_str());
                    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
                    if (r >= 0) r = appendString(m, "description", shortcut.description);
                    if (r >= 0 && !shortcut.trigger.empty()) r = appendString(m, "preferred_trigger", shortcut.trigger);
                    if (r >= 0) r = sd_bus_message_close_container(m);
                    if (r >= 0) r = sd_bus_message_close_container(m);
                }
                if (r >= 0) r = sd_bus_message_close_container(m);
                // No parent window: the portal's own dialog stands alone.
                if (r >= 0) r = sd_bus_message_append_basic(m, 's', "");
                return r;
            },
            {},
            [this, ids](std::uint32_t code, const std::string&, const Shortcuts& shortcuts) {
                if (code != 0) {
                    declinedSet = ids;
                    setState(State::declined);
                    say("Tolvan: the system-wide shortcuts were not confirmed; they work while a Tolvan window has "
                        "the focus");
                    return;
                }
                // What was asked for is bound, with the keys the portal names
                // (where it names them).
                const std::lock_guard guard(mutex);
                for (const auto& id : ids) {
                    const auto named = shortcuts.find(id);
                    bound[id] = named != shortcuts.end() ? named->second : std::string();
                }
            });
    }

    static int pressed(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<Session*>(userdata);
        const char* session = nullptr;
        const char* id = nullptr;
        if (sd_bus_message_read(signal, "os", &session, &id) < 0 || self->handle != session) return 0;
        std::optional<std::pair<keys::Key, std::uint32_t>> combination;
        {
            const std::lock_guard guard(self->mutex);
            if (const auto it = self->wanted.find(id); it != self->wanted.end())
                combination.emplace(it->second.key, it->second.modifiers);
        }
        if (!combination) return 0;
        HotKeyCenter* center = self->center;
        auto deliver = [center, combination] { center->press(combination->first, combination->second); };
        if (self->options.post)
            self->options.post(std::move(deliver));
        else
            deliver();
        return 0;
    }

    void releaseFinished()
    {
        std::erase_if(requests, [](const std::unique_ptr<Request>& request) {
            if (!request->done) return false;
            sd_bus_slot_unref(request->match);
            sd_bus_slot_unref(request->call);
            return true;
        });
    }
};

std::shared_ptr<PortalHotKeys> PortalHotKeys::connect(HotKeyCenter& center, Options options)
{
    const std::string address = options.address.empty() ? sessionBusAddress() : options.address;
    if (address.empty()) return nullptr;
    std::string error;
    auto connection = dbus::BusConnection::open(address, error);
    if (!connection) return nullptr;
    auto session = std::make_shared<Session>();
    session->center = &center;
    session->options = std::move(options);
    session->connection = std::move(connection);
    return std::shared_ptr<PortalHotKeys>(new PortalHotKeys(std::move(session)));
}

PortalHotKeys::PortalHotKeys(std::shared_ptr<Session> session) : session_(std::move(session)) {}

PortalHotKeys::~PortalHotKeys() = default;

Registration PortalHotKeys::grab(keys::Key key, std::uint32_t modifiers)
{
    const std::string id = shortcutID(key, modifiers);
    if (id.empty()) return Registration::refused;
    Session::Wanted shortcut{key, modifiers, {}, preferredTrigger(key, modifiers)};
    if (session_->options.describe) shortcut.description = session_->options.describe(key, modifiers);
    if (shortcut.description.empty()) shortcut.description = shortcut.trigger;
    {
        const std::lock_guard guard(session_->mutex);
        session_->wanted[id] = std::move(shortcut);
        if (session_->state == State::bound && !session_->bound.contains(id)) session_->state = State::asking;
    }
    Session* session = session_.get();
    session_->connection->post([session](sd_bus* bus) { session->advance(bus); });
    return Registration::made;
}

void PortalHotKeys::release(keys::Key key, std::uint32_t modifiers)
{
    // The portal keeps the shortcut for the next run; its presses are no
    // longer handed on.
    const std::lock_guard guard(session_->mutex);
    session_->wanted.erase(shortcutID(key, modifiers));
}

PortalHotKeys::State PortalHotKeys::state() const
{
    const std::lock_guard guard(session_->mutex);
    return session_->state;
}

std::map<std::string, std::string> PortalHotKeys::triggers() const
{
    const std::lock_guard guard(session_->mutex);
    return session_->bound;
}

std::string PortalHotKeys::preferredTrigger(keys::Key key, std::uint32_t modifiers)
{
    const char* name = XKeysymToString(x11::keysymFor(key));
    if (name == nullptr) return {};
    std::string trigger;
    if (modifiers & ctrlModifier) trigger += "CTRL+";
    if (modifiers & altModifier) trigger += "ALT+";
    if (modifiers & shiftModifier) trigger += "SHIFT+";
    if (modifiers & superModifier) trigger += "LOGO+";
    return trigger + name;
}

std::string PortalHotKeys::shortcutID(keys::Key key, std::uint32_t modifiers)
{
    std::string id = preferredTrigger(key, modifiers);
    if (id.empty()) return id;
    for (char& c : id) c = c == '+' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "hotkey-" + id;
}

} // namespace platform::hotkeys
