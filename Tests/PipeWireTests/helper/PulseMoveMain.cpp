// A test client of the graph's PulseAudio server that moves one stream the
// way a desktop mixer does: the move request pavucontrol's Playback tab (and
// `pactl move-sink-input`) sends, from a client that then stays connected.
// PipeWire's PulseAudio server answers a move before the metadata writes it
// makes for it have left, and drops those writes when the client goes at
// once (pactl does; a mixer does not); so this client stays until the test
// has seen the move in the graph and stops it.
//
//   pulse-test-move SINK-INPUT SINK
//
// Prints "moved" once the server accepts the move, then runs until SIGTERM
// or SIGINT, when it disconnects and exits 0. Exits 1 when the server
// refuses the move, 2 when it cannot be reached or drops the connection.

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Move {
    std::uint32_t input = PA_INVALID_INDEX;
    std::string sink;
    pa_mainloop_api* api = nullptr;
    bool asked = false;
};

void leave(pa_mainloop_api* api, int code) { api->quit(api, code); }

void moved(pa_context* context, int success, void* data)
{
    auto* move = static_cast<Move*>(data);
    if (!success) {
        std::fprintf(stderr, "pulse-test-move: the move was refused: %s\n", pa_strerror(pa_context_errno(context)));
        return leave(move->api, 1);
    }
    std::printf("moved\n");
    std::fflush(stdout);
}

void stateChanged(pa_context* context, void* data)
{
    auto* move = static_cast<Move*>(data);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (move->asked) return;
        move->asked = true;
        if (pa_operation* operation = pa_context_move_sink_input_by_name(context, move->input, move->sink.c_str(), moved, move))
            pa_operation_unref(operation);
        else
            leave(move->api, 1);
        return;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        std::fprintf(stderr, "pulse-test-move: %s\n", pa_strerror(pa_context_errno(context)));
        return leave(move->api, 2);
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: pulse-test-move SINK-INPUT SINK\n");
        return 1;
    }
    char* end = nullptr;
    const unsigned long input = std::strtoul(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || input >= PA_INVALID_INDEX) {
        std::fprintf(stderr, "pulse-test-move: %s is no sink input index\n", argv[1]);
        return 1;
    }
    pa_mainloop* loop = pa_mainloop_new();
    Move move;
    move.input = static_cast<std::uint32_t>(input);
    move.sink = argv[2];
    move.api = pa_mainloop_get_api(loop);
    pa_signal_init(move.api);
    pa_signal_new(SIGTERM, stopAsked, nullptr);
    pa_signal_new(SIGINT, stopAsked, nullptr);
    pa_context* context = pa_context_new(move.api, "pulse-test-move");
    pa_context_set_state_callback(context, stateChanged, &move);
    int code = 2;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) pa_mainloop_run(loop, &code);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_signal_done();
    pa_mainloop_free(loop);
    return code;
}
