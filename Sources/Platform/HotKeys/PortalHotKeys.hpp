#pragma once

// Hot keys through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts on the session bus), for a Wayland
// session, where no client may grab keys for itself. The first registration
// opens a session with the portal; the registered combinations are then
// bound together, each under an id of its own with its description and the
// combination as the preferred trigger, and the portal asks the user to
// confirm them or choose other keys, as it decides. Shortcuts the portal
// already holds for the application (bound on an earlier run) are not bound
// again, so the user is asked on first use only. A press of a shortcut, by
// whatever keys the user gave it, comes back as the portal's Activated
// signal and reaches the center's `press`, the path scripted presses take.
//
// Registration never waits for the portal: a combination is taken at once
// and bound as soon as the portal answers. Where the portal has no global
// shortcuts, or the user declines them, the keys work only where the
// application sees them itself (its own windows); `state` says which.

#include "Platform/HotKeys/HotKeyCenter.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::hotkeys {

class PortalHotKeys : public HotKeyBackend {
public:
    // Where presses are handed to the center (the application's main
    // thread); unset: on the connection's own thread.
    using Post = std::function<void(std::function<void()>)>;
    // What a combination does, as the portal shows it to the user.
    using Describe = std::function<std::string(keys::Key key, std::uint32_t modifiers)>;

    struct Options {
        Post post;
        Describe describe;
        // The session bus's address; empty: $DBUS_SESSION_BUS_ADDRESS.
        std::string address;
        // One line for each thing the user should know of (no portal, a
        // refusal); unset: nothing is said.
        std::function<void(const std::string& line)> log;
    };

    enum class State {
        asking,     // waiting for the portal or for the user's answer
        bound,      // every registered combination is the portal's shortcut
        declined,   // the user did not confirm them
        unavailable // no portal with global shortcuts
    };

    // None when the session bus cannot be reached.
    static std::shared_ptr<PortalHotKeys> connect(HotKeyCenter& center, Options options);
    ~PortalHotKeys() override;

    Registration grab(keys::Key key, std::uint32_t modifiers) override;
    void release(keys::Key key, std::uint32_t modifiers) override;

    State state() const;
    // The portal's words for each bound shortcut's keys, by shortcut id.
    std::map<std::string, std::string> triggers() const;

    // The portal's id and preferred trigger ("CTRL+ALT+s") of a combination;
    // empty when the key has no name.
    static std::string shortcutID(keys::Key key, std::uint32_t modifiers);
    static std::string preferredTrigger(keys::Key key, std::uint32_t modifiers);

    struct Session;

private:
    explicit PortalHotKeys(std::shared_ptr<Session> session);
    std::shared_ptr<Session> session_;
};

} // namespace platform::hotkeys
