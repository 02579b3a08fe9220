// Run with QT_QPA_PLATFORM=offscreen.
#include "tool/shell/highlight.h"
#include "tool/shell/terminal/LookupProvider.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

QString program(int lines) {
    QString text;
    for (int i = 0; i < lines; ++i)
        text += QString("#L%1;SH;KPA=10;JP #L%1;MG \"_TPA\";@IN[1];'note %1;NOTE=%1").arg(i % 1000) + "\n";
    return text;
}

void HighlightProgram(benchmark::State& state) {
    const QString text = program(int(state.range(0)));
    QTextEdit edit;
    highlight highlighter(&edit);
    for (auto _ : state) {
        // Every generated line ends in a newline, so 200 lines load as 201 text blocks, the last
        // one empty.
        edit.setPlainText(text);
        benchmark::DoNotOptimize(edit.document()->blockCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(HighlightProgram)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void CompleteCommands(benchmark::State& state) {
    QTemporaryDir folder;
    QByteArray index;
    for (int i = 0; i < 2000; ++i)
        index += "C" + QByteArray::number(i) + "\tC" + QByteArray::number(i) + "\tdescription\t0\t0\n";
    QFile file(folder.filePath("commall.html"));
    file.open(QIODevice::WriteOnly);
    // The two digits and 48 blanks make 50 bytes, so the first index row starts at offset 50.
    file.write("50" + QByteArray(48, ' ') + index);
    file.close();
    // A default-constructed QSettings takes its location from the names and format that main sets
    // before the benchmarks run.
    QSettings().setValue("Terminal/CommandDictionaryDir", folder.path());
    LookupProvider provider;
    for (auto _ : state) {
        provider.rebuildDictionary("ZRC-4040");
        // Of the 2000 names, 111 begin with this text: C19, C190 to C199 and C1900 to C1999.
        provider.lookupUnknown("C19");
    }
}
BENCHMARK(CompleteCommands)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before HighlightProgram can create its QTextEdit.
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Movra");
    QCoreApplication::setApplicationName("MovraToolsBench");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
