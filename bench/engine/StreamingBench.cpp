// Streams a path of 100,000 vector segments to the controller simulator at the default marking
// speeds and reports segments per second and buffer underruns.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "marking/engine/EngineServices.h"
#include "marking/engine/Laser.h"
#include "marking/engine/MovraZRC.h"
#include "marking/engine/Settings.h"

#include "platform/IniStore.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {

// timeScale: simulated seconds per wall second; the default marking speed (0.5 mm/s) over 1 um
// segments asks for 500 segments per simulated second.
void StreamPath(benchmark::State& state) {
    const int segments = int(state.range(0));
    const double timeScale = double(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        movrasim::MovraSim sim;
        auto machine = std::make_shared<movrasim::SimMachine>(movrasim::MachineOptions{timeScale, false});
        sim.addExtension(machine);
        const movrasim::SimPorts ports = sim.start("full36");
        QTemporaryDir dir;
        IniStore registry(dir.filePath("Orvendal.ini"));
        AppRegistry = &registry;
        Settings::ResetToDefaults();
        registry.writeString("Hardware", "MovraIP",
                             QString("127.0.0.1 -p1 %1 -ei 0 -mg 0 -dr 0").arg(ports.command));
        int underruns = 0;
        Hooks().ShowMarkingProblem = [&] { ++underruns; };
        {
            TLaser laser;
            ApplyMotionSettings(laser);
            laser.MoveTo(5, 5);
            laser.WaitOnMotionComplete();
            state.ResumeTiming();

            laser.StartLIXYMode();
            // A spiral-free zig-zag of 1 um steps, so every segment turns a little.
            for (int i = 1; i <= segments; ++i)
                laser.AddLIXYVertex(5 + i * 0.001, 5 + (i % 2) * 0.0005, laser.VectorHiSpeed);
            laser.FinishLIXYMode();

            state.PauseTiming();
            state.counters["segments"] = double(laser.LIXYSegmentSent);
            state.counters["segments/s"] =
                benchmark::Counter(double(laser.LIXYSegmentSent), benchmark::Counter::kIsRate);
            state.counters["underruns_shown"] = underruns;
            state.counters["underruns_controller"] = machine->underrunCount();
        }
        AppRegistry = nullptr;
        Hooks() = EngineHooks();
        sim.stop();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(StreamPath)
    ->Args({100000, 20})
    ->Args({100000, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
