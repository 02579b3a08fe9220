// The settings values of the operator program that the marking engine reads, one process-wide
// variable each, holding the settings dialog's defaults until the application loads the registry.
// The application loads and saves them (Motion/..., Positioning/..., Marking/..., Hardware/...,
// LaserSource/..., Colors/...); there is no other copy.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

class TLaser;

// A Windows colour value: 0x00BBGGRR.
using TColor = uint32_t;
QColor TColorToQColor(TColor c);

namespace Settings {

// Motion
extern int XY_CountsPerMM;
extern int Z_CountsPerMM;
extern int A_CountsPerDeg;
extern bool X_Reversed, Y_Reversed, Z_Reversed, A_Reversed;
extern double X_Speed, Y_Speed, Z_Speed, A_Speed;
extern double X_Accel, Y_Accel, Z_Accel, A_Accel;
extern double X_Decel, Y_Decel, Z_Decel, A_Decel;
extern double X_RefPos, Y_RefPos, Z_RefPos, A_RefPos;
extern double X_MinPos, Y_MinPos, Z_MinPos;
extern double X_MaxPos, Y_MaxPos, Z_MaxPos;

// Positioning
extern double StartUp_X, StartUp_Y, StartUp_Z, StartUp_A;
// Positioning/BeforeAndAfterMarking_Z, read into two values: the lift after marking and the
// lowering before it.
extern double AfterMarking_Z;
extern double BeforeMarking_Z;

// Marking
extern double MarkingSpeed;     // mm/s
extern double CornerSpeed;      // mm/s
extern double LinearAccel;      // mm/s^2
extern double LinearDecel;      // mm/s^2
extern double RadialAccel;      // mm/s^2
extern double PulseDistance;    // um
extern double PhotoSpeed;       // mm/s
extern double MinSegmentLength; // um
extern double PhotoResolution;  // um per dot row
extern int MaxReprate;          // Hz

// Hardware
extern bool UseZaxis;
extern bool UseAaxis; // always false: no load sets it
extern bool InvertLimits, InvertHoming, InvertTrigger, InvertGate, InvertShutter, InvertSystem;
extern double EnableOnDelay, EnableOffDelay, SystemOnDelay; // s
extern int X_Current, Y_Current, Z_Current, A_Current;      // index into 0.5 A, 1.0 A, 2.0 A, 3.0 A
// Folder searched for laser-source packages after the working folder.
extern QString LaserPackageFolder;

// LaserSource
extern QString LaserName;
extern int LaserFrequency;  // Hz
extern double LaserCurrent; // A
extern double LaserPower;   // %
extern int TimedPulseWidth; // ms

// Colors (pen colours of the marking objects on the preview)
extern TColor ColorOutline;
extern TColor ColorSelected;
extern TColor ColorProcessed;
extern TColor ColorSelectedProcessed;

// Puts every value back to its default (tests). The defaults, the stored names and the ranges are
// declared once, in EngineSettings (SettingsTable.h).
void ResetToDefaults();

// Why the speeds and accelerations that outline streams (outlines) or photo rows (photos) send
// cannot go to the controller: one that is not a number or comes to less than one count per
// second. The text names the setting; empty when all of them can be sent.
QString StreamSettingsProblem(bool outlines, bool photos);

} // namespace Settings

// Engine variables of the contour and arc linearisation and of vector streaming.
extern double ContourResolution; // radians (Marking/ContourResolution is whole degrees)
extern int ContourBuffering;     // segments queued before the vector motion starts

// Copies the settings values into the fields of the laser object and sends them (SetMotionParams).
void ApplyMotionSettings(TLaser& laser);
