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

#include "PulseTestClient.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct Move {
    std::uint32_t input = PA_INVALID_INDEX;
    std::string sink;
    pa_mainloop_api* api = nullptr;
};

void moved(pa_context* context, int success, void* data)
{
    auto* move = static_cast<Move*>(data);
    if (!success) {
        std::fprintf(stderr, "pulse-test-move: the move was refused: %s\n", pa_strerror(pa_context_errno(context)));
        return pulsetest::leave(move->api, 1);
    }
    std::printf("moved\n");
    std::fflush(stdout);
}

void ready(pa_context* context, pa_mainloop_api* api, void* data)
{
    auto* move = static_cast<Move*>(data);
    move->api = api;
    if (pa_operation* operation = pa_context_move_sink_input_by_name(context, move->input, move->sink.c_str(), moved, move))
        pa_operation_unref(operation);
    else
        pulsetest::leave(api, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pulse-test-move SINK-INPUT SINK\n");
        return 1;
    }
    const auto input = pulsetest::sinkInputIndex(argv[1]);
    if (!input) {
        std::fprintf(stderr, "pulse-test-move: %s is no sink input index\n", argv[1]);
        return 1;
    }
    Move move;
    move.input = *input;
    move.sink = argv[2];
    pulsetest::Client client{"pulse-test-move", ready, nullptr, &move};
    return pulsetest::run(client);
}
