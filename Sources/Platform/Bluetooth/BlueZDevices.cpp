#include "Platform/Bluetooth/BlueZDevices.hpp"

#include "Platform/DBus/BusConnection.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace platform::bluetooth {

namespace {

using platform::dbus::BusConnection;

constexpr const char* bluezName = "org.bluez";
constexpr const char* deviceInterface = "org.bluez.Device1";
constexpr const char* batteryInterface = "org.bluez.Battery1";
constexpr const char* busName = "org.freedesktop.DBus";
constexpr double callTimeout = 5;
// Distinct problems logged before the rest go unsaid: a peer that keeps
// sending the same faults must not fill the log.
constexpr std::size_t problemsLogged = 64;

enum class Field { address, name, alias, connected, rssi, battery };

struct PropertyRule {
    const char* interface;
    const char* key;
    char type; // the D-Bus type BlueZ gives it
    Field field;
};

constexpr PropertyRule rules[] = {
    {deviceInterface, "Address", 's', Field::address},
    {deviceInterface, "Name", 's', Field::name},
    {deviceInterface, "Alias", 's', Field::alias},
    {deviceInterface, "Connected", 'b', Field::connected},
    {deviceInterface, "RSSI", 'n', Field::rssi},
    {batteryInterface, "Percentage", 'y', Field::battery},
};

const PropertyRule* ruleFor(std::string_view interface, std::string_view key)
{
    for (const auto& rule : rules)
        if (interface == rule.interface && key == rule.key) return &rule;
    return nullptr;
}

// A value read, or none: absent from now on.
using Value = std::variant<std::monostate, std::string, bool, std::int64_t>;
using Changes = std::vector<std::pair<Field, Value>>;

// What one object path holds.
struct Entry {
    bool isDevice = false; // has org.bluez.Device1
    std::optional<std::string> address;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    bool connected = false;
    std::optional<std::int64_t> rssi;
    std::optional<std::int64_t> battery;

    void apply(const Changes& changes)
    {
        for (const auto& [field, value] : changes) {
            const auto* text = std::get_if<std::string>(&value);
            const auto* number = std::get_if<std::int64_t>(&value);
            switch (field) {
            case Field::address: address = text ? std::optional(*text) : std::nullopt; break;
            case Field::name: name = text ? std::optional(*text) : std::nullopt; break;
            case Field::alias: alias = text ? std::optional(*text) : std::nullopt; break;
            case Field::connected: connected = std::holds_alternative<bool>(value) && std::get<bool>(value); break;
            case Field::rssi: rssi = number ? std::optional(*number) : std::nullopt; break;
            case Field::battery: battery = number ? std::optional(*number) : std::nullopt; break;
            }
        }
    }
};

// What one object's interfaces say (InterfacesAdded, GetManagedObjects).
struct ObjectReport {
    bool device = false;
    Changes changes;
};

std::string shortened(std::string_view text)
{
    constexpr std::size_t longest = 80;
    return text.size() <= longest ? std::string(text) : std::string(text.substr(0, longest)) + "…";
}

// Problems found while reading one message, logged once it is read.
using Problems = std::vector<std::string>;

// Reads the variant of `rule`'s property; answers < 0 when the message
// itself cannot be read further.
int readValue(sd_bus_message* m, const PropertyRule& rule, const std::string& path, Changes& out, Problems& problems)
{
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, nullptr, &contents);
    if (r < 0) return r;
    const std::string expected(1, rule.type);
    const auto refuse = [&](const std::string& why) {
        problems.push_back(shortened(path) + ": " + rule.key + " " + why + "; taken as absent");
        out.emplace_back(rule.field, std::monostate{});
    };
    if (contents == nullptr || expected != contents) {
        refuse(std::string("is of type '") + (contents ? contents : "") + "', not '" + expected + "'");
        return sd_bus_message_skip(m, "v");
    }
    r = sd_bus_message_enter_container(m, 'v', contents);
    if (r < 0) return r;
    switch (rule.type) {
    case 's': {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(m, 's', &text);
        if (r < 0) return r;
        const std::size_t length = std::strlen(text);
        if (length > BlueZDevices::longestText) {
            refuse("is " + std::to_string(length) + " bytes long, over " + std::to_string(BlueZDevices::longestText));
        } else if (rule.field == Field::address) {
            if (auto address = BlueZDevices::normalAddress(text)) out.emplace_back(rule.field, *address);
            else refuse("is not a Bluetooth address");
        } else {
            out.emplace_back(rule.field, std::string(text, length));
        }
        break;
    }
    case 'b': {
        int flag = 0;
        r = sd_bus_message_read_basic(m, 'b', &flag);
        if (r < 0) return r;
        out.emplace_back(rule.field, flag != 0);
        break;
    }
    case 'n': {
        std::int16_t number = 0;
        r = sd_bus_message_read_basic(m, 'n', &number);
        if (r < 0) return r;
        out.emplace_back(rule.field, std::int64_t(number));
        break;
    }
    case 'y': {
        std::uint8_t number = 0;
        r = sd_bus_message_read_basic(m, 'y', &number);
        if (r < 0) return r;
        if (number > 100) refuse("is " + std::to_string(number) + ", over 100");
        else out.emplace_back(rule.field, std::int64_t(number));
        break;
    }
    default: break;
    }
    return sd_bus_message_exit_container(m);
}

// Reads one a{sv} of `interface`.
int readProperties(sd_bus_message* m, std::string_view interface, const std::string& path, Changes& out,
    Problems& problems)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read_basic(m, 's', &key);
        if (r < 0) return r;
        const PropertyRule* rule = ruleFor(interface, key);
        r = rule ? readValue(m, *rule, path, out, problems) : sd_bus_message_skip(m, "v");
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Reads one a{sa{sv}}: the interfaces of one object and their properties.
int readInterfaces(sd_bus_message* m, const std::string& path, ObjectReport& out, Problems& problems)
{
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        r = sd_bus_message_read_basic(m, 's', &interface);
        if (r < 0) return r;
        const bool device = std::strcmp(interface, deviceInterface) == 0;
        if (device || std::strcmp(interface, batteryInterface) == 0) {
            out.device = out.device || device;
            r = readProperties(m, interface, path, out.changes, problems);
        } else {
            r = sd_bus_message_skip(m, "a{sv}");
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

} // namespace

struct BlueZDevices::State {
    Log log;

    mutable std::mutex lock; // guards `objects` and `logged`
    std::map<std::string, Entry> objects;
    std::set<std::string> logged;

    // Used on the connection's thread only.
    std::string owner; // BlueZ's unique name once its objects are read
    sd_bus_slot* pendingCall = nullptr;
    std::vector<sd_bus_slot*> matches;

    ~State() { releaseSlots(); }

    // The slots belong to one connection: they go with it.
    void releaseSlots()
    {
        pendingCall = sd_bus_slot_unref(pendingCall);
        for (auto* slot : matches) sd_bus_slot_unref(slot);
        matches.clear();
    }

    void say(const std::string& line)
    {
        if (log) log("Bluetooth: " + line);
    }

    void report(const Problems& problems, const char* what)
    {
        std::vector<std::string> lines;
        {
            std::lock_guard guard(lock);
            for (const auto& problem : problems) {
                if (logged.size() >= problemsLogged || !logged.insert(problem).second) continue;
                lines.push_back(problem);
            }
        }
        for (const auto& line : lines) say(std::string("BlueZ's ") + what + ": " + line);
    }

    // One line per device whose connection changed (or that came or went connected).
    void sayConnections(const std::map<std::string, Entry>& before)
    {
        std::vector<std::string> lines;
        {
            std::lock_guard guard(lock);
            const auto connectedAt = [](const std::map<std::string, Entry>& objects, const std::string& path) {
                const auto it = objects.find(path);
                return it != objects.end() && it->second.isDevice && it->second.connected && it->second.address
                    ? it->second.address
                    : std::nullopt;
            };
            std::set<std::string> paths;
            for (const auto& [path, entry] : before) paths.insert(path);
            for (const auto& [path, entry] : objects) paths.insert(path);
            for (const auto& path : paths) {
                const auto was = connectedAt(before, path);
                const auto is = connectedAt(objects, path);
                if (was == is) continue;
                if (was) lines.push_back(*was + " disconnected");
                if (is) lines.push_back(*is + " connected");
            }
        }
        for (const auto& line : lines) say(line);
    }

    std::map<std::string, Entry> snapshot() const
    {
        std::lock_guard guard(lock);
        return objects;
    }

    void forgetAll()
    {
        const auto before = snapshot();
        {
            std::lock_guard guard(lock);
            objects.clear();
        }
        owner.clear();
        sayConnections(before);
    }

    // ---- on the connection's thread -----------------------------------

    void start(sd_bus* bus)
    {
        static const char* const rulesText[] = {
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
            "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager'",
            "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path_namespace='/org/bluez'",
        };
        for (const char* rule : rulesText) {
            sd_bus_slot* slot = nullptr;
            const int r = sd_bus_add_match_async(bus, &slot, rule, &State::onSignal, nullptr, this);
            if (r < 0) say(std::string("cannot follow BlueZ's signals: ") + std::strerror(-r));
            else matches.push_back(slot);
        }
        readObjects(bus);
    }

    void readObjects(sd_bus* bus)
    {
        pendingCall = sd_bus_slot_unref(pendingCall);
        const int r = BusConnection::callAsync(bus, &pendingCall, bluezName, "/", "org.freedesktop.DBus.ObjectManager",
            "GetManagedObjects", callTimeout, &State::onObjects, this);
        if (r < 0) say(std::string("cannot ask BlueZ for its devices: ") + std::strerror(-r));
    }

    static int onObjects(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<State*>(userdata);
        self->pendingCall = sd_bus_slot_unref(self->pendingCall);
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            if (sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)
                || sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN))
                self->say("BlueZ is not running: devices have no battery or signal details until it starts");
            else
                self->say(std::string("BlueZ did not list its devices: ") + (error->name ? error->name : "")
                    + (error->message ? std::string(" (") + shortened(error->message) + ")" : ""));
            return 0;
        }
        const char* sender = sd_bus_message_get_sender(reply);
        self->replaceObjects(reply, sender ? sender : "");
        return 0;
    }

    void replaceObjects(sd_bus_message* reply, const std::string& sender)
    {
        constexpr const char* signature = "a{oa{sa{sv}}}";
        if (!sd_bus_message_has_signature(reply, signature)) {
            const char* actual = sd_bus_message_get_signature(reply, true);
            report({std::string("answered with signature '") + shortened(actual ? actual : "") + "', not '" + signature
                       + "'; no devices read"},
                "device list");
            return;
        }
        std::map<std::string, Entry> read;
        Problems problems;
        int r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
        while (r >= 0 && (r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
            const char* path = nullptr;
            r = sd_bus_message_read_basic(reply, 'o', &path);
            if (r < 0) break;
            ObjectReport object;
            r = readInterfaces(reply, path, object, problems);
            if (r < 0) break;
            if (object.device || !object.changes.empty()) {
                Entry& entry = read[path];
                entry.isDevice = object.device;
                entry.apply(object.changes);
            }
            r = sd_bus_message_exit_container(reply);
        }
        report(problems, "device list");
        if (r < 0) {
            report({std::string("cannot be read (") + std::strerror(-r) + "); no devices read"}, "device list");
            return;
        }
        const auto before = snapshot();
        {
            std::lock_guard guard(lock);
            objects = std::move(read);
        }
        owner = sender;
        sayConnections(before);
    }

    static int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<State*>(userdata);
        const char* sender = sd_bus_message_get_sender(m);
        const std::string from = sender ? sender : "";
        if (sd_bus_message_is_signal(m, busName, "NameOwnerChanged")) {
            if (from == busName) self->ownerChanged(m);
            return 0;
        }
        // Until its objects are read the signals tell nothing new, and only
        // BlueZ speaks for BlueZ.
        if (self->owner.empty() || from != self->owner) return 0;
        if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded"))
            self->interfacesAdded(m);
        else if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved"))
            self->interfacesRemoved(m);
        else if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged"))
            self->propertiesChanged(m);
        return 0;
    }

    void ownerChanged(sd_bus_message* m)
    {
        const char* name = nullptr;
        const char* previous = nullptr;
        const char* next = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &previous, &next) < 0 || std::strcmp(name, bluezName) != 0) return;
        forgetAll();
        if (*next == '\0') {
            say("BlueZ stopped: devices have no battery or signal details until it starts");
            return;
        }
        readObjects(sd_bus_message_get_bus(m));
    }

    bool hasSignature(sd_bus_message* m, const char* signature, const char* what)
    {
        if (sd_bus_message_has_signature(m, signature)) return true;
        const char* actual = sd_bus_message_get_signature(m, true);
        report({std::string("has signature '") + shortened(actual ? actual : "") + "', not '" + signature + "'; ignored"},
            what);
        return false;
    }

    void interfacesAdded(sd_bus_message* m)
    {
        if (!hasSignature(m, "oa{sa{sv}}", "InterfacesAdded")) return;
        const char* path = nullptr;
        ObjectReport object;
        Problems problems;
        int r = sd_bus_message_read_basic(m, 'o', &path);
        if (r >= 0) r = readInterfaces(m, path, object, problems);
        report(problems, "InterfacesAdded");
        if (r < 0) {
            report({std::string("cannot be read (") + std::strerror(-r) + "); ignored"}, "InterfacesAdded");
            return;
        }
        if (!object.device && object.changes.empty()) return;
        const auto before = snapshot();
        {
            std::lock_guard guard(lock);
            Entry& entry = objects[path];
            entry.isDevice = entry.isDevice || object.device;
            entry.apply(object.changes);
        }
        sayConnections(before);
    }

    void interfacesRemoved(sd_bus_message* m)
    {
        if (!hasSignature(m, "oas", "InterfacesRemoved")) return;
        const char* path = nullptr;
        std::vector<std::string> interfaces;
        int r = sd_bus_message_read_basic(m, 'o', &path);
        if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "s");
        const char* interface = nullptr;
        while (r >= 0 && (r = sd_bus_message_read_basic(m, 's', &interface)) > 0) interfaces.emplace_back(interface);
        if (r < 0) return;
        const auto before = snapshot();
        {
            std::lock_guard guard(lock);
            const auto entry = objects.find(path);
            if (entry == objects.end()) return;
            for (const auto& name : interfaces) {
                if (name == deviceInterface) entry->second.isDevice = false;
                if (name == batteryInterface) entry->second.battery.reset();
            }
            if (!entry->second.isDevice) objects.erase(entry);
        }
        sayConnections(before);
    }

    void propertiesChanged(sd_bus_message* m)
    {
        if (!hasSignature(m, "sa{sv}as", "PropertiesChanged")) return;
        const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
        const char* interface = nullptr;
        int r = sd_bus_message_read_basic(m, 's', &interface);
        if (r < 0 || (std::strcmp(interface, deviceInterface) != 0 && std::strcmp(interface, batteryInterface) != 0))
            return;
        const std::string of = interface;
        Changes changes;
        Problems problems;
        r = readProperties(m, of, path, changes, problems);
        // Invalidated properties have no value we know.
        if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "s");
        const char* key = nullptr;
        while (r >= 0 && (r = sd_bus_message_read_basic(m, 's', &key)) > 0)
            if (const PropertyRule* rule = ruleFor(of, key)) changes.emplace_back(rule->field, std::monostate{});
        report(problems, "PropertiesChanged");
        if (r < 0) {
            report({std::string("cannot be read (") + std::strerror(-r) + "); ignored"}, "PropertiesChanged");
            return;
        }
        const auto before = snapshot();
        {
            std::lock_guard guard(lock);
            const auto entry = objects.find(path);
            if (entry == objects.end()) return;
            entry->second.apply(changes);
        }
        sayConnections(before);
    }
};

std::optional<std::string> BlueZDevices::normalAddress(std::string_view text)
{
    if (text.size() != 17) return std::nullopt;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char& c = out[i];
        if (i % 3 == 2) {
            if (c != ':') return std::nullopt;
            continue;
        }
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return out;
}

std::shared_ptr<BlueZDevices> BlueZDevices::follow(const std::string& busAddress, Log log)
{
    auto state = std::make_shared<State>();
    state->log = std::move(log);
    std::string error;
    State* raw = state.get();
    auto connection = BusConnection::open(
        busAddress, error,
        [raw] {
            raw->releaseSlots();
            raw->forgetAll();
            raw->say("the bus closed the connection: devices have no battery or signal details until it is back");
        },
        [raw](sd_bus* bus, bool again) {
            if (again) raw->say("the bus is back: following BlueZ again");
            raw->start(bus);
        });
    if (!connection) {
        state->say("no " + (busAddress.empty() ? std::string("system bus") : "bus at " + busAddress) + " (" + error
            + "): devices have no battery or signal details");
        return nullptr;
    }
    std::shared_ptr<BlueZDevices> devices(new BlueZDevices());
    devices->state_ = std::move(state);
    devices->connection_ = std::move(connection);
    return devices;
}

BlueZDevices::~BlueZDevices() = default;

std::optional<BlueZDevice> BlueZDevices::device(std::string_view address) const
{
    const auto wanted = normalAddress(address);
    if (!wanted) return std::nullopt;
    std::lock_guard guard(state_->lock);
    std::optional<BlueZDevice> found;
    for (const auto& [path, entry] : state_->objects) {
        if (!entry.isDevice || entry.address != wanted) continue;
        // The same device may be known to two adapters; the connected one speaks.
        if (found && found->connected) break;
        found = BlueZDevice{*wanted, entry.alias ? entry.alias : entry.name, entry.connected, entry.battery, entry.rssi};
    }
    return found;
}

} // namespace platform::bluetooth
