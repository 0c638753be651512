#pragma once

// System-wide hot keys in the shape of the Carbon event manager's: a hot key
// is a virtual key code with a modifier mask and an ID (signature plus
// number); a press becomes a keyboard/hot-key-pressed event handed to the
// handlers installed on the application's event target, whose direct object
// is that ID.
//
// Presses come from a backend: tests (and the front ends that forward a
// press) call `press`; with a display server backend installed, every
// registration also grabs its combination there and the grabbed presses
// come in through `press` as well. Where no backend can grab keys,
// registration fails silently, as the platform lets a taken combination
// fail.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::hotkeys {

// What a call or a handler answers: noErr, or why it failed or did not
// handle the event.
using Status = std::int32_t;
inline constexpr Status noErr = 0;
inline constexpr Status eventNotHandledErr = -9874;
inline constexpr Status eventParameterNotFoundErr = -9870;
inline constexpr Status eventHotKeyExistsErr = -9878;
inline constexpr Status eventHotKeyInvalidErr = -9879;

constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t kEventClassKeyboard = fourCharCode("keyb");
inline constexpr std::uint32_t kEventHotKeyPressed = 5;
inline constexpr std::uint32_t kEventParamDirectObject = fourCharCode("----");
inline constexpr std::uint32_t typeEventHotKeyID = fourCharCode("hkid");

// Carbon modifier masks.
inline constexpr std::uint32_t cmdKey = 0x0100;
inline constexpr std::uint32_t shiftKey = 0x0200;
inline constexpr std::uint32_t optionKey = 0x0800;
inline constexpr std::uint32_t controlKey = 0x1000;

struct EventHotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;
    bool operator==(const EventHotKeyID&) const = default;
};

struct EventTypeSpec {
    std::uint32_t eventClass = 0;
    std::uint32_t eventKind = 0;
};

struct Event {
    std::uint32_t eventClass = kEventClassKeyboard;
    std::uint32_t eventKind = kEventHotKeyPressed;
    std::optional<EventHotKeyID> directObject; // none: the parameter cannot be read
};

// Reads the event's direct object as a hot-key ID.
Status getEventParameter(const Event& event, std::uint32_t name, std::uint32_t type, EventHotKeyID& out);

using EventHandler = std::function<Status(const Event* event, void* userData)>;

struct HotKeyRegistration;
using EventHotKeyRef = HotKeyRegistration*;

// A display server that takes combinations for this application and hands
// their presses to `HotKeyCenter::press`.
class HotKeyBackend {
public:
    virtual ~HotKeyBackend() = default;
    // noErr once the combination is this application's; eventHotKeyExistsErr
    // when another client holds it; eventHotKeyInvalidErr when the key
    // cannot be grabbed at all.
    virtual Status grab(std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    virtual void release(std::uint32_t keyCode, std::uint32_t modifiers) = 0;
};

class HotKeyCenter {
public:
    static HotKeyCenter& shared();

    HotKeyCenter();
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // Installs a handler on the application's event target for the given
    // event types.
    Status installApplicationEventHandler(EventHandler handler, std::vector<EventTypeSpec> types, void* userData);

    // Registers a combination; `out` is null when registration fails (no
    // backend, or the combination is already taken).
    Status registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, EventHotKeyRef* out);
    Status unregisterEventHotKey(EventHotKeyRef ref);

    // Whether a backend can deliver presses; registration fails without one.
    void setAvailable(bool available);
    // Registrations made from now on are grabbed there too (none: scripted
    // presses only).
    void setBackend(std::shared_ptr<HotKeyBackend> backend);

    // A press of a combination: when registered, its event goes to every
    // matching handler. False when nothing is registered for it.
    bool press(std::uint32_t keyCode, std::uint32_t modifiers);
    // Hands an event as it is to the handlers; the first status other than
    // eventNotHandledErr is answered.
    Status dispatch(const Event& event);

    std::size_t registrationCount() const;

private:
    struct Handler {
        EventHandler handler;
        std::vector<EventTypeSpec> types;
        void* userData;
    };
    mutable std::mutex mutex_;
    bool available_ = true;
    std::shared_ptr<HotKeyBackend> backend_;
    std::vector<Handler> handlers_;
    std::vector<std::unique_ptr<HotKeyRegistration>> registrations_;
};

} // namespace platform::hotkeys
