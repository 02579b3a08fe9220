/*
 * Turns a picture into black and white dots in three passes: scale it into a grey-bordered working
 * image, stretch contrast and apply gamma through a table, then diffuse each pixel's rounding
 * error to its right and lower neighbours. The last pass reads the integer buffer, not the image,
 * because diffused values may leave 0 to 255.
 */
#include "U_Dither.h"

#include <QPainter>
#include <cmath>
#include <vector>

int RoundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

TDithering::TDithering() = default;

bool TDithering::SizeAllowed(double Width, double Height) {
    // Each side is tested too, since a zero side would let any length pass the product. The
    // product is formed in double, so it cannot overflow an int.
    const double w = std::max(0.0, Width), h = std::max(0.0, Height);
    return w <= MaxDots && h <= MaxDots && w * h <= MaxDots;
}

void TDithering::Execute() {
    const int W = std::max(0, DitherWidth);
    const int H = std::max(0, DitherHeight);
    if (!SizeAllowed(W, H)) {
        ScaledImg = QImage();
        DitherImg = QImage();
        return;
    }
    const int SW = W + 2; // border column left and right
    const int SH = H + 1; // border row below

    ScaledImg = QImage(SW, SH, QImage::Format_RGB888);
    ScaledImg.fill(QColor(127, 127, 127));
    if (SourceImg && !SourceImg->isNull() && W > 0 && H > 0) {
        QPainter p(&ScaledImg);
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRect(1, 0, W, H), *SourceImg);
    }

    // One signed integer per pixel; the border keeps the diffusion free of bounds tests.
    std::vector<int32_t> buf(static_cast<size_t>(SW) * SH);
    // Starting at the border's grey keeps lo <= 127 <= hi. Without a source all pixels are 127, lo
    // equals hi, and the result is black.
    int lo = 127, hi = 127;
    for (int y = 0; y < SH; ++y) {
        const uchar* line = ScaledImg.constScanLine(y);
        int32_t* row = buf.data() + static_cast<size_t>(y) * SW;
        for (int x = 0; x < SW; ++x) {
            const int v = (line[3 * x] + line[3 * x + 1] + line[3 * x + 2]) / 3;
            row[x] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }

    // Contrast stretch and gamma through a table of the 256 possible levels.
    const double s = lo < hi ? 255.0 / (hi - lo) : 1.0;
    int32_t table[256];
    for (int v = 0; v < 256; ++v) {
        // With lo 27, hi 227 and gamma 1.5, level 127 gives x = 0.5 and a table value of 90.
        const double x = (v - lo) * s / 255.0;
        table[v] = x <= 0 ? 0 : RoundEven(255.0 * std::pow(x, Gamma));
    }
    for (int y = 0; y < SH; ++y) {
        uchar* line = ScaledImg.scanLine(y);
        int32_t* row = buf.data() + static_cast<size_t>(y) * SW;
        for (int x = 0; x < SW; ++x) {
            const int32_t g = table[row[x]];
            row[x] = g;
            const uchar c = static_cast<uchar>(std::clamp(g, 0, 255));
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = c;
        }
    }

    DitherImg = QImage(W, H, QImage::Format_RGB888);
    for (int y = 0; y < H; ++y) {
        int32_t* row = buf.data() + static_cast<size_t>(y) * SW;
        int32_t* below = row + SW;
        uchar* out = DitherImg.scanLine(y);
        for (int x = 0; x < W; ++x) {
            // Column x of the result is column x + 1 of the buffer, because of the left border.
            const int32_t v = row[x + 1];
            int32_t err;
            if (v >= 128) {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 255;
                err = v - 255;
            } else {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0;
                err = v;
            }
            // The shares are 7, 3, 5 and 1 sixteenths, each truncated towards zero: an error of
            // 100 passes on 43, 18, 31 and 6, and 2 are lost.
            row[x + 2] += (7 * err) / 16;
            below[x] += (3 * err) / 16;
            below[x + 1] += (5 * err) / 16;
            below[x + 2] += err / 16;
        }
    }
}
