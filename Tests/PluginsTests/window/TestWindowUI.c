// A plug-in window for tests, loaded as an LV2 X11 UI: it makes no window
// (its widget is its parent's number plus one) but behaves as a window does
// towards its host: it asks for a size and writes a default while it opens,
// remembers the values it is told, and writes, or asks to be closed, when
// the test says so through the functions it exports.

#include <lv2/ui/ui.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define PORTS 8

static struct {
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    float told[PORTS];
    int open;
    int closeRequested;
} window;

static LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* pluginURI, const char* bundlePath,
    LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
    const LV2_Feature* const* features)
{
    (void)descriptor;
    (void)pluginURI;
    (void)bundlePath;
    uintptr_t parent = 0;
    const LV2UI_Resize* resize = NULL;
    for (const LV2_Feature* const* f = features; *f != NULL; ++f) {
        if (strcmp((*f)->URI, LV2_UI__parent) == 0) parent = (uintptr_t)(*f)->data;
        if (strcmp((*f)->URI, LV2_UI__resize) == 0) resize = (const LV2UI_Resize*)(*f)->data;
    }
    if (parent == 0) return NULL;
    memset(&window, 0, sizeof window);
    for (int i = 0; i < PORTS; ++i) window.told[i] = -1000;
    window.write = write;
    window.controller = controller;
    window.open = 1;
    *widget = (LV2UI_Widget)(parent + 1);
    if (resize != NULL) resize->ui_resize(resize->handle, 420, 260);
    const float fallback = 0.5f;
    write(controller, 0, sizeof fallback, 0, &fallback);
    return &window;
}

static void cleanup(LV2UI_Handle handle)
{
    (void)handle;
    window.open = 0;
}

static void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    (void)handle;
    if (port < PORTS && protocol == 0 && size == sizeof(float)) window.told[port] = *(const float*)buffer;
}

static int idle(LV2UI_Handle handle)
{
    (void)handle;
    return window.closeRequested;
}

static const void* extensionData(const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface = {idle};
    return strcmp(uri, LV2_UI__idleInterface) == 0 ? &idleInterface : NULL;
}

static const LV2UI_Descriptor descriptor = {
    "urn:tolvan:test:window", instantiate, cleanup, portEvent, extensionData};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &descriptor : NULL;
}

// ---- for the test

LV2_SYMBOL_EXPORT int tolvanTestWindowIsOpen(void) { return window.open; }
LV2_SYMBOL_EXPORT float tolvanTestWindowToldValue(uint32_t port) { return port < PORTS ? window.told[port] : -1000; }
LV2_SYMBOL_EXPORT void tolvanTestWindowWrite(uint32_t port, uint32_t protocol, float value)
{
    window.write(window.controller, port, sizeof value, protocol, &value);
}
LV2_SYMBOL_EXPORT void tolvanTestWindowAskToClose(void) { window.closeRequested = 1; }
