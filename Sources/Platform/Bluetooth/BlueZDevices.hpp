#pragma once

// The Bluetooth devices BlueZ knows, followed over D-Bus: each device's
// address, name, connection and signal strength (org.bluez.Device1) and its
// battery level (org.bluez.Battery1), as BlueZ last reported them.
//
// Everything is read on the connection's own thread (see
// platform::dbus::BusConnection): the device list comes from one
// GetManagedObjects call, then follows BlueZ's InterfacesAdded,
// InterfacesRemoved and PropertiesChanged signals. BlueZ need not run: its
// devices appear when it starts and vanish when it stops. The bus itself may
// restart: the devices vanish with it and are read again once it is back.
// Callers only read the stored list, so they never wait for the bus or for
// BlueZ.
//
// A reply or signal that does not read as BlueZ describes it (a value of
// another type, an overlong text, a malformed address) is not taken: the
// value stays absent and one line says what was wrong.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::bluetooth {

struct BlueZDevice {
    std::string address; // lower-case, see BlueZDevices::normalAddress
    // The user's alias, else the device's own name.
    std::optional<std::string> name;
    bool connected = false;
    std::optional<std::int64_t> battery; // percent
    std::optional<std::int64_t> rssi;    // dBm
    bool operator==(const BlueZDevice&) const = default;
};

class BlueZDevices {
public:
    using Log = std::function<void(const std::string& line)>;

    // Follows BlueZ on the bus at `busAddress` (a D-Bus address), or on the
    // system bus when it is empty. Nothing when the bus cannot be reached
    // (one line logged). `log` may be called from the connection's thread.
    static std::shared_ptr<BlueZDevices> follow(const std::string& busAddress, Log log);

    // Stops following.
    ~BlueZDevices();
    BlueZDevices(const BlueZDevices&) = delete;
    BlueZDevices& operator=(const BlueZDevices&) = delete;

    // The device at `address` (any case), none when BlueZ does not run or
    // does not know it.
    std::optional<BlueZDevice> device(std::string_view address) const;

    // An address as six hexadecimal pairs joined by ":", lower-cased; none
    // for anything else.
    static std::optional<std::string> normalAddress(std::string_view text);

    // Texts longer than this (names, addresses) are refused.
    static constexpr std::size_t longestText = 248;

    struct State;

private:
    BlueZDevices() = default;
    std::shared_ptr<State> state_;
    std::shared_ptr<void> connection_; // declared last: stopped first
};

} // namespace platform::bluetooth
