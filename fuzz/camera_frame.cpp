// The camera frame converter: any frame of any size, in any pixel format name, is converted within
// the frame it was given and the rows of camera memory it was given, or refused (0). The input is
// a format number, the width, the height, the row padding of the camera memory, then the frame.
#include "FuzzCheck.h"
#include "platform/AravisCamera.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    static const char* const formats[] = {"Mono8",      "Mono10",   "Mono12",     "Mono16",   "RGB8",
                                          "RGB8Packed", "BGR8",     "BGR8Packed", "BayerRG8", "BayerGR8",
                                          "BayerGB8",   "BayerBG8", "YUV422_8",   "",         "mono8"};
    const QString format = QString::fromLatin1(formats[data[0] % std::size(formats)]);
    const int width = int(int8_t(data[1])); // negative and zero sizes too
    const int height = int(int8_t(data[2]));
    const int padding = data[3] % 8;
    // The frame in a block of its own size, so that a read past it is seen.
    const size_t frameSize = size - 4;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frameSize ? frameSize : 1]);
    std::memcpy(frame.get(), data + 4, frameSize);

    const int bits = camera::ConvertedBits(format);
    FUZZ_CHECK(bits == 0 || bits == 8 || bits == 24);
    const int pitch = std::max(0, width) * (bits ? bits / 8 : 1) + padding;
    const size_t memorySize = size_t(pitch) * size_t(std::max(0, height));
    std::vector<uint8_t> memory(memorySize ? memorySize : 1, 0xA5);
    const int written =
        camera::ConvertFrame(format, frame.get(), frameSize, width, height, memory.data(), pitch);
    FUZZ_CHECK(written == 0 || written == bits);
    if (written == 0) {
        for (uint8_t b : memory)
            FUZZ_CHECK(b == 0xA5);
        return 0;
    }
    FUZZ_CHECK(width > 0 && height > 0);
    // The row padding stays as it was.
    for (int y = 0; y < height; ++y)
        for (int x = width * bits / 8; x < pitch; ++x)
            FUZZ_CHECK(memory[size_t(y) * size_t(pitch) + size_t(x)] == 0xA5);
    if (format == QLatin1String("Mono8"))
        for (int y = 0; y < height; ++y)
            FUZZ_CHECK(std::memcmp(&memory[size_t(y) * size_t(pitch)],
                                   frame.get() + size_t(y) * size_t(width), size_t(width)) == 0);
    return 0;
}
