/* Two LV2 plug-ins of the tests' own that crash their host: one as it
   renders (run), one as it is made (instantiate). Each has one audio input
   and one audio output, so hosts take it as an effect. */

#include <lv2/core/lv2.h>

#include <stdint.h>
#include <stdlib.h>

#define CRASH_IN_RUN_URI "https://example.org/tolvan-test/crash-in-run"
#define CRASH_IN_INSTANTIATE_URI "https://example.org/tolvan-test/crash-in-instantiate"

typedef struct {
    const float* in;
    float* out;
} Plugin;

static void crash(void)
{
    /* A real fault, as a faulty plug-in makes one. */
    volatile int* nowhere = NULL;
    *nowhere = 1;
}

static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* path,
    const LV2_Feature* const* features)
{
    (void)descriptor;
    (void)rate;
    (void)path;
    (void)features;
    return calloc(1, sizeof(Plugin));
}

static LV2_Handle instantiateAndCrash(const LV2_Descriptor* descriptor, double rate, const char* path,
    const LV2_Feature* const* features)
{
    crash();
    return instantiate(descriptor, rate, path, features);
}

static void connectPort(LV2_Handle instance, uint32_t port, void* data)
{
    Plugin* plugin = (Plugin*)instance;
    if (port == 0) plugin->in = (const float*)data;
    if (port == 1) plugin->out = (float*)data;
}

static void runAndCrash(LV2_Handle instance, uint32_t frames)
{
    (void)instance;
    (void)frames;
    crash();
}

static void cleanup(LV2_Handle instance) { free(instance); }

static const LV2_Descriptor descriptors[] = {
    {CRASH_IN_RUN_URI, instantiate, connectPort, NULL, runAndCrash, NULL, cleanup, NULL},
    {CRASH_IN_INSTANTIATE_URI, instantiateAndCrash, connectPort, NULL, runAndCrash, NULL, cleanup, NULL},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
