#pragma once

// A small stand-in for BlueZ on a test's private bus: it owns org.bluez,
// answers GetManagedObjects at "/" from its model, and sends the signals
// BlueZ sends when the model changes. Values carry their D-Bus type, so a
// test can give a property a type BlueZ never would. What an operation
// sends has reached the bus when it returns.

#include "Platform/DBus/BusConnection.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class FakeBlueZ {
public:
    // D-Bus types s, b, n, y, i and u.
    using Value = std::variant<std::string, bool, std::int16_t, std::uint8_t, std::int32_t, std::uint32_t>;
    using Properties = std::map<std::string, Value>;
    using Interfaces = std::map<std::string, Properties>;
    // Writes a reply or signal body of the test's own.
    using Writer = std::function<int(sd_bus_message* message)>;

    // On the bus at `address`, owning org.bluez, with `objects` already there.
    FakeBlueZ(const std::string& address, std::map<std::string, Interfaces> objects = {})
        : objects_(std::move(objects))
    {
        std::string error;
        connection_ = platform::dbus::BusConnection::open(address, error);
        if (!connection_) throw std::runtime_error("fake BlueZ: " + error);
        run([this](sd_bus* bus) {
            // sd-bus keeps the standard interfaces' vtables to itself, so the
            // call is taken as a plain message.
            int r = sd_bus_add_object(bus, &object_, "/", &FakeBlueZ::getManagedObjects, this);
            if (r >= 0) r = sd_bus_request_name(bus, "org.bluez", 0);
            return r;
        });
    }
    ~FakeBlueZ()
    {
        connection_.reset();
        sd_bus_slot_unref(object_);
    }

    // GetManagedObjects answers with `writer`'s body instead of the model.
    void answerWith(Writer writer)
    {
        run([&](sd_bus*) {
            answer_ = std::move(writer);
            return 0;
        });
    }

    void add(const std::string& path, const Interfaces& interfaces)
    {
        run([&](sd_bus* bus) {
            for (const auto& [name, properties] : interfaces)
                for (const auto& [key, value] : properties) objects_[path][name][key] = value;
            return signal(bus, path, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", [&](sd_bus_message* m) {
                int r = sd_bus_message_append_basic(m, 'o', path.c_str());
                return r < 0 ? r : appendInterfaces(m, interfaces);
            });
        });
    }

    void remove(const std::string& path, const std::vector<std::string>& interfaces)
    {
        run([&](sd_bus* bus) {
            for (const auto& name : interfaces) objects_[path].erase(name);
            return signal(bus, path, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", [&](sd_bus_message* m) {
                int r = sd_bus_message_append_basic(m, 'o', path.c_str());
                if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
                for (const auto& name : interfaces)
                    if (r >= 0) r = sd_bus_message_append_basic(m, 's', name.c_str());
                return r < 0 ? r : sd_bus_message_close_container(m);
            });
        });
    }

    void change(const std::string& path, const std::string& interface, const Properties& changed,
        const std::vector<std::string>& invalidated = {})
    {
        run([&](sd_bus* bus) {
            for (const auto& [key, value] : changed) objects_[path][interface][key] = value;
            for (const auto& key : invalidated) objects_[path][interface].erase(key);
            return signal(bus, path, "org.freedesktop.DBus.Properties", "PropertiesChanged", [&](sd_bus_message* m) {
                int r = sd_bus_message_append_basic(m, 's', interface.c_str());
                if (r >= 0) r = appendProperties(m, changed);
                if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
                for (const auto& key : invalidated)
                    if (r >= 0) r = sd_bus_message_append_basic(m, 's', key.c_str());
                return r < 0 ? r : sd_bus_message_close_container(m);
            });
        });
    }

    // A signal of the test's own making.
    void send(const std::string& path, const char* interface, const char* member, const Writer& body)
    {
        run([&](sd_bus* bus) { return signal(bus, path, interface, member, body); });
    }

    static int appendProperties(sd_bus_message* m, const Properties& properties)
    {
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        for (const auto& [key, value] : properties) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', key.c_str());
            if (r >= 0) r = appendValue(m, value);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

private:
    static int appendValue(sd_bus_message* m, const Value& value)
    {
        return std::visit(
            [m](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) return sd_bus_message_append(m, "v", "s", v.c_str());
                else if constexpr (std::is_same_v<T, bool>) return sd_bus_message_append(m, "v", "b", int(v));
                else if constexpr (std::is_same_v<T, std::int16_t>) return sd_bus_message_append(m, "v", "n", v);
                else if constexpr (std::is_same_v<T, std::uint8_t>) return sd_bus_message_append(m, "v", "y", v);
                else if constexpr (std::is_same_v<T, std::int32_t>) return sd_bus_message_append(m, "v", "i", v);
                else return sd_bus_message_append(m, "v", "u", v);
            },
            value);
    }

    static int appendInterfaces(sd_bus_message* m, const Interfaces& interfaces)
    {
        int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        for (const auto& [name, properties] : interfaces) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', name.c_str());
            if (r >= 0) r = appendProperties(m, properties);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    static int getManagedObjects(sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        if (!sd_bus_message_is_method_call(call, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) return 0;
        auto* self = static_cast<FakeBlueZ*>(userdata);
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r < 0) return r;
        if (self->answer_) {
            r = self->answer_(reply);
        } else {
            r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
            for (const auto& [path, interfaces] : self->objects_) {
                if (r >= 0) r = sd_bus_message_open_container(reply, 'e', "oa{sa{sv}}");
                if (r >= 0) r = sd_bus_message_append_basic(reply, 'o', path.c_str());
                if (r >= 0) r = appendInterfaces(reply, interfaces);
                if (r >= 0) r = sd_bus_message_close_container(reply);
            }
            if (r >= 0) r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    static int signal(sd_bus* bus, const std::string& path, const char* interface, const char* member,
        const Writer& body)
    {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus, &m, path.c_str(), interface, member);
        if (r < 0) return r;
        r = body(m);
        if (r >= 0) r = sd_bus_send(bus, m, nullptr);
        sd_bus_message_unref(m);
        return r;
    }

    // Runs `work` on the fake's connection and waits for it.
    void run(const std::function<int(sd_bus*)>& work)
    {
        std::promise<int> done;
        connection_->post([&](sd_bus* bus) { done.set_value(work(bus)); });
        const int r = done.get_future().get();
        if (r < 0) throw std::runtime_error("fake BlueZ: D-Bus error " + std::to_string(-r));
        // Wait until the bus has taken what was sent.
        std::promise<void> flushed;
        connection_->post([&](sd_bus* bus) {
            sd_bus_flush(bus);
            flushed.set_value();
        });
        flushed.get_future().wait();
    }

    std::map<std::string, Interfaces> objects_;
    Writer answer_;
    sd_bus_slot* object_ = nullptr;
    std::shared_ptr<platform::dbus::BusConnection> connection_;
};
