// A simulated laser source with software control. Its state can be read back through the same
// routines the program uses, and through LaserIsEmitting and LaserState.
#include "platform/RO60Package.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <cstdio>
#include <cstring>

namespace {
// Shared by the routines below. Opening and closing touch only g_open and g_emitting, so
// frequency, current, power and the emission count survive a close and reopen.
int g_frequency = 20000;
double g_current = 0.0;
double g_power = 0.0;
bool g_open = false;
bool g_emitting = false;
int g_emissionCount = 0;
QPointer<QLabel> g_panel;

// Copies at most size - 1 characters and ends the text itself, since strncpy adds no terminator
// when the text is cut. With size 5, "Simulated" becomes "Simu".
void copyText(char* buffer, int size, const char* text) {
    if (!buffer || size <= 0)
        return;
    std::strncpy(buffer, text, size_t(size) - 1);
    buffer[size - 1] = 0;
}
} // namespace

extern "C" {

RO60_EXPORT void GetLaserModel(char* buffer, int size) {
    copyText(buffer, size, "  Simulated Fibre Laser 20W  ");
}
RO60_EXPORT void OpenLaser(void) {
    g_open = true;
}
RO60_EXPORT void CloseLaser(void) {
    g_open = false;
    // Emission is cleared with the open flag, so reopening gives state 1, not 2.
    g_emitting = false;
}
RO60_EXPORT void StartUpLaser(void) {}
RO60_EXPORT void ShutDownLaser(void) {
    g_open = false;
    g_emitting = false;
}
// 0 closed, 1 open and idle, 2 emitting.
RO60_EXPORT int LaserState(void) {
    return !g_open ? 0 : g_emitting ? 2 : 1;
}
RO60_EXPORT void SetLaserFrequency(int hertz) {
    g_frequency = hertz;
}
RO60_EXPORT int GetLaserFrequency(void) {
    return g_frequency;
}
RO60_EXPORT void SetLaserCurrent(double ampere) {
    g_current = ampere;
}
RO60_EXPORT double GetLaserCurrent(void) {
    return g_current;
}
RO60_EXPORT void SetLaserPower(double percent) {
    g_power = percent;
}
RO60_EXPORT double GetLaserPower(void) {
    return g_power;
}
RO60_EXPORT void LaserEmissionOn(void) {
    // Ignored while closed. While open, each call counts, even if emission is already on.
    if (g_open) {
        g_emitting = true;
        ++g_emissionCount;
    }
}
RO60_EXPORT void LaserEmissionOff(void) {
    g_emitting = false;
}
RO60_EXPORT int LaserIsEmitting(void) {
    return g_emitting ? 1 : 0;
}
RO60_EXPORT void LaserReport(char* buffer, int size) {
    char text[512];
    std::snprintf(text, sizeof text, "Simulated laser\r\nState: %s\r\nFrequency: %d Hz\r\nEmissions: %d",
                  !g_open      ? "closed"
                  : g_emitting ? "emitting"
                               : "ready",
                  g_frequency, g_emissionCount);
    copyText(buffer, size, text);
}
RO60_EXPORT int GetMaxPulseRate(void) {
    return 50000;
}
RO60_EXPORT void ShowPanel(int serviceMode) {
    // A QLabel needs a QApplication; with a console application or no instance at all the call
    // ends here.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The panel deletes itself when closed, which clears the QPointer, so the next call builds a
    // new one.
    if (!g_panel) {
        g_panel = new QLabel;
        g_panel->setObjectName("SimLaserPanel");
        g_panel->setAttribute(Qt::WA_DeleteOnClose);
    }
    g_panel->setWindowTitle(serviceMode ? "Simulated laser (service)" : "Simulated laser");
    // The text is a snapshot, refreshed only by another ShowPanel call.
    char report[RO60_REPORT_BUFFER_SIZE];
    LaserReport(report, sizeof report);
    g_panel->setText(QString::fromLatin1(report));
    g_panel->show();
}

} // extern "C"
