// A test client of the graph's PulseAudio server that reads one playing
// stream's level the way a desktop mixer's meter does: pavucontrol's
// Playback tab opens, for every stream, a peak-detecting capture stream
// of 25 one-channel samples a second that monitors that stream alone. The
// server makes it a capture stream of the graph that targets the playing
// stream, which the session manager links to it.
//
//   pulse-test-meter SINK-INPUT
//
// Prints "reading" once the server has made the meter's stream, then runs
// (reading and dropping its peaks) until SIGTERM or SIGINT, when it
// disconnects and exits 0. Exits 1 when the server refuses the stream, 2
// when it cannot be reached or drops the connection.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Meter {
    std::uint32_t input = PA_INVALID_INDEX;
    pa_mainloop_api* api = nullptr;
    pa_stream* stream = nullptr;
};

void leave(pa_mainloop_api* api, int code) { api->quit(api, code); }

void peaks(pa_stream* stream, std::size_t, void*)
{
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    if (bytes > 0) pa_stream_drop(stream);
}

void streamChanged(pa_stream* stream, void* data)
{
    auto* meter = static_cast<Meter*>(data);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        std::printf("reading\n");
        std::fflush(stdout);
        return;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        std::fprintf(stderr, "pulse-test-meter: the meter's stream ended: %s\n",
            pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        return leave(meter->api, 1);
    case PA_STREAM_UNCONNECTED:
    case PA_STREAM_CREATING:
        return;
    }
}

void contextChanged(pa_context* context, void* data)
{
    auto* meter = static_cast<Meter*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        if (meter->stream != nullptr) return;
        // As pavucontrol asks: one float channel at 25 Hz, a sample a fragment.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32, 25, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = sizeof(float);
        meter->stream = pa_stream_new(context, "Peak detect", &spec, nullptr);
        if (meter->stream == nullptr) return leave(meter->api, 1);
        pa_stream_set_monitor_stream(meter->stream, meter->input);
        pa_stream_set_state_callback(meter->stream, streamChanged, meter);
        pa_stream_set_read_callback(meter->stream, peaks, meter);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(meter->stream, nullptr, &attr, flags) < 0) leave(meter->api, 1);
        return;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        std::fprintf(stderr, "pulse-test-meter: %s\n", pa_strerror(pa_context_errno(context)));
        return leave(meter->api, 2);
    case PA_CONTEXT_UNCONNECTED:
    case PA_CONTEXT_CONNECTING:
    case PA_CONTEXT_AUTHORIZING:
    case PA_CONTEXT_SETTING_NAME:
        return;
    }
}

void stopAsked(pa_mainloop_api* api, pa_signal_event*, int, void*) { leave(api, 0); }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pulse-test-meter SINK-INPUT\n");
        return 1;
    }
    char* end = nullptr;
    const unsigned long input = std::strtoul(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || input >= PA_INVALID_INDEX) {
        std::fprintf(stderr, "pulse-test-meter: %s is no sink input index\n", argv[1]);
        return 1;
    }
    pa_mainloop* loop = pa_mainloop_new();
    Meter meter;
    meter.input = static_cast<std::uint32_t>(input);
    meter.api = pa_mainloop_get_api(loop);
    pa_signal_init(meter.api);
    pa_signal_new(SIGTERM, stopAsked, nullptr);
    pa_signal_new(SIGINT, stopAsked, nullptr);
    pa_context* context = pa_context_new(meter.api, "pulse-test-meter");
    pa_context_set_state_callback(context, contextChanged, &meter);
    int code = 2;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) pa_mainloop_run(loop, &code);
    if (meter.stream != nullptr) {
        pa_stream_set_state_callback(meter.stream, nullptr, nullptr);
        pa_stream_disconnect(meter.stream);
        pa_stream_unref(meter.stream);
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_signal_done();
    pa_mainloop_free(loop);
    return code;
}
