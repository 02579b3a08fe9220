// A minimal laser source: a model name and emission on and off, nothing else.
#include "platform/RO60Package.h"

#include <cstring>

namespace {
bool g_emitting = false;
}

extern "C" {

RO60_EXPORT void GetLaserModel(char* buffer, int size) {
    if (buffer && size > 0) {
        std::strncpy(buffer, "Mini Gated Laser", size_t(size) - 1);
        buffer[size - 1] = 0;
    }
}
RO60_EXPORT void LaserEmissionOn(void) {
    g_emitting = true;
}
RO60_EXPORT void LaserEmissionOff(void) {
    g_emitting = false;
}

} // extern "C"
