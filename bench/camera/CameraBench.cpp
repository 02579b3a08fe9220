// One Draw of a 1280 x 1024 Mono8 frame into the 1008 x 820 video picture, against a plain memcpy
// of the same frame: the GUI thread's whole share of showing a camera frame. The camera's newest
// frame is handed over by pointer (the GenICam device converts it on its stream thread, and its
// "start the next capture" costs nothing), so a simulated camera that captures once stands for it.
#include "marking/engine/U_uEye.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr int W = 1280, H = 1024;
double g_best[2] = {1e30, 1e30};

// Captures its frame once; later captures are left to the camera's own thread.
class StillCamera : public SimulatedCamera {
public:
    using SimulatedCamera::SimulatedCamera;
    int freezeVideo(int wait) override {
        if (m_captured)
            return camera::Success;
        m_captured = true;
        return SimulatedCamera::freezeVideo(wait);
    }

private:
    bool m_captured = false;
};

template <typename F> void timed(benchmark::State& state, int slot, F&& f) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_best[slot] = std::min(g_best[slot], s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}

void BM_DrawMono8(benchmark::State& state) {
    auto dev = std::make_unique<StillCamera>(W, H, true);
    StillCamera* cam = dev.get();
    TuEye eye(std::move(dev));
    QImage frame(W, H, QImage::Format_RGB888);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            frame.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
    cam->setFrame(frame);
    QImage picture(1008, 820, QImage::Format_RGB32);
    timed(state, 0, [&] {
        eye.Draw(picture, false);
        benchmark::DoNotOptimize(picture.constBits());
    });
}
BENCHMARK(BM_DrawMono8)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(W) * H, 7), dst(size_t(W) * H);
    timed(state, 1, [&] {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Draw of a 1280 x 1024 Mono8 frame %.0f us, memcpy of it %.0f us, ratio %.2f (goal <= 3)\n",
                g_best[0] * 1e6, g_best[1] * 1e6, g_best[0] / g_best[1]);
    return 0;
}
