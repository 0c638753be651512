#pragma once

// A stand-in for the desktop portal's global shortcuts on a test's private
// session bus: it owns org.freedesktop.portal.Desktop and answers
// GlobalShortcuts' CreateSession, ListShortcuts and BindShortcuts as the
// portal does (the method returns a request's handle, the answer follows as
// that request's Response signal). A bind waits, as the portal's dialog
// does, until the test answers it for the user; what the user confirmed
// stays bound for later sessions. Presses are the test's `activate`.

#include "Platform/DBus/BusConnection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class FakeShortcutsPortal {
public:
    struct Shortcut {
        std::string description;
        std::string preferredTrigger;
        bool operator==(const Shortcut&) const = default;
    };
    using Shortcuts = std::map<std::string, Shortcut>;

    // On the bus at `address`; `offersShortcuts` false: a portal without the
    // global shortcuts interface. `bound`: what an earlier run bound.
    FakeShortcutsPortal(const std::string& address, bool offersShortcuts = true, Shortcuts bound = {})
        : offers_(offersShortcuts), bound_(std::move(bound))
    {
        std::string error;
        connection_ = platform::dbus::BusConnection::open(address, error);
        if (!connection_) throw std::runtime_error("fake portal: " + error);
        run([this](sd_bus* bus) {
            int r = sd_bus_add_object(bus, &object_, "/org/freedesktop/portal/desktop", &FakeShortcutsPortal::call, this);
            if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
            return r;
        });
    }
    ~FakeShortcutsPortal()
    {
        connection_.reset();
        sd_bus_slot_unref(object_);
    }

    // The shortcuts each BindShortcuts asked for, in order.
    std::vector<Shortcuts> bindRequests() const
    {
        const std::lock_guard guard(mutex_);
        return binds_;
    }

    // Waits until `count` binds were asked for; false at the deadline.
    bool waitForBinds(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return binds_.size() >= count; });
    }

    // The user's answer to the waiting bind: 0 confirmed, 1 cancelled.
    void answerBind(std::uint32_t code)
    {
        run([&](sd_bus* bus) {
            if (pendingBind_.empty()) return -EINVAL;
            const std::string path = std::exchange(pendingBind_, std::string());
            const Shortcuts asked = binds_.back();
            if (code == 0)
                for (const auto& [id, shortcut] : asked) bound_[id] = shortcut;
            return respond(bus, path, pendingCaller_, code, [&](sd_bus_message* m) {
                return code == 0 ? appendShortcuts(m, asked) : 0;
            });
        });
    }

    // A press of the shortcut `id` in the latest session.
    void activate(const std::string& id)
    {
        run([&](sd_bus* bus) {
            sd_bus_message* m = nullptr;
            int r = sd_bus_message_new_signal(bus, &m, "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.GlobalShortcuts", "Activated");
            if (r >= 0) r = sd_bus_message_append(m, "ost", session_.c_str(), id.c_str(), std::uint64_t{0});
            if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
            if (r >= 0) r = sd_bus_send(bus, m, nullptr);
            sd_bus_message_unref(m);
            return r;
        });
    }

private:
    static int appendString(sd_bus_message* m, const char* key, const std::string& value)
    {
        return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
    }

    static int appendShortcuts(sd_bus_message* m, const Shortcuts& shortcuts)
    {
        int r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', "shortcuts");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa{sv})");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
        for (const auto& [id, shortcut] : shortcuts) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
            if (r >= 0) r = sd_bus_message_append_basic(m, 's', id.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0) r = appendString(m, "description", shortcut.description);
            if (r >= 0) r = appendString(m, "trigger_description", "Press " + shortcut.preferredTrigger);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    // The request's Response, to its caller: the code and results `append`
    // adds inside the a{sv}.
    static int respond(sd_bus* bus, const std::string& path, const std::string& caller, std::uint32_t code,
        const std::function<int(sd_bus_message*)>& append)
    {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus, &m, path.c_str(), "org.freedesktop.portal.Request", "Response");
        if (r >= 0) r = sd_bus_message_set_destination(m, caller.c_str());
        if (r >= 0) r = sd_bus_message_append_basic(m, 'u', &code);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = append(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_send(bus, m, nullptr);
        sd_bus_message_unref(m);
        return r;
    }

    // The options' handle_token and session_handle_token, up to the end of
    // the a{sv}.
    static int readOptions(sd_bus_message* m, std::map<std::string, std::string>& tokens)
    {
        int r = sd_bus_message_enter_container(m, 'a', "{sv}");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            r = sd_bus_message_read_basic(m, 's', &key);
            if (r >= 0 && sd_bus_message_read(m, "v", "s", &value) >= 0)
                tokens[key] = value;
            else if (r >= 0)
                r = sd_bus_message_skip(m, "v");
            if (r >= 0) r = sd_bus_message_exit_container(m);
        }
        return r < 0 ? r : sd_bus_message_exit_container(m);
    }

    static std::string mangled(std::string sender)
    {
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        return sender;
    }

    static int call(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<FakeShortcutsPortal*>(userdata);
        sd_bus* bus = sd_bus_message_get_bus(m);
        const std::string caller = sd_bus_message_get_sender(m);
        const std::string member = sd_bus_message_get_member(m);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
            const char* interface = nullptr;
            const char* property = nullptr;
            if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return -EINVAL;
            if (!self->offers_ || std::string(interface) != "org.freedesktop.portal.GlobalShortcuts")
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");
            return sd_bus_reply_method_return(m, "v", "u", std::uint32_t{1});
        }
        if (!sd_bus_message_is_method_call(m, "org.freedesktop.portal.GlobalShortcuts", nullptr)) return 0;
        if (!self->offers_)
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");

        std::map<std::string, std::string> options;
        std::string session;
        Shortcuts asked;
        int r = 0;
        if (member != "CreateSession") {
            const char* handle = nullptr;
            r = sd_bus_message_read_basic(m, 'o', &handle);
            if (r >= 0) session = handle;
        }
        if (r >= 0 && member == "BindShortcuts") {
            r = sd_bus_message_enter_container(m, 'a', "(sa{sv})");
            while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
                const char* id = nullptr;
                r = sd_bus_message_read_basic(m, 's', &id);
                std::map<std::string, std::string> values;
                if (r >= 0) {
                    // The shortcut's dictionary reads like the options.
                    r = readOptions(m, values);
                }
                if (r >= 0) asked[id] = {values["description"], values["preferred_trigger"]};
                if (r >= 0) r = sd_bus_message_exit_container(m);
            }
            if (r >= 0) r = sd_bus_message_exit_container(m);
            const char* parent = nullptr;
            if (r >= 0) r = sd_bus_message_read_basic(m, 's', &parent);
        }
        if (r >= 0) r = readOptions(m, options);
        if (r < 0) return r;
        const std::string request =
            "/org/freedesktop/portal/desktop/request/" + mangled(caller) + "/" + options["handle_token"];
        r = sd_bus_reply_method_return(m, "o", request.c_str());
        if (r < 0) return r;

        if (member == "CreateSession") {
            self->session_ =
                "/org/freedesktop/portal/desktop/session/" + mangled(caller) + "/" + options["session_handle_token"];
            const std::string handle = self->session_;
            return respond(bus, request, caller, 0, [&](sd_bus_message* reply) {
                return appendString(reply, "session_handle", handle);
            });
        }
        if (session != self->session_) return respond(bus, request, caller, 2, [](sd_bus_message*) { return 0; });
        if (member == "ListShortcuts") {
            const Shortcuts bound = self->bound_;
            return respond(bus, request, caller, 0, [&](sd_bus_message* reply) { return appendShortcuts(reply, bound); });
        }
        if (member == "BindShortcuts") {
            {
                const std::lock_guard guard(self->mutex_);
                self->binds_.push_back(asked);
            }
            self->changed_.notify_all();
            self->pendingBind_ = request;
            self->pendingCaller_ = caller;
            return 1;
        }
        return respond(bus, request, caller, 2, [](sd_bus_message*) { return 0; });
    }

    // Runs `work` on the fake's connection, waits for it and for the bus to
    // take what it sent.
    void run(const std::function<int(sd_bus*)>& work)
    {
        std::promise<int> done;
        connection_->post([&](sd_bus* bus) {
            const int r = work(bus);
            sd_bus_flush(bus);
            done.set_value(r);
        });
        const int r = done.get_future().get();
        if (r < 0) throw std::runtime_error("fake portal: D-Bus error " + std::to_string(-r));
    }

    const bool offers_;
    std::shared_ptr<platform::dbus::BusConnection> connection_;
    sd_bus_slot* object_ = nullptr;
    // The connection's thread only, but for `binds_`.
    Shortcuts bound_;
    std::string session_;
    std::string pendingBind_, pendingCaller_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Shortcuts> binds_;
};
