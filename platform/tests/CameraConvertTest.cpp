/*
 * Feeds hand-built camera frames to camera::ConvertFrame and compares the written pixels with the
 * colours the frame was made from. One table drives the test: a row holds a format name, the raw
 * bytes and the depth wanted, which ConvertedBits must give and ConvertFrame must return. A result
 * of 0 means refusal, checked for a frame one byte short and for two format names.
 */
#include "platform/AravisCamera.h"

#include <gtest/gtest.h>
#include <vector>

// Every pixel format the GenICam camera converts, from a 4 x 2 frame of one colour (red 200, green
// 100, blue 50; grey 120) into blue-green-red or grey memory with a padded pitch.
TEST(CameraConvert, EachPixelFormatGivesItsColoursAndDepth) {
    const int r = 200, g = 100, b = 50, grey = 120;
    auto bayer = [&](std::initializer_list<int> cell) {
        // The 2 x 2 cell's colours in reading order (0 red, 1 green, 2 blue), repeated.
        const std::vector<int> c(cell);
        std::vector<uint8_t> v;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // Row parity picks the cell's row and column parity its column: at x 3, y 1 the
                // index is 1 * 2 + 1 = 3, which is blue (50) in BayerRG8.
                const int k = c[size_t((y % 2) * 2 + x % 2)];
                v.push_back(uint8_t(k == 0 ? r : k == 1 ? g : b));
            }
        return v;
    };
    auto repeat = [](std::initializer_list<uint8_t> pixel) {
        std::vector<uint8_t> v;
        for (int i = 0; i < 8; ++i)
            v.insert(v.end(), pixel);
        return v;
    };
    // Grey moved up to 10, 12 and 16 bits; the rows below store it low byte first: 120 << 2 is
    // 480, the bytes E0 01, and must come back as 120.
    const uint16_t m10 = grey << 2, m12 = grey << 4, m16 = grey << 8;
    struct Case {
        const char* format;
        std::vector<uint8_t> frame;
        int bits;
    } cases[] = {
        {"Mono8", repeat({grey}), 8},
        {"Mono10", repeat({uint8_t(m10), uint8_t(m10 >> 8)}), 8},
        {"Mono12", repeat({uint8_t(m12), uint8_t(m12 >> 8)}), 8},
        {"Mono16", repeat({uint8_t(m16), uint8_t(m16 >> 8)}), 8},
        {"RGB8", repeat({r, g, b}), 24},
        {"BGR8", repeat({b, g, r}), 24},
        {"BayerRG8", bayer({0, 1, 1, 2}), 24},
        {"BayerGR8", bayer({1, 0, 2, 1}), 24},
        {"BayerGB8", bayer({1, 2, 0, 1}), 24},
        {"BayerBG8", bayer({2, 1, 1, 0}), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(camera::ConvertedBits(c.format), c.bits);
        const int pitch = 16;
        // Four pixels take 4 or 12 of a row's 16 bytes. The filler 0xEE (238) is none of the
        // wanted values, so a pixel left unwritten fails.
        std::vector<uint8_t> out(size_t(pitch) * 2, 0xEE);
        ASSERT_EQ(camera::ConvertFrame(c.format, c.frame.data(), c.frame.size(), 4, 2, out.data(), pitch),
                  c.bits);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t* p = out.data() + y * pitch + x * (c.bits / 8);
                if (c.bits == 8)
                    EXPECT_EQ(p[0], grey) << x << "," << y;
                else
                    EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({b, g, r}))
                        << x << "," << y;
            }
        // A frame shorter than its size says is refused.
        EXPECT_EQ(camera::ConvertFrame(c.format, c.frame.data(), c.frame.size() - 1, 4, 2, out.data(), pitch),
                  0);
    }
    EXPECT_EQ(camera::ConvertedBits("Mono12Packed"), 0);
    EXPECT_EQ(camera::ConvertedBits("YUV422_8"), 0);
}
