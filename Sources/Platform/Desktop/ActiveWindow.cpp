#include "Platform/Desktop/ActiveWindow.hpp"

#include "Platform/X11Display/DisplayThread.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>

namespace platform::desktop {

namespace {

// What kind of value a property is, for a log line.
std::string describe(const WindowProperty& property)
{
    return "type " + std::to_string(property.type) + ", format " + std::to_string(property.format) + ", "
        + std::to_string(property.items.size()) + " item(s)";
}

bool isOneOf32(const WindowProperty& property, unsigned long type)
{
    return property.type == type && property.format == 32 && !property.items.empty();
}

// The property's value as the server has it now (format-32 items widened to
// unsigned long, as Xlib hands them).
WindowProperty readProperty(Display* display, Window window, Atom name)
{
    WindowProperty property;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 4, False, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success)
        return property;
    property.type = type;
    property.format = format;
    if (format == 32 && data != nullptr) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        property.items.assign(items, items + count);
    } else {
        property.items.resize(count);
    }
    if (data != nullptr) XFree(data);
    return property;
}

} // namespace

std::optional<unsigned long> activeWindow(const WindowProperty& property, std::string& problem)
{
    if (property.type == None) {
        problem = "the root has no _NET_ACTIVE_WINDOW";
        return std::nullopt;
    }
    if (!isOneOf32(property, XA_WINDOW)) {
        problem = "_NET_ACTIVE_WINDOW is not a window (" + describe(property) + ")";
        return std::nullopt;
    }
    if (property.items.front() == None) {
        problem = "no window is active";
        return std::nullopt;
    }
    return property.items.front();
}

std::optional<std::int32_t> windowProcess(const WindowProperty& property, std::string& problem)
{
    if (property.type == None) {
        problem = "the window has no _NET_WM_PID";
        return std::nullopt;
    }
    if (!isOneOf32(property, XA_CARDINAL) || property.items.size() != 1) {
        problem = "_NET_WM_PID is not one number (" + describe(property) + ")";
        return std::nullopt;
    }
    const unsigned long pid = property.items.front();
    if (pid == 0 || pid > static_cast<unsigned long>(INT32_MAX)) {
        problem = "_NET_WM_PID is " + std::to_string(pid) + ", not a process";
        return std::nullopt;
    }
    return static_cast<std::int32_t>(pid);
}

struct ActiveWindowWatch::State {
    Changed changed;
    Log log;
    Atom activeWindowAtom = None;
    Atom pidAtom = None;
    std::optional<std::int32_t> process; // the display's thread only

    // On the display's thread.
    void read(Display* display)
    {
        std::string problem;
        const auto window = activeWindow(readProperty(display, DefaultRootWindow(display), activeWindowAtom), problem);
        if (!window) {
            log("workspace: active window left as it was: " + problem);
            return;
        }
        const auto pid = windowProcess(readProperty(display, *window, pidAtom), problem);
        if (!pid) {
            log("workspace: active window " + std::to_string(*window) + " left as it was: " + problem);
            return;
        }
        if (process == pid) return;
        process = pid;
        changed(*pid);
    }
};

std::unique_ptr<ActiveWindowWatch> ActiveWindowWatch::start(const std::string& displayName, Changed changed, Log log)
{
    auto display = x11::DisplayThread::open(displayName);
    if (!display) return nullptr;
    auto state = std::make_shared<State>();
    state->changed = std::move(changed);
    state->log = std::move(log);
    std::weak_ptr<State> weak = state;
    display->setEventHandler([weak](Display* d, XEvent& event) {
        const auto self = weak.lock();
        if (!self || event.type != PropertyNotify) return;
        if (event.xproperty.window == DefaultRootWindow(d) && event.xproperty.atom == self->activeWindowAtom)
            self->read(d);
    });
    display->run([&](Display* d) {
        state->activeWindowAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        state->pidAtom = XInternAtom(d, "_NET_WM_PID", False);
        XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
        state->read(d);
    });
    return std::unique_ptr<ActiveWindowWatch>(new ActiveWindowWatch(std::move(display), std::move(state)));
}

ActiveWindowWatch::ActiveWindowWatch(std::unique_ptr<x11::DisplayThread> display, std::shared_ptr<State> state)
    : state_(std::move(state)), display_(std::move(display))
{
}

ActiveWindowWatch::~ActiveWindowWatch() = default;

} // namespace platform::desktop
