// Chaining a large drawing into contours, and building the outlines of a label's characters in a
// TrueType and a stroke font beside FreeType's own glyph loading of the same characters.
// Printed last: the per-object cost of chaining and outlining 50,000 objects over that of 5,000
// (linear growth gives 1; the goal is at most 1.2). The two sizes run in turn, eight short runs
// each, and the fastest run of each size counts, so that a slow spell of the machine (or of its
// memory, shared with other machines) falls on both.
#include "marking/engine/CAD.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/Settings.h"

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>

namespace {

// n objects: closed shapes of three lines, an arc and a line taken reversed, in shuffled order.
void FillDrawing(TCADOnPaintBox& d, int n) {
    std::vector<std::unique_ptr<TCADLine>> objs;
    const int shapes = n / 5;
    for (int k = 0; k < shapes; ++k) {
        const double x = (k % 300) * 3.0, y = (k / 300) * 3.0;
        objs.emplace_back(new TCADLine(nullptr, {x, y}, {x + 1, y}));
        objs.emplace_back(new TCADLine(nullptr, {x + 1, y}, {x + 1, y + 1}));
        objs.emplace_back(new TCADArc(nullptr, TCoord{x + 1, y + 1}, TCoord{x, y + 1}, M_PI / 2));
        objs.emplace_back(new TCADLine(nullptr, {x, y + 1}, {x, y + 0.5}));
        objs.emplace_back(new TCADLine(nullptr, {x, y}, {x, y + 0.5}));
    }
    std::mt19937 rng(12345);
    std::shuffle(objs.begin(), objs.end(), rng);
    d.CADObjectList.Reserve(int(objs.size()));
    for (auto& o : objs) {
        o->Owner = &d;
        d.CADObjectList.Add(o.release());
    }
}

// Seconds per object of chaining and outlining, by drawing size: the fastest run.
std::map<int, double> g_perObject;

void BM_ChainDrawing(benchmark::State& state) {
    ContourResolution = 6 * M_PI / 180;
    const int n = int(state.range(0));
    TCADOnPaintBox d;
    FillDrawing(d, n);
    size_t contours = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        double w = 0;
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<TContourList> out(d.GetOutLine(w));
        spent += std::chrono::steady_clock::now() - t0;
        contours = size_t(out->Count());
        benchmark::DoNotOptimize(out.get());
    }
    state.counters["contours"] = double(contours);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    const double perObject = std::chrono::duration<double>(spent).count() / (double(state.iterations()) * n);
    if (!g_perObject.count(n) || perObject < g_perObject[n])
        g_perObject[n] = perObject;
}
void ChainSizes(benchmark::internal::Benchmark* b) {
    for (int round = 0; round < 8; ++round)
        b->Arg(5000)->Arg(50000);
}
BENCHMARK(BM_ChainDrawing)->Apply(ChainSizes)->MinTime(0.2)->Unit(benchmark::kMillisecond);

const char Label[] = "Orvendal 0123456789 ABCDEFGHIJKLMNOPQRST"; // 40 characters

void BuildLabel(benchmark::State& state, const QString& font) {
    ContourResolution = 6 * M_PI / 180;
    static_assert(sizeof(Label) == 41);
    size_t vertices = 0;
    for (auto _ : state) {
        vertices = 0;
        for (const char* p = Label; *p; ++p) {
            double o = 0, b = 0, c = 0;
            std::unique_ptr<TContourList> l(BuildCharOutline(font, 0, ushort(*p), o, b, c));
            for (int i = 0; i < l->Count(); ++i)
                vertices += size_t(l->GetContour(i)->Count());
        }
    }
    state.counters["vertices"] = double(vertices);
    state.SetItemsProcessed(int64_t(state.iterations()) * 40);
}

void BM_LabelOutlinesTrueType(benchmark::State& state) {
    BuildLabel(state, QStringLiteral("DejaVu Sans"));
}
void BM_LabelOutlinesStroke(benchmark::State& state) {
    BuildLabel(state, QStringLiteral("ROMANS"));
}
BENCHMARK(BM_LabelOutlinesTrueType);
BENCHMARK(BM_LabelOutlinesStroke);

// FreeType alone: the same 40 glyphs loaded unscaled from the same face file.
void BM_FreeTypeGlyphLoading(benchmark::State& state) {
    FcInit();
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult r;
    FcPattern* m = FcFontMatch(nullptr, pat, &r);
    FcChar8* file = nullptr;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (!m || FcPatternGetString(m, FC_FILE, 0, &file) != FcResultMatch || FT_Init_FreeType(&lib) != 0 ||
        FT_New_Face(lib, reinterpret_cast<const char*>(file), 0, &face) != 0) {
        state.SkipWithError("DejaVu Sans not found");
        return;
    }
    for (auto _ : state) {
        for (const char* p = Label; *p; ++p) {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, FT_ULong(*p)), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP);
            benchmark::DoNotOptimize(face->glyph->outline.n_points);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 40);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    FcPatternDestroy(m);
    FcPatternDestroy(pat);
}
BENCHMARK(BM_FreeTypeGlyphLoading);

} // namespace

int main(int argc, char** argv) {
    // Every run frees its contours and tables. By default the allocator then hands the top of its
    // heap back to the system, by a rule that comes out differently from one process to the next,
    // and the next run faults those pages in again, which costs as much as the chaining on this
    // virtual machine; a long-running program keeps such memory. The allocator keeps it here, so
    // that the ratio measures the chaining.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_perObject.count(5000) && g_perObject.count(50000))
        std::printf(
            "chaining and outlining per object: 5000 objects %.0f ns, 50000 objects %.0f ns, ratio %.2f "
            "(goal <= 1.2)\n",
            g_perObject[5000] * 1e9, g_perObject[50000] * 1e9, g_perObject[50000] / g_perObject[5000]);
    return 0;
}
