// Bytes a second of program and array transfer between the library and the simulator. The
// program download and upload of one run are compared at the end: the ratio of their throughputs.
#include "sim/MovraSim.h"

#include "commlib/Movra.h"
#include "commlib/Transfer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Rig {
    movrasim::MovraSim sim;
    std::unique_ptr<Movra> movra;

    Rig() {
        movrasim::SimProfile p = movrasim::profileByName("full36");
        p.lineLimit = 4000; // room for the program as it is, so nothing is compressed
        p.answersQP = true;
        const auto ports = sim.start(p);
        movra = std::make_unique<Movra>("127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " +
                                        std::to_string(ports.data));
        movra->timeout_ms = 10000;
    }
};

std::string program2000() {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += i % 50 == 0 ? "#L" + std::to_string(i) + "\n"
                            : "  X" + std::to_string(i % 7) + " = X + " + std::to_string(i) + "\n";
    text.pop_back();
    return text;
}

std::vector<double> values100k() {
    std::vector<double> v(100000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(i) * 0.125 - 3000.5;
    return v;
}

using Clock = std::chrono::steady_clock;

// Bytes a second of the last run of each, and the download's mean seconds.
double g_downloadRate = 0, g_uploadRate = 0, g_downloadSeconds = 0;

void BM_ProgramDownload(benchmark::State& state) {
    Rig rig;
    const std::string program = program2000();
    Clock::duration spent{};
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.movra->programDownload(program);
        spent += Clock::now() - start;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(program.size()));
    g_downloadSeconds = std::chrono::duration<double>(spent).count() / double(state.iterations());
    g_downloadRate = double(program.size()) / g_downloadSeconds;
}
BENCHMARK(BM_ProgramDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramUpload(benchmark::State& state) {
    Rig rig;
    rig.movra->programDownload(program2000());
    size_t bytes = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        const auto start = Clock::now();
        bytes += rig.movra->programUpload().size();
        spent += Clock::now() - start;
    }
    state.SetBytesProcessed(int64_t(bytes));
    g_uploadRate = double(bytes) / std::chrono::duration<double>(spent).count();
}
BENCHMARK(BM_ProgramUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArrayDownload(benchmark::State& state) {
    Rig rig;
    const std::vector<double> values = values100k();
    rig.sim.setArray("BIG", std::vector<double>(values.size(), 0.0));
    const int64_t wire = int64_t(transfer::arrayDownloadCommand("BIG", values).size());
    for (auto _ : state)
        rig.movra->arrayDownload(values, "BIG");
    state.SetBytesProcessed(int64_t(state.iterations()) * wire);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}
BENCHMARK(BM_ArrayDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArrayUpload(benchmark::State& state) {
    Rig rig;
    const std::vector<double> values = values100k();
    rig.sim.setArray("BIG", values);
    int64_t wire = 0; // the listing as the controller sends it: one value a line
    for (double v : values)
        wire += int64_t(transfer::formatValue(v).size()) + 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.movra->arrayUpload("BIG"));
    state.SetBytesProcessed(int64_t(state.iterations()) * wire);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}
BENCHMARK(BM_ArrayUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_downloadRate > 0 && g_uploadRate > 0) {
        // The exchange sends "DL" CR alone and pauses 600 ms before the program text; the ratio
        // without that fixed pause shows the cost that grows with the program.
        const double pause = 0.6;
        std::printf("program of 2,000 lines: download %.1f kB/s (%.0f ms each, %.0f ms of it the pause after "
                    "DL), upload %.1f kB/s, ratio download/upload %.3f; without the pause %.3f\n",
                    g_downloadRate / 1e3, g_downloadSeconds * 1e3, pause * 1e3, g_uploadRate / 1e3,
                    g_downloadRate / g_uploadRate,
                    g_downloadSeconds > pause
                        ? g_downloadRate * g_downloadSeconds / (g_downloadSeconds - pause) / g_uploadRate
                        : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
