/*
 * Runs TDithering over small pictures and checks the black and white result in DitherImg and the
 * grey working picture in ScaledImg. A test sets the source, the target size and usually the
 * gamma, calls Execute() and then reads both pictures from the same object. SourceImg is a
 * pointer, so the picture has to stay alive until Execute() is done.
 */
#include "marking/engine/U_Dither.h"

#include <gtest/gtest.h>

namespace {
// Also records a failure for a pixel that is neither pure black nor pure white. It uses EXPECT
// because ASSERT cannot be used in a function that returns a value.
int blackDots(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            EXPECT_TRUE(c == qRgb(0, 0, 0) || c == qRgb(255, 255, 255));
            n += c == qRgb(0, 0, 0);
        }
    return n;
}

QImage uniform(int w, int h, int grey) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(grey, grey, grey));
    return img;
}
} // namespace

TEST(Dithering, TableOfPictures) {
    struct Case {
        const char* name;
        QImage picture;
        double gamma;
        int expectedBlack;
    };
    QImage oneDark = uniform(8, 8, 255);
    oneDark.setPixel(3, 4, qRgb(0, 0, 0));
    std::vector<Case> cases = {
        // min 127 (border) and max 128: every level stretches to 255, so all white.
        {"mid grey", uniform(10, 10, 128), 1.0, 0},
        {"white", uniform(10, 10, 255), 1.5, 0},
        {"one dark pixel", oneDark, 1.5, 1},
        {"black", uniform(6, 6, 0), 1.0, 36},
    };
    for (Case& c : cases) {
        TDithering d;
        d.SourceImg = &c.picture;
        d.DitherWidth = c.picture.width();
        d.DitherHeight = c.picture.height();
        d.Gamma = c.gamma;
        d.Execute();
        ASSERT_EQ(d.DitherImg.size(), c.picture.size()) << c.name;
        EXPECT_EQ(blackDots(d.DitherImg), c.expectedBlack) << c.name;
        // The working picture has one more column on each side and one more row below, so source
        // pixel (x, y) is found at (x + 1, y).
        EXPECT_EQ(d.ScaledImg.size(), QSize(c.picture.width() + 2, c.picture.height() + 1)) << c.name;
    }
}

TEST(Dithering, StretchStartsFromTheBorderGreyNotTheDarkestLevel) {
    // Levels 200..255 stay above the border's 127, so 200 does not become 0.
    QImage img = uniform(4, 1, 255);
    img.setPixel(0, 0, qRgb(200, 200, 200));
    TDithering d;
    d.SourceImg = &img;
    d.DitherWidth = 4;
    d.DitherHeight = 1;
    d.Gamma = 1.0;
    d.Execute();
    // (200 - 127) * 255 / 128 = 145.4 -> 145 in the working picture
    EXPECT_EQ(qGray(d.ScaledImg.pixel(1, 0)), 145);
    EXPECT_EQ(qGray(d.ScaledImg.pixel(2, 0)), 255);
    EXPECT_EQ(d.DitherImg.pixel(0, 0), qRgb(255, 255, 255));
}

TEST(Dithering, ErrorDiffusionFollowsTheGreyRamp) {
    // A ramp from black to white over 256 columns: half the dots black overall,
    // dark columns nearly all black and light ones nearly all white.
    QImage img(256, 32, QImage::Format_RGB888);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 256; ++x)
            img.setPixel(x, y, qRgb(x, x, x));
    TDithering d;
    d.SourceImg = &img;
    d.DitherWidth = 256;
    d.DitherHeight = 32;
    d.Gamma = 1.0;
    d.Execute();
    const int n = blackDots(d.DitherImg);
    // 4096 black dots of 8192 are expected, give or take 409.
    EXPECT_NEAR(n, 256 * 32 / 2, 256 * 32 / 20);
    auto blackIn = [&](int x0, int x1) {
        int k = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = x0; x < x1; ++x)
                k += d.DitherImg.pixel(x, y) == qRgb(0, 0, 0);
        // Share of black dots in percent, rounded down. A band of 32 columns holds 32 x 32 = 1024
        // dots.
        return k * 100 / (32 * (x1 - x0));
    };
    EXPECT_GT(blackIn(0, 32), 85);
    EXPECT_LT(blackIn(224, 256), 15);
}

TEST(Dithering, EmptySizeGivesEmptyResult) {
    QImage img = uniform(4, 4, 0);
    TDithering d;
    d.SourceImg = &img;
    d.DitherWidth = 0;
    d.DitherHeight = 100;
    d.Execute();
    // The product is 0 for a null picture as well as for one of size 0 x 100, so either counts as
    // empty.
    EXPECT_EQ(d.DitherImg.width() * d.DitherImg.height(), 0);
}
