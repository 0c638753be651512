#include "Platform/HotKeys/X11HotKeys.hpp"

#include "Platform/X11Display/DisplayThread.hpp"
#include "Platform/X11Display/KeySymbols.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace platform::hotkeys {

namespace {

// The one modifier table.
constexpr unsigned int relevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned int xModifiers(std::uint32_t modifiers)
{
    unsigned int mask = 0;
    if (modifiers & ctrlModifier) mask |= ControlMask;
    if (modifiers & shiftModifier) mask |= ShiftMask;
    if (modifiers & altModifier) mask |= Mod1Mask;
    if (modifiers & superModifier) mask |= Mod4Mask;
    return mask;
}

unsigned int numLockMask(Display* display)
{
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned int mask = 0;
    for (int modifier = 0; modifier < 8 && numLock != 0; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask;
}

} // namespace

struct X11HotKeys::State {
    using Combination = std::pair<keys::Key, std::uint32_t>; // key, modifiers
    using Grab = std::pair<unsigned int, unsigned int>;          // X keycode, X modifiers

    HotKeyCenter* center = nullptr;
    Post post;
    // The display thread only.
    unsigned int numLock = 0;
    std::map<Grab, Combination> grabs;
    std::set<unsigned int> held; // grabbed keycodes down now

    std::vector<unsigned int> lockVariants() const
    {
        std::vector<unsigned int> variants{0, LockMask};
        if (numLock != 0 && numLock != LockMask) {
            variants.push_back(numLock);
            variants.push_back(numLock | LockMask);
        }
        return variants;
    }

    void handle(XEvent& event)
    {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const unsigned int keycode = event.xkey.keycode;
        if (event.type == KeyRelease) {
            held.erase(keycode);
            return;
        }
        const auto found = grabs.find({keycode, event.xkey.state & relevantModifiers});
        if (found == grabs.end()) return;
        if (!held.insert(keycode).second) return; // the key repeats while held
        const keys::Key key = found->second.first;
        const std::uint32_t modifiers = found->second.second;
        HotKeyCenter* target = center;
        const auto deliver = [target, key, modifiers] { target->press(key, modifiers); };
        if (post)
            post(deliver);
        else
            deliver();
    }
};

std::shared_ptr<X11HotKeys> X11HotKeys::connect(HotKeyCenter& center, Post post, const std::string& displayName)
{
    auto display = x11::DisplayThread::open(displayName);
    if (!display) return nullptr;
    return std::shared_ptr<X11HotKeys>(new X11HotKeys(center, std::move(post), std::move(display)));
}

X11HotKeys::X11HotKeys(HotKeyCenter& center, Post post, std::unique_ptr<x11::DisplayThread> display)
    : state_(std::make_shared<State>()), display_(std::move(display))
{
    state_->center = &center;
    state_->post = std::move(post);
    const std::shared_ptr<State> state = state_;
    display_->setEventHandler([state](Display*, XEvent& event) { state->handle(event); });
    display_->run([state](Display* display) {
        state->numLock = numLockMask(display);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
    });
}

X11HotKeys::~X11HotKeys() = default;

Registration X11HotKeys::grab(keys::Key key, std::uint32_t modifiers)
{
    const unsigned long keysym = x11::keysymFor(key);
    const unsigned int mods = xModifiers(modifiers);
    const std::shared_ptr<State> state = state_;
    unsigned int keycode = 0;
    const int error = display_->run([&](Display* display) {
        keycode = XKeysymToKeycode(display, keysym);
        if (keycode == 0) return;
        const Window root = DefaultRootWindow(display);
        for (const unsigned int variant : state->lockVariants())
            XGrabKey(display, static_cast<int>(keycode), mods | variant, root, False, GrabModeAsync, GrabModeAsync);
    });
    if (keycode == 0) return Registration::refused;
    if (error != 0) {
        // Whatever part of it was taken is given back; the combination stays
        // with the client that holds it.
        display_->run([&](Display* display) {
            const Window root = DefaultRootWindow(display);
            for (const unsigned int variant : state->lockVariants())
                XUngrabKey(display, static_cast<int>(keycode), mods | variant, root);
        });
        return error == BadAccess ? Registration::taken : Registration::refused;
    }
    display_->run([&](Display*) { state->grabs[{keycode, mods}] = {key, modifiers}; });
    return Registration::made;
}

void X11HotKeys::release(keys::Key key, std::uint32_t modifiers)
{
    const unsigned long keysym = x11::keysymFor(key);
    const unsigned int mods = xModifiers(modifiers);
    const std::shared_ptr<State> state = state_;
    display_->run([&](Display* display) {
        const KeyCode keycode = XKeysymToKeycode(display, keysym);
        if (keycode == 0) return;
        const Window root = DefaultRootWindow(display);
        for (const unsigned int variant : state->lockVariants())
            XUngrabKey(display, keycode, mods | variant, root);
        state->grabs.erase({keycode, mods});
        state->held.erase(keycode);
    });
}

bool useSystemHotKeys(HotKeyCenter& center, X11HotKeys::Post post)
{
    auto backend = X11HotKeys::connect(center, std::move(post));
    if (!backend) return false;
    center.setBackend(std::move(backend));
    return true;
}

} // namespace platform::hotkeys
