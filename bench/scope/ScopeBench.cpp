// Run with QT_QPA_PLATFORM=offscreen. Prints, after the runs, the ratios the Scope is judged by:
// the per-point cost of building traces at 10,000 against 1,000 points, and reading a data file
// against a plain pass that only splits the same file's lines at commas.
#include "sim/MovraSim.h"

#include "commlib/Movra.h"
#include "tool/views/Scope.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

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
            // the positions move, so that the traces are no flat lines
            c[8] = uint8_t(i * 7);
            capture.records.push_back(c);
        }
        capture.period = 0.9765625;
    }
    ~Rig() { scope.reset(); }
};

// Seconds per item of each run's fastest pass, by name, for the ratios printed at the end. The
// fastest pass, not the mean: on a virtual machine, memory that a process touches for the first
// time can cost as much again as the work (100,000 lines fill 30 MB of columns), and a large file
// is read only a few times in a run.
std::map<std::string, double> perItem;

template <typename F> void timed(benchmark::State& state, const std::string& name, int64_t items, F body) {
    double fastest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (fastest == 0 || seconds < fastest)
            fastest = seconds;
    }
    state.SetItemsProcessed(state.iterations() * items);
    perItem[name + "/" + std::to_string(items)] = fastest / double(items);
}

// The time newDataSlot spends here sets the SCAN refresh (ten times it plus 100 ms).
void BuildTraces(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    timed(state, "BuildTraces", state.range(0), [&] { rig.scope->buildTraces(rig.capture, 0); });
}
BENCHMARK(BuildTraces)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void CsvLines(benchmark::State& state) {
    Rig rig(int(state.range(0)));
    const std::vector<std::string> names = rig.controller->sources();
    for (auto _ : state)
        for (const DataRecord& r : rig.capture.records)
            benchmark::DoNotOptimize(Scope::csvLine(rig.controller.get(), r, 0.5, names));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CsvLines)->Arg(1000)->Unit(benchmark::kMillisecond);

// A data file of the given number of lines as the Scope writes it for the simulator's sources.
QString dataFile(QTemporaryDir& folder, Rig& rig, int lines) {
    const QString path = folder.filePath(QString("f%1.Scope.csv").arg(lines));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Text);
    QTextStream out(&file);
    const std::vector<std::string> names = rig.controller->sources();
    out << Scope::csvHeader(rig.controller.get()) << "\n";
    for (int l = 0; l < lines; ++l)
        out << Scope::csvLine(rig.controller.get(), rig.capture.records[size_t(l)], l * 0.9765625, names)
            << "\n";
    return path;
}

// Reading a file online (into overlay records) or offline (into columns), and the plain pass over
// the same file that the reading is measured against.
void ReadFile(benchmark::State& state, bool online) {
    const int lines = int(state.range(0));
    Rig rig(lines);
    QTemporaryDir folder;
    const QString path = dataFile(folder, rig, lines);
    Scope scope(ViewContext::of(online ? rig.controller.get() : nullptr), "");
    timed(state, online ? "ReadFileOnline" : "ReadFileOffline", lines, [&] { scope.readFile(path); });
}
void ReadFileOnline(benchmark::State& state) {
    ReadFile(state, true);
}
void ReadFileOffline(benchmark::State& state) {
    ReadFile(state, false);
}
// At least a few passes of the largest file.
BENCHMARK(ReadFileOnline)->Arg(10000)->Arg(100000)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFileOffline)->Arg(10000)->Arg(100000)->MinTime(3)->Unit(benchmark::kMillisecond);

void SplitFile(benchmark::State& state) {
    const int lines = int(state.range(0));
    Rig rig(lines);
    QTemporaryDir folder;
    const QString path = dataFile(folder, rig, lines);
    timed(state, "SplitFile", lines, [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        QTextStream in(&file);
        qsizetype fields = 0;
        QString line;
        while (in.readLineInto(&line))
            fields += line.split(',').size();
        benchmark::DoNotOptimize(fields);
    });
}
BENCHMARK(SplitFile)->Arg(10000)->Arg(100000)->MinTime(3)->Unit(benchmark::kMillisecond);

void printRatio(const char* what, const std::string& a, const std::string& b) {
    if (perItem.count(a) && perItem.count(b))
        std::printf("%-58s %.2f\n", what, perItem[a] / perItem[b]);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nratios (goal in brackets)\n");
    printRatio("traces: per-point cost 10,000 / 1,000 points [<= 1.2]", "BuildTraces/10000",
               "BuildTraces/1000");
    printRatio("traces: per-point cost 100,000 / 10,000 points", "BuildTraces/100000", "BuildTraces/10000");
    for (const char* kind : {"ReadFileOnline", "ReadFileOffline"}) {
        for (const char* lines : {"10000", "100000"}) {
            const std::string what =
                std::string(kind) + ": speed / plain comma split, " + lines + " lines [>= 0.33]";
            printRatio(what.c_str(), std::string("SplitFile/") + lines, std::string(kind) + "/" + lines);
        }
        const std::string growth = std::string(kind) + ": per-line cost 100,000 / 10,000 lines [~1]";
        printRatio(growth.c_str(), std::string(kind) + "/100000", std::string(kind) + "/10000");
    }
    benchmark::Shutdown();
    return 0;
}
