#include "SimMachine.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace movrasim;

namespace {

void send(SimMachine& m, const std::string& c) {
    SimReply r;
    m.handle(c, r);
}

// One streamed segment with its flow-control query, as the marking engine sends them.
void BM_SegmentWithFlowControl(benchmark::State& state) {
    SimMachine m(MachineOptions{1.0, true});
    send(m, "CS");
    send(m, "LM XY");
    int n = 0;
    for (auto _ : state) {
        SimReply r;
        m.handle("LM?", r);
        m.handle("LI 30,40 <20000 >15000", r);
        if (++n == 500) {
            state.PauseTiming();
            send(m, "CS");
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_SegmentWithFlowControl);

// Draining a full buffer: one simulated second of vector motion with W geared to the path.
void BM_DrainOneSecond(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        SimMachine m(MachineOptions{1.0, true});
        for (const char* c : {"MT -2,-2,-2,-2", "GAW=S", "GRW=0.5", "CS", "LM XY", "VS 20000"})
            send(m, c);
        for (int i = 0; i < 512; ++i)
            send(m, "LI 30,40");
        send(m, "LE");
        send(m, "BGS");
        state.ResumeTiming();
        m.advanceTime(1.0);
        benchmark::DoNotOptimize(m.wPulseCount());
    }
}
BENCHMARK(BM_DrainOneSecond)->Unit(benchmark::kMillisecond);

} // namespace
