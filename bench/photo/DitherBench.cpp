// Dithering of a 4000 x 3000 grey picture: our error diffusion next to ImageMagick's
// Floyd-Steinberg dither of the same picture to two grey levels.
#include "marking/engine/U_Dither.h"

#include <QImage>
#include <benchmark/benchmark.h>
#ifdef HAVE_MAGICKPP
#include <Magick++.h>
#endif

namespace {
constexpr int W = 4000, H = 3000;

// Built on the first call and shared, so both dithers work on identical pixels. Each benchmark
// calls it ahead of its loop, which keeps the building out of the timing.
const QImage& picture() {
    static QImage img = [] {
        QImage i(W, H, QImage::Format_RGB888);
        for (int y = 0; y < H; ++y) {
            uchar* line = i.scanLine(y);
            for (int x = 0; x < W; ++x) {
                // A ramp across the width plus a step of 2 per row that restarts every 64 rows,
                // wrapped to a byte: x = 2000, y = 70 gives 127 + 12 = 139, and x = 3999, y = 63
                // gives 254 + 126 = 380, stored as 124.
                const uchar g = static_cast<uchar>((x * 255 / W + (y % 64) * 2) & 0xFF);
                line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = g;
            }
        }
        return i;
    }();
    return img;
}

void BM_TDithering(benchmark::State& state) {
    TDithering d;
    d.SourceImg = &picture();
    d.DitherWidth = W;
    d.DitherHeight = H;
    d.Gamma = 1.5;
    for (auto _ : state) {
        d.Execute();
        benchmark::DoNotOptimize(d.DitherImg.constBits());
    }
    // The count is for one picture; the flag multiplies it by the iterations before dividing by
    // the time.
    state.counters["pixels/s"] =
        benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TDithering)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef HAVE_MAGICKPP
void BM_ImageMagickFloydSteinberg(benchmark::State& state) {
    Magick::InitializeMagick(nullptr);
    const QImage& src = picture();
    // Magick reads tightly packed rows, while QImage pads each to a multiple of 4 bytes. They
    // agree here because 3 * 4000 = 12000 needs no padding; a width of 4001 would shear the
    // picture.
    Magick::Image base(W, H, "RGB", Magick::CharPixel, src.constBits());
    for (auto _ : state) {
        // quantize() changes the image in place, so each pass starts from a fresh copy of the grey
        // original.
        Magick::Image img(base);
        img.quantizeColorSpace(Magick::GRAYColorspace);
        img.quantizeColors(2);
        img.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
        img.quantizeDither(true);
        img.quantize();
        benchmark::DoNotOptimize(img.columns());
    }
    state.counters["pixels/s"] =
        benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImageMagickFloydSteinberg)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
} // namespace

BENCHMARK_MAIN();
