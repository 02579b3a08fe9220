// Saving a large drawing grows with its size, not faster: the save of 300,000 objects against
// that of 75,000, per object. A ratio near 1 is linear; a save that grows with the square of the
// object count shows near 4.
#include "marking/engine/CAD.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace {

double g_best[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
constexpr int kSmall = 75000, kLarge = 300000;

void BM_SaveDrawing(benchmark::State& state) {
    const int objects = int(state.range(0));
    const int slot = objects == kSmall ? 0 : 1;
    QTemporaryDir dir;
    TCADOnPaintBox drawing;
    for (int i = 0; i < objects; ++i)
        new TCADLine(&drawing, {i * 0.123456789, -i * 0.987654321}, {i * 1.5 + 0.333333333, i * 2.25 - 0.1});
    const QString path = dir.filePath("large.ovl");
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QString error;
        if (!drawing.SaveToFile(path, &error))
            state.SkipWithError(error.toStdString().c_str());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_best[slot] = std::min(g_best[slot], s / objects);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * objects);
}
BENCHMARK(BM_SaveDrawing)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Drawing save per object: %d objects %.2f us, %d objects %.2f us, ratio %.2f (goal <= 1.5)\n",
                kSmall, g_best[0] * 1e6, kLarge, g_best[1] * 1e6, g_best[1] / g_best[0]);
    return 0;
}
