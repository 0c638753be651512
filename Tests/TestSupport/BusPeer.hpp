#pragma once

// A client of a test's private bus through which the test plays a system
// service (logind, for one) or an impostor of one: it may own names and send
// signals, and a signal it sends has been passed on by the bus when `signal`
// returns.

#include "Platform/DBus/BusConnection.hpp"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

class BusPeer {
public:
    // None (and `error`) when the bus at `address` cannot be reached.
    static std::unique_ptr<BusPeer> connect(const std::string& address, std::string& error)
    {
        auto bus = platform::dbus::BusConnection::open(address, error);
        return bus ? std::unique_ptr<BusPeer>(new BusPeer(std::move(bus))) : nullptr;
    }

    // Runs `work` on the connection's thread and answers what it answered.
    int run(const std::function<int(sd_bus* bus)>& work)
    {
        std::promise<int> done;
        bus_->post([&](sd_bus* bus) { done.set_value(work(bus)); });
        return done.get_future().get();
    }

    bool own(const std::string& name)
    {
        return run([&](sd_bus* bus) { return sd_bus_request_name(bus, name.c_str(), 0); }) >= 0;
    }

    // A signal with one argument of D-Bus type `type`, to everyone or only to
    // `destination`.
    bool signal(const std::string& path, const std::string& interface, const std::string& member, char type,
        const void* value, const std::string& destination = {})
    {
        return signal(path, interface, member,
            [&](sd_bus_message* message) { return sd_bus_message_append_basic(message, type, value); }, destination);
    }

    // A signal whose arguments `append` adds.
    bool signal(const std::string& path, const std::string& interface, const std::string& member,
        const std::function<int(sd_bus_message* message)>& append, const std::string& destination = {})
    {
        return run([&](sd_bus* bus) {
            sd_bus_message* message = nullptr;
            int status = sd_bus_message_new_signal(bus, &message, path.c_str(), interface.c_str(), member.c_str());
            if (status >= 0 && !destination.empty()) status = sd_bus_message_set_destination(message, destination.c_str());
            if (status >= 0) status = append(message);
            if (status >= 0) status = sd_bus_send(bus, message, nullptr);
            sd_bus_message_unref(message);
            // The daemon has passed it on once it answers a later call.
            if (status >= 0)
                status = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetId", nullptr, nullptr, "");
            return status;
        }) >= 0;
    }

    // logind's "the machine is about to sleep" (true) or "has woken" (false),
    // to everyone or only to `destination`.
    bool prepareForSleep(bool sleeping, const std::string& destination = {})
    {
        const int value = sleeping ? 1 : 0;
        return signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", 'b', &value,
            destination);
    }

    std::string uniqueName()
    {
        std::string name;
        run([&](sd_bus* bus) {
            const char* unique = nullptr;
            const int status = sd_bus_get_unique_name(bus, &unique);
            if (status >= 0) name = unique;
            return status;
        });
        return name;
    }

    // The unique names of the bus's other clients.
    std::vector<std::string> others()
    {
        std::vector<std::string> names;
        const std::string self = uniqueName();
        run([&](sd_bus* bus) {
            char** all = nullptr;
            const int status = sd_bus_list_names(bus, &all, nullptr);
            for (char** name = all; status >= 0 && name != nullptr && *name != nullptr; ++name) {
                if (**name == ':' && *name != self) names.emplace_back(*name);
                free(*name);
            }
            free(all);
            return status;
        });
        return names;
    }

private:
    explicit BusPeer(std::shared_ptr<platform::dbus::BusConnection> bus) : bus_(std::move(bus)) {}
    std::shared_ptr<platform::dbus::BusConnection> bus_;
};
