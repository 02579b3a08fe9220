#include "Settings.h"

#include "Laser.h"

#include <cmath>
#include <numbers>

QColor TColorToQColor(TColor c) {
    return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

namespace Settings {

int XY_CountsPerMM, Z_CountsPerMM, A_CountsPerDeg;
bool X_Reversed, Y_Reversed, Z_Reversed, A_Reversed;
double X_Speed, Y_Speed, Z_Speed, A_Speed;
double X_Accel, Y_Accel, Z_Accel, A_Accel;
double X_Decel, Y_Decel, Z_Decel, A_Decel;
double X_RefPos, Y_RefPos, Z_RefPos, A_RefPos;
double X_MinPos, Y_MinPos, Z_MinPos;
double X_MaxPos, Y_MaxPos, Z_MaxPos;
double StartUp_X, StartUp_Y, StartUp_Z, StartUp_A;
double AfterMarking_Z, BeforeMarking_Z;
double MarkingSpeed, CornerSpeed, LinearAccel, LinearDecel, RadialAccel, PulseDistance, PhotoSpeed;
double MinSegmentLength, PhotoResolution;
int MaxReprate;
bool UseZaxis;
bool InvertLimits, InvertHoming, InvertTrigger, InvertGate, InvertShutter, InvertSystem;
double EnableOnDelay, EnableOffDelay, SystemOnDelay;
int X_Current, Y_Current, Z_Current, A_Current;
QString LaserPackageFolder;
QString LaserName;
int LaserFrequency;
double LaserCurrent, LaserPower;
int TimedPulseWidth;
TColor ColorOutline, ColorSelected, ColorProcessed, ColorSelectedProcessed;

void ResetToDefaults() {
    XY_CountsPerMM = 10000;
    Z_CountsPerMM = 10000;
    A_CountsPerDeg = 50000;
    X_Reversed = Y_Reversed = Z_Reversed = A_Reversed = false;
    X_Speed = Y_Speed = Z_Speed = A_Speed = 10.0;
    X_Accel = Y_Accel = Z_Accel = A_Accel = 5.0;
    X_Decel = Y_Decel = Z_Decel = A_Decel = 5.0;
    X_RefPos = Y_RefPos = Z_RefPos = A_RefPos = 0.0;
    X_MinPos = Y_MinPos = Z_MinPos = 1.0;
    X_MaxPos = Y_MaxPos = Z_MaxPos = 35.0;
    StartUp_X = 15.0;
    StartUp_Y = 12.5;
    StartUp_Z = 12.5;
    StartUp_A = 0.0;
    AfterMarking_Z = BeforeMarking_Z = StartUp_Z;
    MarkingSpeed = 0.5;
    CornerSpeed = 0.02;
    LinearAccel = 5.0;
    LinearDecel = 5.0;
    RadialAccel = 5.0;
    PulseDistance = 0.5;
    PhotoSpeed = 0.1;
    MinSegmentLength = 1.0;
    PhotoResolution = 5.0;
    MaxReprate = 1000;
    UseZaxis = true;
    InvertLimits = InvertHoming = InvertTrigger = true;
    InvertGate = InvertShutter = InvertSystem = false;
    EnableOnDelay = EnableOffDelay = SystemOnDelay = 0.0;
    X_Current = Y_Current = Z_Current = A_Current = 1;
    LaserPackageFolder = QStringLiteral("/usr/local/lib/orvendal/lasers");
    LaserName = QStringLiteral("Unkown laser model !!!");
    LaserFrequency = 1000;
    LaserCurrent = 10.0;
    LaserPower = 100.0;
    TimedPulseWidth = 50;
    ColorOutline = 65535;
    ColorSelected = 16776960;
    ColorProcessed = 4227327;
    ColorSelectedProcessed = 16744448;
    ContourResolution = 6.0 * std::numbers::pi / 180.0;
    ContourBuffering = 50;
}

QString StreamSettingsProblem(bool outlines, bool photos) {
    struct Item {
        bool used;
        const char *key, *caption;
        double value;
        const char* unit;
    };
    const Item items[] = {
        {outlines, "Marking/MarkingSpeed", "Marking Speed", MarkingSpeed, "mm/s"},
        {outlines, "Marking/CornerSpeed", "Corner Speed", CornerSpeed, "mm/s"},
        {outlines, "Marking/LinearAccel", "Linear Acceleration", LinearAccel, "mm/s²"},
        {outlines, "Marking/LinearDecel", "Linear Deceleration", LinearDecel, "mm/s²"},
        {photos, "Marking/PhotoSpeed", "Engraving Speed", PhotoSpeed, "mm/s"},
        {photos, "Motion/X_Accel", "X Acceleration", X_Accel, "mm/s²"},
        {photos, "Motion/Y_Accel", "Y Acceleration", Y_Accel, "mm/s²"},
        {photos, "Motion/X_Decel", "X Deceleration", X_Decel, "mm/s²"},
        {photos, "Motion/Y_Decel", "Y Deceleration", Y_Decel, "mm/s²"},
    };
    for (const Item& i : items) {
        const double counts = i.value * XY_CountsPerMM;
        if (!i.used || (std::isfinite(counts) && std::nearbyint(counts) >= 1))
            continue;
        QString least = QString::number(XY_CountsPerMM) + " counts/mm";
        if (XY_CountsPerMM > 0)
            least = QString::number(1.0 / XY_CountsPerMM, 'g', 15) + " " + i.unit + " at " + least;
        return QString(
                   "The setting %1 (\"%2\") is %3 %4, which the controller cannot take: it needs at least "
                   "one count per second (%5). Nothing was sent; correct it in the settings.")
            .arg(i.key, i.caption, QString::number(i.value, 'g', 15), i.unit, least);
    }
    return QString();
}

namespace {
struct Init {
    Init() { ResetToDefaults(); }
};
} // namespace

} // namespace Settings

double ContourResolution = 6.0 * std::numbers::pi / 180.0;
int ContourBuffering = 50;

// After the two engine variables so that their dynamic initialisation cannot undo the defaults.
static Settings::Init settingsInit;

void ApplyMotionSettings(TLaser& l) {
    using namespace Settings;
    l.XY_CountsPerMM = XY_CountsPerMM;
    l.X_Reversed = X_Reversed;
    l.X_Speed = X_Speed;
    l.X_Accel = X_Accel;
    l.X_Decel = X_Decel;
    l.X_RefPos = X_RefPos;
    l.X_MinPos = X_MinPos;
    l.X_MaxPos = X_MaxPos;
    l.X_Current = X_Current;
    l.Y_Reversed = Y_Reversed;
    l.Y_Speed = Y_Speed;
    l.Y_Accel = Y_Accel;
    l.Y_Decel = Y_Decel;
    l.Y_RefPos = Y_RefPos;
    l.Y_MinPos = Y_MinPos;
    l.Y_MaxPos = Y_MaxPos;
    l.Y_Current = Y_Current;
    l.Z_CountsPerMM = Z_CountsPerMM;
    l.Z_Reversed = Z_Reversed;
    l.Z_Speed = Z_Speed;
    l.Z_Accel = Z_Accel;
    l.Z_Decel = Z_Decel;
    l.Z_RefPos = Z_RefPos;
    l.Z_MinPos = Z_MinPos;
    l.Z_MaxPos = Z_MaxPos;
    l.Z_Current = Z_Current;
    l.A_CountsPerDeg = A_CountsPerDeg;
    l.A_Reversed = A_Reversed;
    l.A_Speed = A_Speed;
    l.A_Accel = A_Accel;
    l.A_Decel = A_Decel;
    l.A_RefPos = A_RefPos;
    l.A_Current = A_Current;
    l.VectorHiSpeed = MarkingSpeed;
    l.VectorPhotoSpeed = PhotoSpeed;
    l.VectorLoSpeed = CornerSpeed;
    l.VectorAccel = LinearAccel;
    l.VectorDecel = LinearDecel;
    l.PulseDistance = PulseDistance;
    l.InvertLimits = InvertLimits;
    l.InvertHoming = InvertHoming;
    l.InvertTrigger = InvertTrigger;
    l.InvertGate = InvertGate;
    l.InvertShutter = InvertShutter;
    l.InvertSystem = InvertSystem;
    l.EnableOnDelay = EnableOnDelay;
    l.EnableOffDelay = EnableOffDelay;
    l.SystemOnDelay = SystemOnDelay;
    l.SetMotionParams();
}
