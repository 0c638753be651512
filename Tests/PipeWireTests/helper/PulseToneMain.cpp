// A test application that plays one sine tone through the graph's
// PulseAudio server, as most desktop applications play (a browser, a music
// player): a client of the server asks it for a playback stream, and may
// write sound only once the server has answered. It names itself as such an
// application does, and may state another process as its own (--process-id,
// as a helper process of a browser does), so it stands for a second stream
// of that application.
//
//   pulse-test-tone --app-id ID --app-name NAME [--frequency HZ] [--level LINEAR] [--process-id PID]
//
// Prints "playing" once the server has answered and the stream is ready,
// and "played" once the server has asked for a quarter second of sound
// beyond what it asked for first (it asks as the graph plays what it has),
// then plays until SIGTERM or SIGINT. Exits 1 when the server refuses the
// stream or the request times out, 2 when the server cannot be reached.

#include <pulse/pulseaudio.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int rate = 48000;

struct Tone {
    pa_mainloop_api* api = nullptr;
    pa_stream* stream = nullptr;
    std::string appID = "org.example.PulseTone", appName = "Pulse Tone", pid;
    double frequency = 660;
    double level = 0.4;
    double phase = 0;
    std::vector<float> samples;
    bool ready = false, firstAsked = false, saidPlayed = false;
    std::size_t askedSince = 0; // frames asked for since the first request
};

void leave(pa_mainloop_api* api, int code) { api->quit(api, code); }

void writable(pa_stream* stream, std::size_t bytes, void* data)
{
    auto& tone = *static_cast<Tone*>(data);
    const std::size_t frames = bytes / (2 * sizeof(float));
    tone.samples.resize(frames * 2);
    const double step = 2 * std::numbers::pi * tone.frequency / rate;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto value = static_cast<float>(tone.level * std::sin(tone.phase));
        tone.samples[2 * f] = tone.samples[2 * f + 1] = value;
        tone.phase = std::fmod(tone.phase + step, 2 * std::numbers::pi);
    }
    pa_stream_write(stream, tone.samples.data(), frames * 2 * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    if (!tone.ready || tone.saidPlayed) return;
    if (!tone.firstAsked) {
        tone.firstAsked = true;
        return;
    }
    tone.askedSince += frames;
    if (tone.askedSince < rate / 4) return;
    tone.saidPlayed = true;
    std::printf("played\n");
    std::fflush(stdout);
}

void streamState(pa_stream* stream, void* data)
{
    auto& tone = *static_cast<Tone*>(data);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        tone.ready = true;
        std::printf("playing\n");
        std::fflush(stdout);
        break;
    case PA_STREAM_FAILED:
        std::fprintf(stderr, "pulse-test-tone: the stream failed: %s\n",
            pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        leave(tone.api, 1);
        break;
    default:
        break;
    }
}

void contextState(pa_context* context, void* data)
{
    auto& tone = *static_cast<Tone*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, tone.appID.c_str());
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, tone.appName.c_str());
        if (!tone.pid.empty()) pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_ID, tone.pid.c_str());
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        tone.stream = pa_stream_new_with_proplist(context, "Tone", &spec, nullptr, props);
        pa_proplist_free(props);
        if (tone.stream == nullptr) return leave(tone.api, 1);
        pa_stream_set_state_callback(tone.stream, streamState, &tone);
        pa_stream_set_write_callback(tone.stream, writable, &tone);
        // About 40 ms of sound ahead, as a desktop player keeps.
        const auto bytes = static_cast<std::uint32_t>(rate / 25 * 2 * sizeof(float));
        const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), bytes, static_cast<std::uint32_t>(-1),
            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
        if (pa_stream_connect_playback(tone.stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
            leave(tone.api, 1);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        std::fprintf(stderr, "pulse-test-tone: the server went: %s\n", pa_strerror(pa_context_errno(context)));
        leave(tone.api, 2);
        break;
    default:
        break;
    }
}

void stop(pa_mainloop_api* api, pa_signal_event*, int, void*) { leave(api, 0); }

} // namespace

int main(int argc, char** argv)
{
    Tone tone;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i], value = argv[i + 1];
        if (flag == "--app-id") tone.appID = value;
        else if (flag == "--app-name") tone.appName = value;
        else if (flag == "--frequency") tone.frequency = std::atof(value.c_str());
        else if (flag == "--level") tone.level = std::atof(value.c_str());
        else if (flag == "--process-id") tone.pid = value;
    }
    pa_mainloop* loop = pa_mainloop_new();
    tone.api = pa_mainloop_get_api(loop);
    pa_signal_init(tone.api);
    pa_signal_new(SIGTERM, stop, nullptr);
    pa_signal_new(SIGINT, stop, nullptr);
    pa_context* context = pa_context_new(tone.api, tone.appName.c_str());
    pa_context_set_state_callback(context, contextState, &tone);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "pulse-test-tone: cannot reach the server: %s\n", pa_strerror(pa_context_errno(context)));
        return 2;
    }
    int code = 0;
    pa_mainloop_run(loop, &code);
    if (tone.stream != nullptr) pa_stream_unref(tone.stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_signal_done();
    pa_mainloop_free(loop);
    return code;
}
