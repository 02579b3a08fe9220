/*
 * Holds the engine's settings variables and the table that describes them, so that resetting,
 * checking and applying the values all work on the same storage. Each table row points at its
 * variable: resetting writes a default through that pointer, and the check before streaming reads
 * the live value through it. A static object at the end of the definitions runs a reset before
 * main, so the variables start with their defaults. The values reach the laser object only when
 * ApplyMotionSettings copies them over, so a later change needs another call.
 */
#include "Settings.h"

#include "Laser.h"
#include "SettingsTable.h"

#include <cmath>

// Red sits in the lowest byte and blue in the third, the reverse of the usual RGB notation; the
// top byte is dropped. The outline default 65535 is 0x00FFFF, which gives red 255, green 255, blue
// 0: yellow.
QColor TColorToQColor(TColor c) {
    return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

namespace Settings {

// These definitions carry no initialisers: the numbers and flags start as zero and get their
// defaults from the table when settingsInit is constructed.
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
bool UseZaxis, UseAaxis;
bool InvertLimits, InvertHoming, InvertTrigger, InvertGate, InvertShutter, InvertSystem;
double EnableOnDelay, EnableOffDelay, SystemOnDelay;
int X_Current, Y_Current, Z_Current, A_Current;
QString LaserPackageFolder;
QString LaserName;
int LaserFrequency;
double LaserCurrent, LaserPower;
int TimedPulseWidth;
TColor ColorOutline, ColorSelected, ColorProcessed, ColorSelectedProcessed;

// The table is built on the first call and shared afterwards. Being local to the function, it
// exists whenever a caller asks for it, even during static initialisation.
const std::vector<Setting>& EngineSettings() {
    using S = Setting;
    constexpr Streamed outlines = Streamed::Outlines, photos = Streamed::Photos;
    // Row order matters: resets walk it from top to bottom, and the stream check names the first
    // bad row it meets. The lift row must stay below StartUp_Z, from which it takes its value.
    // Where a Float row has two numbers, the first is the default and the second the value for
    // unparsable text: MarkingSpeed resets to 0.5 but falls back to 0.2.
    static const std::vector<Setting> table = {
        S::Color("Colors", "Outline", &ColorOutline, 65535),
        S::Color("Colors", "Selected", &ColorSelected, 16776960),
        S::Color("Colors", "Processed", &ColorProcessed, 4227327),
        S::Color("Colors", "SelectedProcessed", &ColorSelectedProcessed, 16744448),
        // Marking (before Motion: a refusal names the marking values first)
        S::Float("Marking", "PulseDistance", &PulseDistance, 0.5),
        S::Float("Marking", "MarkingSpeed", &MarkingSpeed, 0.5, 0.2)
            .refused(outlines, "Marking Speed", "mm/s"),
        S::Float("Marking", "CornerSpeed", &CornerSpeed, 0.02).refused(outlines, "Corner Speed", "mm/s"),
        S::Float("Marking", "LinearAccel", &LinearAccel, 5, 1)
            .refused(outlines, "Linear Acceleration", "mm/s²"),
        S::Float("Marking", "LinearDecel", &LinearDecel, 5, 1)
            .refused(outlines, "Linear Deceleration", "mm/s²"),
        S::Float("Marking", "RadialAccel", &RadialAccel, 5, 1),
        S{"Marking", "ContourResolution", Kind::Degrees, &ContourResolution, 6}.range(3, 10).fromControl(),
        S::Int("Marking", "ContourBuffering", &ContourBuffering, 50).range(20, 500).fromControl(),
        S::Float("Marking", "MinSegmentLength", &MinSegmentLength, 1),
        S::Float("Marking", "PhotoResolution", &PhotoResolution, 5),
        S::Float("Marking", "PhotoSpeed", &PhotoSpeed, 0.1).refused(photos, "Engraving Speed", "mm/s"),
        S::Int("Marking", "MaxReprate", &MaxReprate, 1000),
        // Motion (the pulse counts and positions of the axes)
        S::Int("Motion", "XY_CountsPerMM", &XY_CountsPerMM, 10000),
        S::Int("Motion", "Z_CountsPerMM", &Z_CountsPerMM, 10000),
        S::Int("Motion", "A_CountsPerDeg", &A_CountsPerDeg, 50000),
        S::Bool("Motion", "X_Reversed", &X_Reversed, false).fromControl(),
        S::Bool("Motion", "Y_Reversed", &Y_Reversed, false).fromControl(),
        S::Bool("Motion", "Z_Reversed", &Z_Reversed, false).fromControl(),
        S::Bool("Motion", "A_Reversed", &A_Reversed, false).fromControl(),
        S::Float("Motion", "X_Speed", &X_Speed, 10),
        S::Float("Motion", "Y_Speed", &Y_Speed, 10),
        S::Float("Motion", "Z_Speed", &Z_Speed, 10),
        S::Float("Motion", "A_Speed", &A_Speed, 10),
        S::Float("Motion", "X_Accel", &X_Accel, 5, 100).refused(photos, "X Acceleration", "mm/s²"),
        S::Float("Motion", "Y_Accel", &Y_Accel, 5, 100).refused(photos, "Y Acceleration", "mm/s²"),
        S::Float("Motion", "Z_Accel", &Z_Accel, 5, 100),
        S::Float("Motion", "A_Accel", &A_Accel, 5, 100),
        S::Float("Motion", "X_Decel", &X_Decel, 5, 100).refused(photos, "X Deceleration", "mm/s²"),
        S::Float("Motion", "Y_Decel", &Y_Decel, 5, 100).refused(photos, "Y Deceleration", "mm/s²"),
        S::Float("Motion", "Z_Decel", &Z_Decel, 5, 100),
        S::Float("Motion", "A_Decel", &A_Decel, 5, 100),
        S::Float("Motion", "X_RefPos", &X_RefPos, 0),
        S::Float("Motion", "Y_RefPos", &Y_RefPos, 0),
        S::Float("Motion", "Z_RefPos", &Z_RefPos, 0),
        S::Float("Motion", "A_RefPos", &A_RefPos, 0),
        S::Float("Motion", "X_MinPos", &X_MinPos, 1),
        S::Float("Motion", "Y_MinPos", &Y_MinPos, 1),
        S::Float("Motion", "Z_MinPos", &Z_MinPos, 1),
        S::Float("Motion", "X_MaxPos", &X_MaxPos, 35),
        S::Float("Motion", "Y_MaxPos", &Y_MaxPos, 35),
        S::Float("Motion", "Z_MaxPos", &Z_MaxPos, 35),
        // Positioning (the lift after the start-up Z, whose default it takes)
        S::Float("Positioning", "StartUp_X", &StartUp_X, 15),
        S::Float("Positioning", "StartUp_Y", &StartUp_Y, 12.5, 15),
        S::Float("Positioning", "StartUp_Z", &StartUp_Z, 12.5, 15),
        S::Float("Positioning", "StartUp_A", &StartUp_A, 0),
        S{"Positioning", "BeforeAndAfterMarking_Z", Kind::Lift, &AfterMarking_Z, 12.5}.loadedOnly(),
        // Hardware
        S::Bool("Hardware", "UseZaxis", &UseZaxis, true),
        S{"Hardware", "UseAaxis", Kind::Never, &UseAaxis, 0},
        S::Bool("Hardware", "InvertLimits", &InvertLimits, true),
        S::Bool("Hardware", "InvertHoming", &InvertHoming, true),
        S::Bool("Hardware", "InvertTrigger", &InvertTrigger, true),
        S::Bool("Hardware", "InvertGate", &InvertGate, false),
        S::Bool("Hardware", "InvertShutter", &InvertShutter, false),
        S::Bool("Hardware", "InvertSystem", &InvertSystem, false),
        S::Float("Hardware", "EnableOnDelay", &EnableOnDelay, 0),
        S::Float("Hardware", "EnableOffDelay", &EnableOffDelay, 0),
        S::Float("Hardware", "SystemOnDelay", &SystemOnDelay, 0),
        S::Int("Hardware", "X_Current", &X_Current, 1),
        S::Int("Hardware", "Y_Current", &Y_Current, 1),
        S::Int("Hardware", "Z_Current", &Z_Current, 1),
        S::Int("Hardware", "A_Current", &A_Current, 1),
        // LaserSource
        S::Int("LaserSource", "TimedPulseWidth", &TimedPulseWidth, 50).range(5, 500),
        S::Int("LaserSource", "LaserFrequency", &LaserFrequency, 1000),
        S::Float("LaserSource", "LaserCurrent", &LaserCurrent, 10),
        S::Float("LaserSource", "LaserPower", &LaserPower, 100),
        S::Text("LaserSource", "LaserName", &LaserName, "Unkown laser model !!!"),
    };
    return table;
}

// The fixed format keeps table texts independent of the regional settings. Text that does not
// match it gives an invalid QTime, not an error.
QTime DesignTime(const char* text) {
    return QTime::fromString(QString::fromLatin1(text), "HH:mm:ss");
}

// The type of the row's pointer chooses the conversion; the kind is consulted only where the type
// cannot tell, as for lifts and degrees.
void ResetSetting(const Setting& d) {
    // Must come before the visit, which would write the single variable the row points at and
    // leave BeforeMarking_Z unchanged. The value is the current StartUp_Z, not the row's own
    // design number.
    if (d.kind == Kind::Lift) {
        AfterMarking_Z = BeforeMarking_Z = StartUp_Z;
        return;
    }
    std::visit(
        [&d](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            // The tests are made at compile time because each assignment compiles only for its own
            // pointer type. A Degrees row is converted on the way: 6 becomes about 0.1047 radians.
            // The last branch takes the integer types, colours included, whose defaults a double
            // holds exactly.
            if constexpr (std::is_same_v<T, bool>)
                *p = d.design != 0;
            else if constexpr (std::is_same_v<T, double>)
                *p = d.kind == Kind::Degrees ? d.design * kDegToRad : d.design;
            else if constexpr (std::is_same_v<T, QTime>)
                *p = DesignTime(d.text);
            else if constexpr (std::is_same_v<T, QString>)
                *p = d.text ? QString::fromUtf8(d.text) : QString();
            else
                *p = T(d.design);
        },
        d.var);
}

// Goes strictly in table order, so a row whose default depends on another value must follow the
// row that sets it.
void ResetTable(const std::vector<Setting>& table) {
    for (const Setting& d : table)
        ResetSetting(d);
}

// Covers the engine's table only. The package folder has no row and is set by hand, so a call made
// after the application has chosen its folder replaces that choice.
void ResetToDefaults() {
    ResetTable(EngineSettings());
    // Not stored: the application sets it from its installation.
    LaserPackageFolder = QStringLiteral("/usr/local/lib/orvendal/lasers");
}

// Reports one problem at a time: outline values are checked before photo values, and the first
// failure ends the search. With both flags false nothing is checked and the result is empty.
QString StreamSettingsProblem(bool outlines, bool photos) {
    for (const Streamed pass : {Streamed::Outlines, Streamed::Photos}) {
        if (!(pass == Streamed::Outlines ? outlines : photos))
            continue;
        for (const Setting& s : EngineSettings()) {
            if (s.streamed != pass)
                continue;
            // Only rows that point at a double may be marked with refused(); for another type
            // std::get throws std::bad_variant_access.
            const double value = *std::get<double*>(s.var);
            const double counts = value * XY_CountsPerMM;
            // The value is judged after rounding to whole counts. At 10000 counts/mm, 0.02 mm/s
            // gives 200 and passes, while 0.00004 mm/s gives 0.4, rounds to 0 and is refused. Zero
            // and negative products fail too; the finite test is needed because infinity would
            // pass the comparison.
            if (std::isfinite(counts) && std::nearbyint(counts) >= 1)
                continue;
            // At 10000 counts/mm this becomes "0.0001 mm/s at 10000 counts/mm". With a count of
            // zero or below no smallest value can be worked out, so the text shows just the count,
            // which is then the cause of the refusal.
            QString least = QString::number(XY_CountsPerMM) + " counts/mm";
            if (XY_CountsPerMM > 0)
                least = QString::number(1.0 / XY_CountsPerMM, 'g', 15) + " " + s.unit + " at " + least;
            // All five texts go into one arg() call, which fills the markers in a single pass, so
            // a percent sign inside an inserted text is not taken for a marker.
            return QString("The setting %1 (\"%2\") is %3 %4, which the controller cannot take: it needs at "
                           "least one count per second (%5). Nothing was sent; correct it in the settings.")
                .arg(QString(s.section) + "/" + s.name, s.caption, QString::number(value, 'g', 15), s.unit,
                     least);
        }
    }
    return QString();
}

namespace {
struct Init {
    Init() { ResetToDefaults(); }
};
} // namespace

} // namespace Settings

// Constant-initialised, so that no dynamic initialisation can undo the defaults set below.
double ContourResolution = 0;
int ContourBuffering = 0;

// Must stay below the variables: within one source file dynamic initialisation follows the order
// of definition, so the QString objects exist before the reset assigns to them. Static objects of
// other source files cannot count on the defaults, since the order between files is not fixed.
static Settings::Init settingsInit;

// Copies the values as they stand, with no range check or unit conversion here.
void ApplyMotionSettings(TLaser& l) {
    using namespace Settings;
    // Inside this function a bare name is the setting and the same name after "l." is the laser's
    // field. A new motion setting needs its own line here, or the laser object keeps its old
    // value.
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
    // From here the names differ: marking speed becomes the high vector speed, corner speed the
    // low one, and photo speed has a field of its own.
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
    // Has to remain the last step, because it sends what the fields hold at that moment; a field
    // assigned after it would wait for the next call.
    l.SetMotionParams();
}
