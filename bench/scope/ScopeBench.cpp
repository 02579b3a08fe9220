// Run with QT_QPA_PLATFORM=offscreen.
#include "MovraSim.h" // first: its headers use a word that Qt defines as a macro

#include "Movra.h"
#include "Scope.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Rig {
    movrasim::MovraSim sim;
    std::unique_ptr<Movra> controller;
    std::unique_ptr<Scope> scope;
    Scope::Capture capture;

    explicit Rig(int records) {
        const auto ports = sim.start("full36");
        controller = std::make_unique<Movra>("127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " +
                                             std::to_string(ports.data));
        scope = std::make_unique<Scope>(ViewContext::of(controller.get()), "");
        const DataRecord r = controller->record("QR");
        for (int i = 0; i < records; ++i) {
            DataRecord c = r;
            c[0] = uint8_t(i);
            c[1] = uint8_t(i >> 8);
            capture.records.push_back(c);
        }
        capture.period = 0.9765625;
    }
    ~Rig() { scope.reset(); }
};

// The time newDataSlot spends here sets the SCAN refresh (ten times it plus 100 ms).
void BuildTraces(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    for (auto _ : state)
        rig.scope->buildTraces(rig.capture, 0);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BuildTraces)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void CsvLines(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    const std::vector<std::string> names = rig.controller->sources();
    for (auto _ : state)
        for (const DataRecord& r : rig.capture.records)
            benchmark::DoNotOptimize(Scope::csvLine(rig.controller.get(), r, 0.5, names));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CsvLines)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
