// Writes a frame of camera memory as a JPEG file with libjpeg-turbo.
#pragma once

#include <QString>
#include <cstdint>

// bytesPerPixel: 1 grey, 3 blue-green-red, 4 blue-green-red-unused. Saved atomically: a failed
// write leaves the old file, if any, and no half file under the name.
// False on failure, with the reason, naming the file, in *error when given.
bool WriteJpegFrame(const QString& path, const uint8_t* data, int width, int height, int pitch,
                    int bytesPerPixel, int quality = 90, QString* error = nullptr);
