#pragma once

// System-wide hot keys: a combination of a key and modifiers, registered
// under an identity (a four-character signature and a number); a press of a
// registered combination is told, with that identity, to every handler
// added.
//
// Presses come from a backend: tests (and the front ends that forward a
// press) call `press`; with a display server backend installed, every
// registration also grabs its combination there and the grabbed presses
// come in through `press` as well. Where no backend can grab keys,
// registration fails, and the application goes on without the hot key.

#include "Platform/X11Display/Keys.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::hotkeys {

constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The modifiers of a combination, one bit each.
inline constexpr std::uint32_t shiftModifier = 1u << 0;
inline constexpr std::uint32_t ctrlModifier = 1u << 1;
inline constexpr std::uint32_t altModifier = 1u << 2;
inline constexpr std::uint32_t superModifier = 1u << 3;

struct HotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    bool operator==(const HotKeyID&) const = default;
};

// What became of a registration (or of a backend's grab).
enum class Registration {
    made,
    taken,   // the combination is registered already, or another client holds it
    refused, // no backend can take it, or the key cannot be grabbed at all
};

// Told the identity of each press of a registered combination.
using HotKeyHandler = std::function<void(const HotKeyID& id)>;

// A registered combination; unregistering takes it.
using HotKeyToken = std::uint64_t;

// A display server that takes combinations for this application and hands
// their presses to `HotKeyCenter::press`.
class HotKeyBackend {
public:
    virtual ~HotKeyBackend() = default;
    virtual Registration grab(keys::Key key, std::uint32_t modifiers) = 0;
    virtual void release(keys::Key key, std::uint32_t modifiers) = 0;
};

class HotKeyCenter {
public:
    static HotKeyCenter& shared();

    HotKeyCenter();
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // Every press of a registered combination is told to every handler, in
    // the order they were added.
    void addHandler(HotKeyHandler handler);

    // Registers a combination under `id`; `token` (when given) is set to
    // what unregisters it, and to 0 when it was not made.
    Registration registerHotKey(keys::Key key, std::uint32_t modifiers, HotKeyID id, HotKeyToken* token = nullptr);
    // False for a token that names no registration.
    bool unregisterHotKey(HotKeyToken token);

    // Whether a backend can deliver presses; registration fails without one.
    void setAvailable(bool available);
    // Registrations made from now on are grabbed there too (none: scripted
    // presses only).
    void setBackend(std::shared_ptr<HotKeyBackend> backend);

    // A press of a combination: when registered, its identity goes to every
    // handler. False when nothing is registered for it.
    bool press(keys::Key key, std::uint32_t modifiers);

    std::size_t registrationCount() const;

private:
    struct Registered {
        HotKeyToken token;
        keys::Key key;
        std::uint32_t modifiers;
        HotKeyID id;
        std::shared_ptr<HotKeyBackend> backend; // where it was grabbed; none: scripted only
    };
    mutable std::mutex mutex_;
    bool available_ = true;
    std::shared_ptr<HotKeyBackend> backend_;
    std::vector<HotKeyHandler> handlers_;
    std::vector<Registered> registrations_;
    HotKeyToken nextToken_ = 1;
};

} // namespace platform::hotkeys
