// Conversion of the GenICam pixel formats a camera may deliver into camera memory.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace camera {
// Converts one frame of a GenICam pixel format (by its name) into camera memory of 8 bits (grey)
// or 24 bits (blue, green, red) per pixel. Answers the depth written, or 0 for a format that is
// not converted. Bayer formats are turned into colour; Mono10/12/16 are scaled to 8 bits.
int ConvertFrame(const QString& pixelFormat, const uint8_t* src, size_t srcSize, int width, int height,
                 uint8_t* dst, int dstPitch);
// The depth ConvertFrame gives for a pixel format, 0 for one it does not convert.
int ConvertedBits(const QString& pixelFormat);
} // namespace camera
