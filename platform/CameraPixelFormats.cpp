// Conversion of GenICam pixel formats into camera memory.
#include "CameraPixelFormats.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Pixel formats

namespace camera {
namespace {
// None stands for a name the table below lacks. The 10, 12 and 16 bit greys stay apart because
// each needs its own shift, though all take two bytes a pixel.
enum class Kind { None, Mono8, Mono10, Mono12, Mono16, Rgb8, Bgr8, BayerRG, BayerGR, BayerGB, BayerBG };

// Names are compared whole and case counts, so "mono8" gives None. RGB8 and BGR8 each go by two
// names that lead to one kind.
Kind kindOf(const QString& f) {
    static const struct {
        const char* name;
        Kind kind;
    } table[] = {{"Mono8", Kind::Mono8},      {"Mono10", Kind::Mono10},    {"Mono12", Kind::Mono12},
                 {"Mono16", Kind::Mono16},    {"RGB8", Kind::Rgb8},        {"RGB8Packed", Kind::Rgb8},
                 {"BGR8", Kind::Bgr8},        {"BGR8Packed", Kind::Bgr8},  {"BayerRG8", Kind::BayerRG},
                 {"BayerGR8", Kind::BayerGR}, {"BayerGB8", Kind::BayerGB}, {"BayerBG8", Kind::BayerBG}};
    for (const auto& t : table)
        if (f == QLatin1String(t.name))
            return t.kind;
    return Kind::None;
}

int sourceBytes(Kind k) {
    switch (k) {
    case Kind::Mono10:
    case Kind::Mono12:
    case Kind::Mono16:
        return 2;
    case Kind::Rgb8:
    case Kind::Bgr8:
        return 3;
    case Kind::None:
        return 0;
    case Kind::Mono8:
    case Kind::BayerRG:
    case Kind::BayerGR:
    case Kind::BayerGB:
    case Kind::BayerBG:
        return 1;
    }
    return 0;
}

// A 2 x 2 Bayer cell: the colour at each of its places (0 red, 1 green, 2 blue), in reading order.
void bayerCell(Kind k, int cell[4]) {
    // For GR the cell reads green, red over blue, green, hence {1, 0, 2, 1}. Green fills two
    // places in each table, which the halving in ConvertFrame relies on.
    static const int rg[4] = {0, 1, 1, 2}, gr[4] = {1, 0, 2, 1}, gb[4] = {1, 2, 0, 1}, bg[4] = {2, 1, 1, 0};
    const int* c = k == Kind::BayerRG ? rg : k == Kind::BayerGR ? gr : k == Kind::BayerGB ? gb : bg;
    std::copy(c, c + 4, cell);
}
} // namespace

int ConvertedBits(const QString& pixelFormat) {
    const Kind k = kindOf(pixelFormat);
    if (k == Kind::None)
        return 0;
    return k == Kind::Mono8 || k == Kind::Mono10 || k == Kind::Mono12 || k == Kind::Mono16 ? 8 : 24;
}

int ConvertFrame(const QString& pixelFormat, const uint8_t* src, size_t srcSize, int width, int height,
                 uint8_t* dst, int dstPitch) {
    const Kind k = kindOf(pixelFormat);
    const int bits = ConvertedBits(pixelFormat);
    // The product is formed in size_t, as int could overflow on a large frame. A Mono12 frame of
    // 640 x 480 needs 614400 bytes; one byte less is refused before dst is touched. The size of
    // dst is not known here: the caller provides height rows, dstPitch bytes apart.
    if (!bits || !src || !dst || width <= 0 || height <= 0 ||
        srcSize < size_t(width) * size_t(height) * size_t(sourceBytes(k)))
        return 0;
    const size_t srcPitch = size_t(width) * size_t(sourceBytes(k));
    switch (k) {
    case Kind::Mono8:
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, size_t(width));
        break;
    case Kind::Mono10:
    case Kind::Mono12:
    case Kind::Mono16: {
        // The shift drops the low bits: the largest Mono10 value, 1023, becomes 255, and so does
        // 4095 in Mono12.
        const int shift = k == Kind::Mono10 ? 2 : k == Kind::Mono12 ? 4 : 8;
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = src + size_t(y) * srcPitch;
            uint8_t* d = dst + size_t(y) * dstPitch;
            for (int x = 0; x < width; ++x) {
                const unsigned v = unsigned(s[2 * x]) | unsigned(s[2 * x + 1]) << 8; // little-endian
                // A Mono10 word with bits set above its ten, say 1024, shifts to 256; the cap
                // makes it 255 where the cast alone would wrap to 0.
                d[x] = uint8_t(std::min(255u, v >> shift));
            }
        }
        break;
    }
    case Kind::Bgr8:
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, srcPitch);
        break;
    case Kind::Rgb8:
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = src + size_t(y) * srcPitch;
            uint8_t* d = dst + size_t(y) * dstPitch;
            for (int x = 0; x < width; ++x) {
                d[3 * x] = s[3 * x + 2];
                d[3 * x + 1] = s[3 * x + 1];
                d[3 * x + 2] = s[3 * x];
            }
        }
        break;
    case Kind::None:
        // ConvertedBits is 0 for it: refused above.
        return 0;
    case Kind::BayerRG:
    case Kind::BayerGR:
    case Kind::BayerGB:
    case Kind::BayerBG: {
        // Each pixel takes the red, the mean green and the blue of its 2 x 2 cell.
        int cell[4];
        bayerCell(k, cell);
        // A cell spans two rows and two columns; a smaller frame would make the positions below
        // negative.
        if (width < 2 || height < 2)
            return 0;
        for (int y = 0; y < height; ++y) {
            const int cy = std::min(y & ~1, height - 2);
            const uint8_t* r0 = src + size_t(cy) * srcPitch;
            const uint8_t* r1 = r0 + srcPitch;
            uint8_t* d = dst + size_t(y) * dstPitch;
            for (int x = 0; x < width; ++x) {
                const int cx = std::min(x & ~1, width - 2);
                const uint8_t v[4] = {r0[cx], r0[cx + 1], r1[cx], r1[cx + 1]};
                int rgb[3] = {0, 0, 0};
                // Sums by colour: with RG and the bytes 200, 100, 120, 50 this gives red 200,
                // green 220, blue 50, and the pixel is written as 50, 110, 200. An int holds the
                // two greens, which can reach 510.
                for (int i = 0; i < 4; ++i)
                    rgb[cell[i]] += v[i];
                d[3 * x] = uint8_t(rgb[2]);
                d[3 * x + 1] = uint8_t(rgb[1] / 2);
                d[3 * x + 2] = uint8_t(rgb[0]);
            }
        }
        break;
    }
    }
    return bits;
}
} // namespace camera
