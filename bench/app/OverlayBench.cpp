// One video frame's overlay (mesh, grid, cross-hair, girdle band and a label preview), and a
// template written to XML and read back.
#include "marking/app/F_Settings.h"
#include "marking/app/TaskTree.h"
#include "marking/app/TemplateXml.h"
#include "marking/app/VideoOverlay.h"
#include "marking/engine/Glyphs.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

namespace {

// The application is built on the first call and the same one is returned after that. Each
// benchmark calls this before making a QTreeWidget, since Qt widgets need a living QApplication.
// argc and argv are static because QApplication keeps referring to them for as long as it exists.
QApplication& App() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

void FillTree(QTreeWidget& tree) {
    for (int i = 0; i < 3; ++i) {
        auto* label = new TGlyphRichString(new TTaskTreeItem(&tree), nullptr, 0.8, 0, 0.05);
        label->RichString.Add("GIA 12345678", "DejaVu Sans", 0);
        label->UpDate(nullptr, 0.8, 0, 0.05);
        new TGlyphSpace(new TTaskTreeItem(&tree), 0.5);
    }
}

void BM_OverlayFrame(benchmark::State& state) {
    App();
    QTreeWidget tree;
    FillTree(tree);
    TXYTransform video;
    TOverlayInput in;
    // 504, 410 is half of 1008 x 820, which is also the size of the buffer below; change them
    // together.
    in.Geometry = VideoGeometry(100, 100, {504, 410}, false, {1008, 820});
    SetupVideoTransform(video, in.Geometry);
    in.Video = &video;
    in.GridShown = true;
    in.GridSpacing = 0.2;
    in.AxisX = in.RefX = 3;
    in.AxisY = in.RefY = 3;
    in.AxisZ = 10;
    in.Tree = &tree;
    QImage buffer(1008, 820, QImage::Format_RGB32);
    for (auto _ : state) {
        // Painting draws over what is already there, so each frame starts again from plain grey;
        // the fill is part of the measured time.
        buffer.fill(QColor(56, 56, 56));
        PaintOnOverlay(buffer, in);
        benchmark::DoNotOptimize(buffer.constBits());
    }
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMillisecond);

void BM_TemplateRoundTrip(benchmark::State& state) {
    App();
    // Both trees and the reader outlive the loop, so an iteration times only the writing and the
    // reading back.
    QTreeWidget tree, back;
    FillTree(tree);
    TTemplateReader reader;
    for (auto _ : state) {
        const QString xml = Tree2XML(&tree, "orvendal");
        benchmark::DoNotOptimize(XML2Tree(&back, xml, reader));
    }
}
BENCHMARK(BM_TemplateRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
