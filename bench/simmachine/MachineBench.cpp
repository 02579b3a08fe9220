#include "sim/machine/SimMachine.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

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

// ---- the servo loop: simulated seconds per wall second ----------------------------------------
// Each benchmark reports "sim_s_per_wall_s"; the simulator keeps up with a controller only while
// it stays well above 1.

namespace {

PlantOptions plantFor(int variant) {
    PlantOptions p;
    if (variant == 1) { // noise and a resonance: the encoder follows through small steps
        p.noise = 1.5;
        p.resonanceHz = 200;
    }
    return p;
}

// One servo axis at TM 1 ms jogging back and forth: its filter runs at every sample.
void BM_ServoAxis(benchmark::State& state) {
    MachineOptions options{1.0, true};
    options.plant = plantFor(int(state.range(0)));
    SimMachine m(options);
    for (const char* c : {"SHX", "ACX=256000", "DCX=256000", "JGX=20000", "BGX"})
        send(m, c);
    double simulated = 0;
    int n = 0;
    for (auto _ : state) {
        m.advanceTime(0.01); // a host's poll every 10 ms, as the tool's views make them
        benchmark::DoNotOptimize(m.motorPosition(kAxisX));
        simulated += 0.01;
        if (++n % 50 == 0)
            send(m, n % 100 == 0 ? "JGX=20000" : "JGX=-20000");
    }
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServoAxis)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The four-axis machine, every axis a servo, marking a label: X and Y follow the streamed strokes
// of 40 characters (a move of 300 counts between them), W is geared to the path and Z holds
// the focus. Segments go in as the buffer has room, the clock moving 10 ms between the host's looks.
struct LabelJob {
    SimMachine machine;
    std::vector<std::string> segments;

    explicit LabelJob(int plant) : machine(optionsFor(plant)) {
        for (const char* c : {"MT 1,1,1,1", "SH XYZW", "GAW=S", "GRW=0.5", "CS", "LM XY", "VS 20000",
                              "VA 2000000", "VD 2000000", "PRZ=50", "BGZ"})
            send(machine, c);
        for (int ch = 0; ch < 40; ++ch) {
            segments.push_back("LI 300,0");
            for (int s = 0; s < 12; ++s) // a character's strokes
                segments.push_back("LI " + std::to_string((s * 37) % 200 - 100) + "," +
                                   std::to_string((s * 53) % 300 - 150));
        }
    }
    static MachineOptions optionsFor(int plant) {
        MachineOptions options{1.0, true};
        options.plant = plantFor(plant);
        return options;
    }
    // Marks the label; afterEachLook runs after every 10 ms of the clock. The simulated seconds.
    double run(const std::function<void()>& afterEachLook) {
        const double start = machine.simTime();
        size_t next = 0;
        bool begun = false;
        while (next < segments.size()) {
            while (next < segments.size() && machine.freeSlots() > 8)
                send(machine, segments[next++]);
            if (!begun) {
                send(machine, "BGS");
                begun = true;
            }
            machine.advanceTime(0.01);
            afterEachLook();
        }
        send(machine, "LE");
        while (machine.vectorMoving()) {
            machine.advanceTime(0.01);
            afterEachLook();
        }
        return machine.simTime() - start;
    }
};

void BM_FourAxisLabel(benchmark::State& state) {
    double simulated = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LabelJob job(int(state.range(0)));
        state.ResumeTiming();
        simulated += job.run([] {});
    }
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FourAxisLabel)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same label with a record sampled at every second servo sample, as the simulator's core serves
// them: the machine held at each record's sample and its four axes read there. Judged by
// sim_s_per_wall_s staying above 500.
void BM_FourAxisLabelSampledRecords(benchmark::State& state) {
    double simulated = 0;
    int64_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LabelJob job(int(state.range(0)));
        state.ResumeTiming();
        SimMachine& m = job.machine;
        uint64_t nextRecord = uint64_t(m.simTime() / 0.001) + 2;
        // the core's turn every 10 ms: every record due since the last one, at its own sample
        simulated += job.run([&] {
            const SimClock c = *m.clock();
            for (; double(nextRecord) * c.period <= c.now + 1e-9; nextRecord += 2) {
                m.holdAt(double(nextRecord) * c.period);
                for (int axis = 0; axis < 4; ++axis) {
                    SimAxisSample sample;
                    m.sampleAxis(axis, sample);
                    benchmark::DoNotOptimize(sample);
                }
                ++records;
            }
            m.release();
        });
    }
    state.counters["sim_s_per_wall_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["records"] = double(records);
}
BENCHMARK(BM_FourAxisLabelSampledRecords)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
