#pragma once

// One connection to a D-Bus message bus, served by a thread of its own.
//
// sd-bus objects belong to one thread, so every use of the connection runs
// on its thread: `post` hands it work, and the handlers of matches and
// asynchronous calls made there run there too. Nothing on that thread may
// wait for a peer: calls are asynchronous with a timeout, so a bus or peer
// that does not answer never holds up the callers who only read what the
// handlers stored.
//
// A connection opened with a `connected` handler outlives the bus: when the
// bus goes away it is tried again after a pause that doubles from a quarter
// second up to ten seconds, and `connected` runs once more on the new
// connection, where its owner adds its matches again and reads anew what it
// follows (a peer's unique name is new on a new bus). Attempts that fail are
// not reported: the owner says once that the bus went and once that it is back.

#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace platform::dbus {

class BusConnection {
public:
    // Connects to the bus at `address` (a D-Bus address such as
    // "unix:path=/run/dbus/system_bus_socket"), or to the system bus when it
    // is empty. Nothing when the bus cannot be reached; `error` says why.
    // `closed` runs on the connection's thread each time the bus drops the
    // connection; its owner releases there its slots of that connection.
    // `connected`, when given, runs on the connection's thread first for this
    // connection (`again` false) and then for each new one after the bus
    // went away (`again` true); without it a dropped connection stays closed.
    static std::shared_ptr<BusConnection> open(const std::string& address, std::string& error,
        std::function<void()> closed = {}, std::function<void(sd_bus* bus, bool again)> connected = {});

    // Stops the thread (no handler runs once it returns), then closes the
    // connection. Slots of matches and calls may be released afterwards from
    // any thread.
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    // Runs `work` on the connection's thread, in the order posted.
    void post(std::function<void(sd_bus* bus)> work);

    // A method call to `destination` whose reply (or error, or timeout after
    // `timeoutSeconds`) goes to `callback` on the connection's thread. The
    // call never starts the destination by bus activation: a service that is
    // not running simply does not answer. Answers the sd-bus error (negative)
    // when the call cannot be sent. For use on the connection's thread.
    static int callAsync(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path,
        const char* interface, const char* member, double timeoutSeconds, sd_bus_message_handler_t callback,
        void* userdata);

    struct State;

private:
    explicit BusConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform::dbus
