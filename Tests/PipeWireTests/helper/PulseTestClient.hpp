#pragma once

// What the test clients of the graph's PulseAudio server share: the sink
// input they name, and a run of one connection that ends at SIGTERM or
// SIGINT (exit 0), when the client leaves with its own code, or when the
// server cannot be reached or drops the connection (exit 2).

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace pulsetest {

inline std::optional<std::uint32_t> sinkInputIndex(const char* text)
{
    char* end = nullptr;
    const unsigned long index = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || index >= PA_INVALID_INDEX) return std::nullopt;
    return static_cast<std::uint32_t>(index);
}

inline void leave(pa_mainloop_api* api, int code) { api->quit(api, code); }

struct Client {
    const char* name;
    // Called once, when the connection is ready.
    void (*ready)(pa_context* context, pa_mainloop_api* api, void* data);
    // Called before the connection goes, to end what the client made; may be null.
    void (*finish)(void* data);
    void* data;
    pa_mainloop_api* api = nullptr;
    bool readied = false;
};

inline int run(Client& client)
{
    pa_mainloop* loop = pa_mainloop_new();
    client.api = pa_mainloop_get_api(loop);
    pa_signal_init(client.api);
    const auto stop = [](pa_mainloop_api* api, pa_signal_event*, int, void*) { leave(api, 0); };
    pa_signal_new(SIGTERM, stop, nullptr);
    pa_signal_new(SIGINT, stop, nullptr);
    pa_context* context = pa_context_new(client.api, client.name);
    pa_context_set_state_callback(context, [](pa_context* c, void* data) {
        auto& self = *static_cast<Client*>(data);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            if (self.readied) return;
            self.readied = true;
            return self.ready(c, self.api, self.data);
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            std::fprintf(stderr, "%s: %s\n", self.name, pa_strerror(pa_context_errno(c)));
            return leave(self.api, 2);
        case PA_CONTEXT_UNCONNECTED:
        case PA_CONTEXT_CONNECTING:
        case PA_CONTEXT_AUTHORIZING:
        case PA_CONTEXT_SETTING_NAME:
            return;
        }
    }, &client);
    int code = 2;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) pa_mainloop_run(loop, &code);
    if (client.finish != nullptr) client.finish(client.data);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_signal_done();
    pa_mainloop_free(loop);
    return code;
}

} // namespace pulsetest
