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

#include "PulseTestClient.hpp"

#include <cstdint>
#include <cstdio>

namespace {

struct Meter {
    std::uint32_t input = PA_INVALID_INDEX;
    pa_mainloop_api* api = nullptr;
    pa_stream* stream = nullptr;
};

using pulsetest::leave;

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

void ready(pa_context* context, pa_mainloop_api* api, void* data)
{
    auto* meter = static_cast<Meter*>(data);
    meter->api = api;
    // As pavucontrol asks: one float channel at 25 Hz, a sample a fragment.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32, 25, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = sizeof(float);
    meter->stream = pa_stream_new(context, "Peak detect", &spec, nullptr);
    if (meter->stream == nullptr) return leave(api, 1);
    pa_stream_set_monitor_stream(meter->stream, meter->input);
    pa_stream_set_state_callback(meter->stream, streamChanged, meter);
    pa_stream_set_read_callback(meter->stream, peaks, meter);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(meter->stream, nullptr, &attr, flags) < 0) leave(api, 1);
}

void finish(void* data)
{
    auto* meter = static_cast<Meter*>(data);
    if (meter->stream == nullptr) return;
    pa_stream_set_state_callback(meter->stream, nullptr, nullptr);
    pa_stream_disconnect(meter->stream);
    pa_stream_unref(meter->stream);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pulse-test-meter SINK-INPUT\n");
        return 1;
    }
    const auto input = pulsetest::sinkInputIndex(argv[1]);
    if (!input) {
        std::fprintf(stderr, "pulse-test-meter: %s is no sink input index\n", argv[1]);
        return 1;
    }
    Meter meter;
    meter.input = *input;
    pulsetest::Client client{"pulse-test-meter", ready, finish, &meter};
    return pulsetest::run(client);
}
