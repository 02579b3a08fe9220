#include "F_Settings.h"

#include "IniStore.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cmath>
#include <variant>
#include <vector>

namespace Settings {

int Increments, Events;
double WheelTick1_Z;
double WheelTick2_X, WheelTick2_Y, WheelTick2_Z, WheelTick2_A;
double WheelTick3_X, WheelTick3_Y, WheelTick3_Z, WheelTick3_A;
int WheelBuffer;
double WheelTick1_X, WheelTick1_Y, WheelTick1_A;
TColor ColorCrossHair, ColorGirdle, ColorGrid;
int CrossHairX, CrossHairY, VideoScale, VideoAspect, VideoRefresh;
int VideoTwo_CrossHairX, VideoTwo_CrossHairY, VideoTwo_VideoScale, VideoTwo_VideoAspect,
    VideoTwo_VideoRefresh;
bool DeleteLabelAfterF10, DeletePictureAfterF10, DeleteLogoAfterF10, DeleteSpaceAfterF10;
bool TargetLabelAfterF10, FormatLabelText, DeleteZAZBZCAfterF12, AutoTemplateName;
QTime IntervalOneStartTime, IntervalOneStopTime, IntervalTwoStartTime, IntervalTwoStopTime;
double Goto1_X, Goto1_Y, Goto1_Z, Goto1_A;
double Goto2_X, Goto2_Y, Goto2_Z, Goto2_A;
double Goto3_X, Goto3_Y, Goto3_Z, Goto3_A;
double XMovementSpeedUp, YMovementSpeedUp, ZMovementSpeedUp;
bool UseAaxis;
bool XAxesLowCurrentMode, YAxesLowCurrentMode, ZAxesLowCurrentMode;
int64_t TotalPulseCount, PulseCount;
QString Password;
int PulseTrainCount, PulseTrainRate;
bool Auto_Backup;
QString BackupPathText, BackupDateText;
bool NoVideo;

} // namespace Settings

namespace {

using namespace Settings;

constexpr double kDegToRad = 0.017453292519943295769;

// How a value is held in memory and written as text.
enum class Kind {
    Int,     // decimal text
    Bool,    // "1" / "0"
    Float,   // regional float text
    Color,   // TColor as decimal text
    Time,    // regional long time
    Text,    // as is
    Int64,   // decimal text, unparsable gives 0
    Degrees, // whole degrees in the store, radians in memory
    Lift,    // Positioning/BeforeAndAfterMarking_Z: default the start-up Z, two values in memory
    Secret,  // the service password: default from the installation's defaults file
    Never,   // Hardware/UseAaxis: never loaded, always false
};

using Var = std::variant<int*, bool*, double*, TColor*, QTime*, QString*, int64_t*>;

struct Def {
    const char* section;
    const char* name;
    Kind kind;
    Var var;
    double design = 0;                  // numbers, states and colours as the dialog shows them at first
    double fallback = 0;                // floats: what unparsable text gives
    const char* text = nullptr;         // times and strings
    const char* defaultsFrom = nullptr; // another section whose control gives the default
    bool load = true;
};

Def I(const char* s, const char* n, int* v, int d) {
    return {s, n, Kind::Int, v, double(d)};
}
Def B(const char* s, const char* n, bool* v, bool d) {
    return {s, n, Kind::Bool, v, d ? 1.0 : 0.0};
}
Def F(const char* s, const char* n, double* v, double d, double fb) {
    return {s, n, Kind::Float, v, d, fb};
}
Def F(const char* s, const char* n, double* v, double d) {
    return F(s, n, v, d, d);
}
Def C(const char* s, const char* n, TColor* v, TColor d) {
    return {s, n, Kind::Color, v, double(d)};
}
Def T(const char* s, const char* n, QTime* v, const char* d) {
    return {s, n, Kind::Time, v, 0, 0, d};
}
Def S(const char* s, const char* n, QString* v, const char* d) {
    return {s, n, Kind::Text, v, 0, 0, d};
}
Def VideoTwo(const char* n, int* v, int d) {
    Def def = I("VideoTwo", n, v, d);
    def.defaultsFrom = "Video";
    return def;
}

// Every value of the store that this unit handles, in the order of the load.
const std::vector<Def>& Table() {
    static const std::vector<Def> table = {
        // 1. MouseWheel, Colors, Video
        I("MouseWheel", "Increments", &Increments, 120),
        I("MouseWheel", "Events", &Events, 5),
        F("MouseWheel", "WheelTick1_Z", &WheelTick1_Z, 10),
        F("MouseWheel", "WheelTick2_X", &WheelTick2_X, 40),
        F("MouseWheel", "WheelTick2_Y", &WheelTick2_Y, 40),
        F("MouseWheel", "WheelTick2_Z", &WheelTick2_Z, 40),
        F("MouseWheel", "WheelTick2_A", &WheelTick2_A, 40),
        F("MouseWheel", "WheelTick3_X", &WheelTick3_X, 300),
        F("MouseWheel", "WheelTick3_Y", &WheelTick3_Y, 300),
        F("MouseWheel", "WheelTick3_Z", &WheelTick3_Z, 300),
        F("MouseWheel", "WheelTick3_A", &WheelTick3_A, 300),
        I("MouseWheel", "WheelBuffer", &WheelBuffer, 20),
        C("Colors", "CrossHair", &ColorCrossHair, 255),
        C("Colors", "Girdle", &ColorGirdle, 16711935),
        C("Colors", "Grid", &ColorGrid, 32896),
        C("Colors", "Outline", &ColorOutline, 65535),
        C("Colors", "Selected", &ColorSelected, 16776960),
        C("Colors", "Processed", &ColorProcessed, 4227327),
        C("Colors", "SelectedProcessed", &ColorSelectedProcessed, 16744448),
        I("Video", "CrossHairX", &CrossHairX, 384),
        I("Video", "CrossHairY", &CrossHairY, 288),
        I("Video", "VideoScale", &VideoScale, 300),
        I("Video", "VideoAspect", &VideoAspect, 100),
        I("Video", "VideoRefresh", &VideoRefresh, 40),
        // 2. VideoTwo, defaults from the Video page
        VideoTwo("CrossHairX", &VideoTwo_CrossHairX, 384),
        VideoTwo("CrossHairY", &VideoTwo_CrossHairY, 288),
        VideoTwo("VideoScale", &VideoTwo_VideoScale, 300),
        VideoTwo("VideoAspect", &VideoTwo_VideoAspect, 100),
        VideoTwo("VideoRefresh", &VideoTwo_VideoRefresh, 40),
        // 3. Motion, Marking, Backup
        I("Motion", "XY_CountsPerMM", &XY_CountsPerMM, 10000),
        I("Motion", "Z_CountsPerMM", &Z_CountsPerMM, 10000),
        I("Motion", "A_CountsPerDeg", &A_CountsPerDeg, 50000),
        B("Motion", "X_Reversed", &X_Reversed, false),
        B("Motion", "Y_Reversed", &Y_Reversed, false),
        B("Motion", "Z_Reversed", &Z_Reversed, false),
        B("Motion", "A_Reversed", &A_Reversed, false),
        F("Motion", "X_Speed", &X_Speed, 10),
        F("Motion", "Y_Speed", &Y_Speed, 10),
        F("Motion", "Z_Speed", &Z_Speed, 10),
        F("Motion", "A_Speed", &A_Speed, 10),
        F("Motion", "X_Accel", &X_Accel, 5, 100),
        F("Motion", "Y_Accel", &Y_Accel, 5, 100),
        F("Motion", "Z_Accel", &Z_Accel, 5, 100),
        F("Motion", "A_Accel", &A_Accel, 5, 100),
        F("Motion", "X_Decel", &X_Decel, 5, 100),
        F("Motion", "Y_Decel", &Y_Decel, 5, 100),
        F("Motion", "Z_Decel", &Z_Decel, 5, 100),
        F("Motion", "A_Decel", &A_Decel, 5, 100),
        F("Motion", "X_RefPos", &X_RefPos, 0),
        F("Motion", "Y_RefPos", &Y_RefPos, 0),
        F("Motion", "Z_RefPos", &Z_RefPos, 0),
        F("Motion", "A_RefPos", &A_RefPos, 0),
        F("Motion", "X_MinPos", &X_MinPos, 1),
        F("Motion", "Y_MinPos", &Y_MinPos, 1),
        F("Motion", "Z_MinPos", &Z_MinPos, 1),
        F("Motion", "X_MaxPos", &X_MaxPos, 35),
        F("Motion", "Y_MaxPos", &Y_MaxPos, 35),
        F("Motion", "Z_MaxPos", &Z_MaxPos, 35),
        F("Marking", "PulseDistance", &PulseDistance, 0.5),
        F("Marking", "MarkingSpeed", &MarkingSpeed, 0.5, 0.2),
        F("Marking", "CornerSpeed", &CornerSpeed, 0.02),
        F("Marking", "LinearAccel", &LinearAccel, 5, 1),
        F("Marking", "LinearDecel", &LinearDecel, 5, 1),
        F("Marking", "RadialAccel", &RadialAccel, 5, 1),
        B("Marking", "DeleteLabelAfterF10", &DeleteLabelAfterF10, false),
        B("Marking", "DeletePictureAfterF10", &DeletePictureAfterF10, false),
        B("Marking", "DeleteLogoAfterF10", &DeleteLogoAfterF10, false),
        B("Marking", "DeleteSpaceAfterF10", &DeleteSpaceAfterF10, false),
        B("Marking", "TargetLabelAfterF10", &TargetLabelAfterF10, false),
        B("Marking", "FormatLabelText", &FormatLabelText, false),
        B("Marking", "DeleteZAZBZCAfterF12", &DeleteZAZBZCAfterF12, false),
        B("Marking", "AutoTemplateName", &AutoTemplateName, false),
        B("Backup", "Auto_Backup", &Auto_Backup, true),
        S("Backup", "BackupPath", &BackupPathText, "C:\\Program Files\\Qor"),
        S("Backup", "Backupdate", &BackupDateText, "N/A"),
        // 4. Contour linearisation and photo values
        {"Marking", "ContourResolution", Kind::Degrees, &ContourResolution, 6},
        I("Marking", "ContourBuffering", &ContourBuffering, 50),
        F("Marking", "MinSegmentLength", &MinSegmentLength, 1),
        F("Marking", "PhotoResolution", &PhotoResolution, 5),
        F("Marking", "PhotoSpeed", &PhotoSpeed, 0.1),
        I("Marking", "MaxReprate", &MaxReprate, 1000),
        // 5. Positioning, 3DMouse
        F("Positioning", "StartUp_X", &StartUp_X, 15),
        F("Positioning", "StartUp_Y", &StartUp_Y, 12.5, 15),
        F("Positioning", "StartUp_Z", &StartUp_Z, 12.5, 15),
        F("Positioning", "StartUp_A", &StartUp_A, 0),
        F("Positioning", "Goto1_X", &Goto1_X, 15),
        F("Positioning", "Goto1_Y", &Goto1_Y, 10, 15),
        F("Positioning", "Goto1_Z", &Goto1_Z, 10, 15),
        F("Positioning", "Goto2_X", &Goto2_X, 15),
        F("Positioning", "Goto2_Y", &Goto2_Y, 15),
        F("Positioning", "Goto2_Z", &Goto2_Z, 15),
        F("Positioning", "Goto3_X", &Goto3_X, 15),
        F("Positioning", "Goto3_Y", &Goto3_Y, 25, 15),
        F("Positioning", "Goto3_Z", &Goto3_Z, 25, 15),
        F("Positioning", "Goto1_A", &Goto1_A, 0),
        F("Positioning", "Goto2_A", &Goto2_A, 0),
        F("Positioning", "Goto3_A", &Goto3_A, 0),
        {"Positioning", "BeforeAndAfterMarking_Z", Kind::Lift, &AfterMarking_Z, 12.5},
        F("3DMouse", "XMovementSpeedUp", &XMovementSpeedUp, 1),
        F("3DMouse", "YMovementSpeedUp", &YMovementSpeedUp, 1),
        F("3DMouse", "ZMovementSpeedUp", &ZMovementSpeedUp, 1),
        // 6. Hardware
        B("Hardware", "UseZaxis", &UseZaxis, true),
        {"Hardware", "UseAaxis", Kind::Never, &UseAaxis, 0},
        B("Hardware", "InvertLimits", &InvertLimits, true),
        B("Hardware", "InvertHoming", &InvertHoming, true),
        B("Hardware", "InvertTrigger", &InvertTrigger, true),
        B("Hardware", "InvertGate", &InvertGate, false),
        B("Hardware", "InvertShutter", &InvertShutter, false),
        B("Hardware", "InvertSystem", &InvertSystem, false),
        F("Hardware", "EnableOnDelay", &EnableOnDelay, 0),
        F("Hardware", "EnableOffDelay", &EnableOffDelay, 0),
        F("Hardware", "SystemOnDelay", &SystemOnDelay, 0),
        I("Hardware", "X_Current", &X_Current, 1),
        I("Hardware", "Y_Current", &Y_Current, 1),
        I("Hardware", "Z_Current", &Z_Current, 1),
        I("Hardware", "A_Current", &A_Current, 1),
        B("Hardware", "XAxesLowCurrentMode", &XAxesLowCurrentMode, true),
        B("Hardware", "YAxesLowCurrentMode", &YAxesLowCurrentMode, true),
        B("Hardware", "ZAxesLowCurrentMode", &ZAxesLowCurrentMode, true),
        {"Hardware", "TotalPulseCount", Kind::Int64, &TotalPulseCount, 0, 0, nullptr, nullptr, false},
        {"Hardware", "PulseCount", Kind::Int64, &PulseCount, 0, 0, nullptr, nullptr, false},
        // 7. Administration
        {"Administration", "Password", Kind::Secret, &Password},
        // 9. LaserSource, the interval times
        S("LaserSource", "LaserName", &LaserName, "Unkown laser model !!!"),
        I("LaserSource", "LaserFrequency", &LaserFrequency, 1000),
        F("LaserSource", "LaserCurrent", &LaserCurrent, 10),
        F("LaserSource", "LaserPower", &LaserPower, 100),
        I("LaserSource", "PulseTrainCount", &PulseTrainCount, 10),
        I("LaserSource", "PulseTrainRate", &PulseTrainRate, 100),
        I("LaserSource", "TimedPulseWidth", &TimedPulseWidth, 50),
        T("Marking", "IntervalOneStartTime", &IntervalOneStartTime, "08:00:00"),
        T("Marking", "IntervalOneStopTime", &IntervalOneStopTime, "12:30:00"),
        T("Marking", "IntervalTwoStartTime", &IntervalTwoStartTime, "13:30:00"),
        T("Marking", "IntervalTwoStopTime", &IntervalTwoStopTime, "18:00:00"),
    };
    return table;
}

// The order of the save, by section and names.
struct SaveGroup {
    const char* section;
    std::vector<const char*> names;
};

const std::vector<SaveGroup>& SaveOrder() {
    static const std::vector<SaveGroup> order = {
        {"MouseWheel",
         {"Increments", "Events", "WheelTick1_Z", "WheelTick2_X", "WheelTick2_Y", "WheelTick2_Z",
          "WheelTick2_A", "WheelTick3_X", "WheelTick3_Y", "WheelTick3_Z", "WheelTick3_A", "WheelBuffer"}},
        {"Colors", {"CrossHair", "Girdle", "Grid", "Outline", "Selected", "Processed", "SelectedProcessed"}},
        {"Video", {"CrossHairX", "CrossHairY", "VideoScale", "VideoAspect", "VideoRefresh"}},
        {"Motion",
         {"XY_CountsPerMM", "Z_CountsPerMM", "A_CountsPerDeg", "X_Reversed", "Y_Reversed", "Z_Reversed",
          "A_Reversed",     "X_Speed",       "Y_Speed",        "Z_Speed",    "A_Speed",    "X_Accel",
          "Y_Accel",        "Z_Accel",       "A_Accel",        "X_Decel",    "Y_Decel",    "Z_Decel",
          "A_Decel",        "X_RefPos",      "Y_RefPos",       "Z_RefPos",   "A_RefPos",   "X_MinPos",
          "Y_MinPos",       "Z_MinPos",      "X_MaxPos",       "Y_MaxPos",   "Z_MaxPos"}},
        {"Marking",
         {"PulseDistance",       "MarkingSpeed",          "CornerSpeed",          "LinearAccel",
          "LinearDecel",         "RadialAccel",           "ContourResolution",    "ContourBuffering",
          "MinSegmentLength",    "PhotoResolution",       "PhotoSpeed",           "MaxReprate",
          "DeleteLabelAfterF10", "DeletePictureAfterF10", "DeleteLogoAfterF10",   "DeleteSpaceAfterF10",
          "TargetLabelAfterF10", "FormatLabelText",       "DeleteZAZBZCAfterF12", "AutoTemplateName"}},
        {"Backup", {"Auto_Backup"}},
        {"Positioning",
         {"StartUp_X", "StartUp_Y", "StartUp_Z", "StartUp_A", "Goto1_X", "Goto1_Y", "Goto1_Z", "Goto2_X",
          "Goto2_Y", "Goto2_Z", "Goto3_X", "Goto3_Y", "Goto3_Z", "Goto1_A", "Goto2_A", "Goto3_A"}},
        {"Hardware",
         {"TotalPulseCount",
          "PulseCount",
          "UseZaxis",
          "UseAaxis",
          "InvertLimits",
          "InvertHoming",
          "InvertTrigger",
          "InvertGate",
          "InvertShutter",
          "InvertSystem",
          "EnableOnDelay",
          "EnableOffDelay",
          "SystemOnDelay",
          "X_Current",
          "Y_Current",
          "Z_Current",
          "A_Current",
          "XAxesLowCurrentMode",
          "YAxesLowCurrentMode",
          "ZAxesLowCurrentMode"}},
        {"Administration", {"Password"}},
        {"LaserSource",
         {"PulseTrainCount", "PulseTrainRate", "TimedPulseWidth", "LaserFrequency", "LaserCurrent",
          "LaserPower", "LaserName"}},
        {"Marking",
         {"IntervalOneStartTime", "IntervalOneStopTime", "IntervalTwoStartTime", "IntervalTwoStopTime"}},
    };
    return order;
}

// Values the save takes from the dialog's controls rather than from the settings values.
bool SavedFromControl(const QString& section, const QString& name) {
    if (section == "Video")
        return true;
    if (section == "Marking")
        return name == "ContourResolution" || name == "ContourBuffering";
    if (section == "Motion")
        return name.endsWith("_Reversed");
    if (section == "Hardware")
        return name.endsWith("AxesLowCurrentMode");
    return false;
}

const Def* FindDef(const QString& section, const QString& name) {
    for (const Def& d : Table())
        if (section == d.section && name == d.name)
            return &d;
    return nullptr;
}

QString& InstallationDefaultsPathRef() {
    static QString path;
    return path;
}

QString InstallationDefault(const QString& section, const QString& name) {
    const QString path = InstallationDefaultsPath();
    if (!QFile::exists(path))
        return QString();
    return IniStore(path, false).readString(section, name);
}

QString Read(const QString& section, const QString& name, const QString& def) {
    return AppRegistry ? AppRegistry->readString(section, name, def) : def;
}

std::optional<int> ParseInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// A colour is a signed 32-bit number in the store (system colours are negative); the unsigned
// form of the same bits is taken too.
std::optional<TColor> ParseColor(const QString& text) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > qint64(UINT32_MAX))
        return std::nullopt;
    return TColor(uint32_t(v));
}

QTime DesignTime(const char* text) {
    return QTime::fromString(QString::fromLatin1(text), "HH:mm:ss");
}

// The default text of a value: what its control shows, else its design value.
QString DefaultText(const Def& d, const SettingsControls* controls) {
    const QString controlSection = d.defaultsFrom ? d.defaultsFrom : d.section;
    if (controls)
        if (std::optional<QString> t = controls->controlText(controlSection, d.name))
            return *t;
    switch (d.kind) {
    case Kind::Int:
    case Kind::Color:
    case Kind::Degrees:
    case Kind::Int64:
        return QString::number(qint64(d.design));
    case Kind::Bool:
        return d.design != 0 ? "1" : "0";
    case Kind::Float:
        return regional::FloatToStr(d.design);
    case Kind::Time:
        return regional::TimeToStr(DesignTime(d.text));
    case Kind::Text:
        return QString::fromUtf8(d.text);
    case Kind::Lift:
        return regional::FloatToStr(StartUp_Z);
    case Kind::Secret:
        return InstallationDefault(d.section, d.name);
    case Kind::Never:
        return "0";
    }
    return QString();
}

void LoadValue(const Def& d, const SettingsControls* controls) {
    const QString def = DefaultText(d, controls);
    const QString text = Read(d.section, d.name, def);
    switch (d.kind) {
    case Kind::Int: {
        const int fallback = ParseInt(def).value_or(int(d.design));
        *std::get<int*>(d.var) = ParseInt(text).value_or(fallback);
        break;
    }
    case Kind::Color: {
        const TColor fallback = ParseColor(def).value_or(TColor(d.design));
        *std::get<TColor*>(d.var) = ParseColor(text).value_or(fallback);
        break;
    }
    case Kind::Bool: {
        const bool fallback = ParseInt(def).value_or(int(d.design)) != 0;
        const std::optional<int> v = ParseInt(text);
        *std::get<bool*>(d.var) = v ? *v != 0 : fallback;
        break;
    }
    case Kind::Float:
        *std::get<double*>(d.var) = regional::StrToFloat(text).value_or(d.fallback);
        break;
    case Kind::Time: {
        const QTime fallback = regional::StrToTime(def).value_or(DesignTime(d.text));
        *std::get<QTime*>(d.var) = regional::StrToTime(text).value_or(fallback);
        break;
    }
    case Kind::Text:
    case Kind::Secret:
        *std::get<QString*>(d.var) = text;
        break;
    case Kind::Int64: {
        bool ok = false;
        const qint64 v = text.trimmed().toLongLong(&ok);
        *std::get<int64_t*>(d.var) = ok ? v : 0;
        break;
    }
    case Kind::Degrees: {
        const int fallback = ParseInt(def).value_or(int(d.design));
        *std::get<double*>(d.var) = ParseInt(text).value_or(fallback) * kDegToRad;
        break;
    }
    case Kind::Lift: {
        const double v = regional::StrToFloat(text).value_or(StartUp_Z);
        AfterMarking_Z = v;
        BeforeMarking_Z = v;
        break;
    }
    case Kind::Never:
        *std::get<bool*>(d.var) = false;
        break;
    }
}

QString ValueText(const Def& d) {
    return std::visit(
        [&d](auto* p) -> QString {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, bool>)
                return *p ? "1" : "0";
            else if constexpr (std::is_same_v<T, double>) {
                if (d.kind == Kind::Degrees)
                    return QString::number(qRound(*p / kDegToRad));
                return regional::FloatToStr(*p);
            } else if constexpr (std::is_same_v<T, QTime>)
                return regional::TimeToStr(*p);
            else if constexpr (std::is_same_v<T, QString>)
                return *p;
            else if constexpr (std::is_same_v<T, TColor>)
                return QString::number(int32_t(*p));
            else
                return QString::number(*p);
        },
        d.var);
}

void ResetTable() {
    for (const Def& d : Table()) {
        std::visit(
            [&d](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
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
}

} // namespace

namespace Settings {

void ResetAppDefaults() {
    ResetTable();
    Password.clear();
    AfterMarking_Z = BeforeMarking_Z = StartUp_Z;
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(VideoScale);
    NoVideo = false;
}

namespace {
struct Init {
    Init() { ResetAppDefaults(); }
};
const Init init;
} // namespace

} // namespace Settings

void LoadSettingsFromRegistery(const SettingsControls* controls) {
    for (const Def& d : Table())
        if (d.load)
            LoadValue(d, controls);
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(VideoScale);
}

void SaveSettingsToRegistery(const SettingsControls* controls) {
    if (!AppRegistry)
        throw RegistryWriteError("The settings store is not open.");
    // All values go into memory first and reach the file in one atomic save: a failure leaves the
    // whole old file, never a file cut after some of the values.
    const IniStore::Batch batch(*AppRegistry);
    for (const SaveGroup& g : SaveOrder()) {
        const QString section = QString::fromLatin1(g.section);
        for (const char* n : g.names) {
            const QString name = QString::fromLatin1(n);
            const Def* d = FindDef(section, name);
            std::optional<QString> text;
            if (controls && SavedFromControl(section, name))
                text = controls->controlText(section, name);
            const QString value = text ? *text : ValueText(*d);
            if (!AppRegistry->writeString(section, name, value))
                throw RegistryWriteError(QString("%1/%2 holds a control character and cannot be stored")
                                             .arg(section, name)
                                             .toStdString());
            if (section == "Hardware" && name.endsWith("Delay"))
                LogDebug("AppRegistry.WriteString Hardware " + name + value);
        }
    }
    if (!AppRegistry->save())
        throw RegistryWriteError(
            QString("Failed to write the settings to %1: %2")
                .arg(QDir::toNativeSeparators(AppRegistry->path()), AppRegistry->saveError())
                .toStdString());
}

void LoadPulseCounters() {
    for (const char* name : {"TotalPulseCount", "PulseCount"})
        LoadValue(*FindDef("Hardware", name), nullptr);
}

bool SavePulseCounters(QString* error) {
    if (!AppRegistry)
        return true;
    // Both counts in one save: the file never holds one new count beside an old one.
    bool saved;
    {
        const IniStore::Batch batch(*AppRegistry);
        AppRegistry->writeString("Hardware", "TotalPulseCount", QString::number(TotalPulseCount));
        AppRegistry->writeString("Hardware", "PulseCount", QString::number(PulseCount));
        saved = AppRegistry->save();
    }
    if (!saved && error)
        *error = QString("Failed to write the pulse counts to %1: %2")
                     .arg(QDir::toNativeSeparators(AppRegistry->path()), AppRegistry->saveError());
    return saved;
}

void ClampSpinEditSettings() {
    struct Range {
        int* value;
        int min, max;
    };
    const Range ranges[] = {
        {&ContourBuffering, 20, 500}, {&WheelBuffer, 0, 1000},    {&Increments, 1, INT_MAX},
        {&Events, 1, INT_MAX},        {&VideoScale, 1, 100000},   {&VideoAspect, 50, 200},
        {&VideoRefresh, 5, 1000},     {&CrossHairX, 0, 768},      {&CrossHairY, 0, 576},
        {&TimedPulseWidth, 5, 500},   {&PulseTrainCount, 1, 999},
    };
    for (const Range& r : ranges)
        *r.value = std::clamp(*r.value, r.min, r.max);
    const int degrees = std::clamp(int(std::lround(ContourResolution / kDegToRad)), 3, 10);
    ContourResolution = degrees * kDegToRad;
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(VideoScale);
}

void LoadStartupSettings() {
    LoadSettingsFromRegistery();
    LoadPulseCounters();
    ClampSpinEditSettings();
}

double WheelTickForScale(int scale) {
    return scale < 2 ? 1.0 : 1000.0 / scale;
}

bool ServicePasswordMatches(const QString& typed) {
    return !Password.isEmpty() && typed.trimmed() == Password;
}

QString AppRegistryPath() {
    return IniStore::configFolder() + "/Orvendal.ini";
}

IniStore* OpenAppRegistry(const QString& path) {
    CloseAppRegistry();
    const QString file = path.isEmpty() ? AppRegistryPath() : path;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir(folder).exists() && QDir().mkpath(folder))
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    AppRegistry = new IniStore(file);
    return AppRegistry;
}

void CloseAppRegistry() {
    // Counts still waiting for their throttled save go to the store they were counted for.
    SavePendingPulseCounters();
    delete AppRegistry;
    AppRegistry = nullptr;
}

QString ReadSharedString(const QString& section, const QString& name, const QString& def) {
    if (!AppRegistry)
        return def;
    AppRegistry->reload();
    return AppRegistry->readString(section, name, def);
}

int ReadSharedInteger(const QString& section, const QString& name, int def) {
    return ParseInt(ReadSharedString(section, name, QString())).value_or(def);
}

QString InstallationDefaultsPath() {
    if (!InstallationDefaultsPathRef().isEmpty())
        return InstallationDefaultsPathRef();
    // Beside the program (the build folder), else the installed configuration folder, found from
    // the program's own place so that an installation moved as a whole still finds it.
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString beside = programDir + "/OrvendalDefaults.ini";
#ifdef ORVENDAL_INSTALLED_CONFIG_DIR
    if (!QFile::exists(beside))
        return QDir::cleanPath(programDir + "/" ORVENDAL_INSTALLED_CONFIG_DIR "/OrvendalDefaults.ini");
#endif
    return beside;
}

QString InstalledLaserPackageFolder() {
    const QString programDir = QDir(QCoreApplication::applicationDirPath()).canonicalPath();
#if defined(ORVENDAL_BUILD_PROGRAM_DIR) && defined(ORVENDAL_BUILD_LASER_PACKAGE_DIR)
    // The program where it was built takes the packages built beside it.
    if (!programDir.isEmpty() && programDir == QDir(ORVENDAL_BUILD_PROGRAM_DIR).canonicalPath())
        return ORVENDAL_BUILD_LASER_PACKAGE_DIR;
#endif
#ifdef ORVENDAL_INSTALLED_LASER_PACKAGE_DIR
    return QDir::cleanPath(programDir + "/" ORVENDAL_INSTALLED_LASER_PACKAGE_DIR);
#else
    return Settings::LaserPackageFolder;
#endif
}

void SetInstallationDefaultsPath(const QString& path) {
    InstallationDefaultsPathRef() = path;
}

namespace regional {

namespace {
QString LongTimeFormat() {
    // The time zone has no place in a stored time of day.
    static const QRegularExpression zone(R"(\s*(?<![A-Za-z'])t+(?![A-Za-z']))");
    return QLocale().timeFormat(QLocale::LongFormat).remove(zone).trimmed();
}
} // namespace

// Only the decimal separator is regional: digits, sign and exponent stay plain ASCII, as the
// other programs on the machine write and read them.
QString DecimalSeparator() {
    return QLocale().decimalPoint();
}

QString FloatToStr(double v) {
    QString text = QString::number(v, 'g', 15);
    const QString separator = DecimalSeparator();
    if (separator != ".")
        text.replace('.', separator);
    return text;
}

std::optional<double> StrToFloat(const QString& text) {
    QString plain = text.trimmed();
    const QString separator = DecimalSeparator();
    if (separator != ".") {
        if (plain.contains('.'))
            return std::nullopt;
        plain.replace(separator, ".");
    }
    bool ok = false;
    const double v = plain.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QString TimeToStr(const QTime& t) {
    return QLocale().toString(t, LongTimeFormat());
}

std::optional<QTime> StrToTime(const QString& text) {
    const QTime t = QLocale().toTime(text.trimmed(), LongTimeFormat());
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

} // namespace regional
