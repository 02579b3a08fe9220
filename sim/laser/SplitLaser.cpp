// A laser source that reads some values and sets others: the current is read back only, the power
// is commanded only, the frequency both. Emission switches on and off.
#include "platform/RO60Package.h"

#include <cstring>

namespace {
bool g_emitting = false;
double g_power = 0;
int g_frequency = 20000;
} // namespace

extern "C" {

RO60_EXPORT void GetLaserModel(char* buffer, int size) {
    if (buffer && size > 0) {
        std::strncpy(buffer, "Split Readout Laser", size_t(size) - 1);
        buffer[size - 1] = 0;
    }
}
RO60_EXPORT double GetLaserCurrent(void) {
    return g_emitting ? 1.5 : 0;
}
RO60_EXPORT void SetLaserPower(double percent) {
    g_power = percent;
}
RO60_EXPORT void SetLaserFrequency(int hertz) {
    g_frequency = hertz;
}
RO60_EXPORT int GetLaserFrequency(void) {
    return g_frequency;
}
RO60_EXPORT void LaserEmissionOn(void) {
    g_emitting = true;
}
RO60_EXPORT void LaserEmissionOff(void) {
    g_emitting = false;
}

} // extern "C"
