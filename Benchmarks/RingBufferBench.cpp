#include "KelmarCore/RingBuffer.hpp"

#include <benchmark/benchmark.h>

#include <vector>

// One 512-frame stereo buffer through the ring and back, per iteration.
static void BM_RingBufferWriteRead(benchmark::State& state)
{
    kelmar::RingBuffer ring(4096);
    std::vector<float> in(1024, 0.5f), out(1024);
    for (auto _ : state) {
        ring.write(in.data(), 1024);
        benchmark::DoNotOptimize(ring.read(out.data(), 1024));
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_RingBufferWriteRead);
