#include "F_Settings.h"
#include "ServicePassword.h"

#include "marking/engine/Logging.h"
#include "marking/engine/SettingsTable.h"
#include "platform/IniStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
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

using S = Setting;

S VideoTwo(const char* n, int* v, int d) {
    S row = S::Int("VideoTwo", n, v, d);
    row.defaultsFrom = "Video";
    return row;
}
// Where the store has the engine's values of a section (EngineSettings), in the engine's order.
S EngineRows(const char* section) {
    return {section, nullptr, Kind::Int, static_cast<int*>(nullptr)};
}
bool IsEngineRows(const S& row) {
    return row.name == nullptr;
}

// The application's stored values, in the order of the store (the save's), with the places of the
// engine's.
const std::vector<S>& AppSettings() {
    static const std::vector<S> table = {
        S::Int("MouseWheel", "Increments", &Increments, 120).range(1, INT_MAX),
        S::Int("MouseWheel", "Events", &Events, 5).range(1, INT_MAX),
        S::Float("MouseWheel", "WheelTick1_Z", &WheelTick1_Z, 10),
        S::Float("MouseWheel", "WheelTick2_X", &WheelTick2_X, 40),
        S::Float("MouseWheel", "WheelTick2_Y", &WheelTick2_Y, 40),
        S::Float("MouseWheel", "WheelTick2_Z", &WheelTick2_Z, 40),
        S::Float("MouseWheel", "WheelTick2_A", &WheelTick2_A, 40),
        S::Float("MouseWheel", "WheelTick3_X", &WheelTick3_X, 300),
        S::Float("MouseWheel", "WheelTick3_Y", &WheelTick3_Y, 300),
        S::Float("MouseWheel", "WheelTick3_Z", &WheelTick3_Z, 300),
        S::Float("MouseWheel", "WheelTick3_A", &WheelTick3_A, 300),
        S::Int("MouseWheel", "WheelBuffer", &WheelBuffer, 20).range(0, 1000),
        S::Color("Colors", "CrossHair", &ColorCrossHair, 255),
        S::Color("Colors", "Girdle", &ColorGirdle, 16711935),
        S::Color("Colors", "Grid", &ColorGrid, 32896),
        EngineRows("Colors"),
        S::Int("Video", "CrossHairX", &CrossHairX, 384).range(0, 768).fromControl(),
        S::Int("Video", "CrossHairY", &CrossHairY, 288).range(0, 576).fromControl(),
        S::Int("Video", "VideoScale", &VideoScale, 300).range(1, 100000).fromControl(),
        S::Int("Video", "VideoAspect", &VideoAspect, 100).range(50, 200).fromControl(),
        S::Int("Video", "VideoRefresh", &VideoRefresh, 40).range(5, 1000).fromControl(),
        // The second camera's, with the defaults the Video page shows
        VideoTwo("CrossHairX", &VideoTwo_CrossHairX, 384).loadedOnly(),
        VideoTwo("CrossHairY", &VideoTwo_CrossHairY, 288).loadedOnly(),
        VideoTwo("VideoScale", &VideoTwo_VideoScale, 300).loadedOnly(),
        VideoTwo("VideoAspect", &VideoTwo_VideoAspect, 100).loadedOnly(),
        VideoTwo("VideoRefresh", &VideoTwo_VideoRefresh, 40).loadedOnly(),
        EngineRows("Motion"),
        EngineRows("Marking"),
        S::Bool("Marking", "DeleteLabelAfterF10", &DeleteLabelAfterF10, false),
        S::Bool("Marking", "DeletePictureAfterF10", &DeletePictureAfterF10, false),
        S::Bool("Marking", "DeleteLogoAfterF10", &DeleteLogoAfterF10, false),
        S::Bool("Marking", "DeleteSpaceAfterF10", &DeleteSpaceAfterF10, false),
        S::Bool("Marking", "TargetLabelAfterF10", &TargetLabelAfterF10, false),
        S::Bool("Marking", "FormatLabelText", &FormatLabelText, false),
        S::Bool("Marking", "DeleteZAZBZCAfterF12", &DeleteZAZBZCAfterF12, false),
        S::Bool("Marking", "AutoTemplateName", &AutoTemplateName, false),
        S::Bool("Backup", "Auto_Backup", &Auto_Backup, true),
        S::Text("Backup", "BackupPath", &BackupPathText, "").loadedOnly(),
        S::Text("Backup", "Backupdate", &BackupDateText, "N/A").loadedOnly(),
        EngineRows("Positioning"),
        S::Float("Positioning", "Goto1_X", &Goto1_X, 15),
        S::Float("Positioning", "Goto1_Y", &Goto1_Y, 10, 15),
        S::Float("Positioning", "Goto1_Z", &Goto1_Z, 10, 15),
        S::Float("Positioning", "Goto2_X", &Goto2_X, 15),
        S::Float("Positioning", "Goto2_Y", &Goto2_Y, 15),
        S::Float("Positioning", "Goto2_Z", &Goto2_Z, 15),
        S::Float("Positioning", "Goto3_X", &Goto3_X, 15),
        S::Float("Positioning", "Goto3_Y", &Goto3_Y, 25, 15),
        S::Float("Positioning", "Goto3_Z", &Goto3_Z, 25, 15),
        S::Float("Positioning", "Goto1_A", &Goto1_A, 0),
        S::Float("Positioning", "Goto2_A", &Goto2_A, 0),
        S::Float("Positioning", "Goto3_A", &Goto3_A, 0),
        S::Float("3DMouse", "XMovementSpeedUp", &XMovementSpeedUp, 1).loadedOnly(),
        S::Float("3DMouse", "YMovementSpeedUp", &YMovementSpeedUp, 1).loadedOnly(),
        S::Float("3DMouse", "ZMovementSpeedUp", &ZMovementSpeedUp, 1).loadedOnly(),
        // The pulse counters load and save on their own too (LoadPulseCounters, SavePulseCounters).
        S{"Hardware", "TotalPulseCount", Kind::Int64, &TotalPulseCount, 0, 0, nullptr, nullptr, false},
        S{"Hardware", "PulseCount", Kind::Int64, &PulseCount, 0, 0, nullptr, nullptr, false},
        EngineRows("Hardware"),
        S::Bool("Hardware", "XAxesLowCurrentMode", &XAxesLowCurrentMode, true).fromControl(),
        S::Bool("Hardware", "YAxesLowCurrentMode", &YAxesLowCurrentMode, true).fromControl(),
        S::Bool("Hardware", "ZAxesLowCurrentMode", &ZAxesLowCurrentMode, true).fromControl(),
        S{"Administration", "Password", Kind::Secret, &Password},
        S::Int("LaserSource", "PulseTrainCount", &PulseTrainCount, 10).range(1, 999),
        S::Int("LaserSource", "PulseTrainRate", &PulseTrainRate, 100),
        EngineRows("LaserSource"),
        S::Time("Marking", "IntervalOneStartTime", &IntervalOneStartTime, "08:00:00"),
        S::Time("Marking", "IntervalOneStopTime", &IntervalOneStopTime, "12:30:00"),
        S::Time("Marking", "IntervalTwoStartTime", &IntervalTwoStartTime, "13:30:00"),
        S::Time("Marking", "IntervalTwoStopTime", &IntervalTwoStopTime, "18:00:00"),
    };
    return table;
}

// Every stored value, the engine's and the application's, in the order of the store: the order of
// the save and of the load.
const std::vector<const S*>& Table() {
    static const std::vector<const S*> table = [] {
        std::vector<const S*> rows;
        for (const S& row : AppSettings()) {
            if (!IsEngineRows(row)) {
                rows.push_back(&row);
                continue;
            }
            for (const S& engine : EngineSettings())
                if (qstrcmp(engine.section, row.section) == 0)
                    rows.push_back(&engine);
        }
        return rows;
    }();
    return table;
}

const S* FindDef(const QString& section, const QString& name) {
    for (const S* d : Table())
        if (section == d->section && name == d->name)
            return d;
    return nullptr;
}

QString& InstallationDefaultsPathRef() {
    static QString path;
    return path;
}

// The site's service password: the installation's service-password file (its hash, or one in the
// clear that an administrator wrote and the package's configuration has not hashed yet). Older
// releases kept it in the defaults file; a password left there is not taken.
QString InstallationServicePassword() {
    QString stored, error;
    if (!ServicePassword::ReadFile(InstallationServicePasswordPath(), &stored, &error))
        LogDebug(error);
    return stored;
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

// The default text of a value: what its control shows, else its design value.
QString DefaultText(const S& d, const SettingsControls* controls) {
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
        return QString(); // the site's is read where it is checked, so its changes reach a running program
    case Kind::Never:
        return "0";
    }
    return QString();
}

// True when a user's stored password is the site's, compared by password (two hashes of one
// password with different salts tell apart only through the password: see ForgetUsersCopy).
bool IsSitePassword(const QString& users) {
    const QString site = InstallationServicePassword();
    return !site.isEmpty() && ServicePassword::SamePassword(site, users);
}

// The user's own service password as it is kept in memory: a hash, or empty when the user set none
// (the site's counts then). One in the clear in the user's file is taken once: its hash replaces it
// there at once; a copy of the site's goes, so that the site's later changes reach the user.
QString TakeServicePassword(const S& d, const QString& stored) {
    using namespace ServicePassword;
    const QString text = Normalized(stored);
    if (text.isEmpty())
        return text;
    const QString section = QString::fromLatin1(d.section);
    const QString name = QString::fromLatin1(d.name);
    if (IsSitePassword(text)) {
        if (AppRegistry && AppRegistry->hasValue(section, name)) {
            AppRegistry->deleteValue(section, name);
            if (!AppRegistry->save())
                LogDebug("The service password could not be taken out of " + AppRegistry->path());
        }
        return QString();
    }
    if (IsHash(text))
        return text;
    const QString hashed = Hash(text);
    if (AppRegistry && (!AppRegistry->writeString(section, name, hashed) || !AppRegistry->save()))
        LogDebug("The service password could not be stored hashed in " + AppRegistry->path());
    return hashed;
}

void LoadValue(const S& d, const SettingsControls* controls) {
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
        *std::get<QString*>(d.var) = text;
        break;
    case Kind::Secret:
        *std::get<QString*>(d.var) = TakeServicePassword(d, text);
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

QString ValueText(const S& d) {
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

} // namespace

namespace Settings {

namespace {
// The application's own values (the engine resets its own at its start).
void ResetOwnSettings() {
    for (const S& row : AppSettings())
        if (!IsEngineRows(row))
            ResetSetting(row);
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(VideoScale);
    NoVideo = false;
}
struct Init {
    Init() { ResetOwnSettings(); }
};
const Init init;
} // namespace

const Setting* FindSetting(const QString& key) {
    return FindDef(key.section('/', 0, 0), key.section('/', 1));
}

void ResetAppDefaults() {
    for (const S* row : Table())
        ResetSetting(*row);
    ResetOwnSettings();
}

} // namespace Settings

void LoadSettingsFromRegistery(const SettingsControls* controls) {
    for (const S* d : Table())
        if (d->load)
            LoadValue(*d, controls);
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(VideoScale);
}

void SaveSettingsToRegistery(const SettingsControls* controls) {
    if (!AppRegistry)
        throw RegistryWriteError("The settings store is not open.");
    // All values go into memory first and reach the file in one atomic save: a failure leaves the
    // whole old file, never a file cut after some of the values.
    const IniStore::Batch batch(*AppRegistry);
    for (const S* d : Table()) {
        if (!d->save)
            continue;
        const QString section = QString::fromLatin1(d->section);
        const QString name = QString::fromLatin1(d->name);
        std::optional<QString> text;
        if (controls && d->savedFromControl)
            text = controls->controlText(section, name);
        QString value = text ? *text : ValueText(*d);
        if (d->kind == Kind::Secret) {
            // Only a password of the user's own is written, never the site's (read from the site's
            // file, not kept here), so a later change by the site reaches this user. Only ever
            // written hashed.
            if (value.isEmpty() || IsSitePassword(value)) {
                AppRegistry->deleteValue(section, name);
                continue;
            }
            if (!ServicePassword::IsHash(value))
                value = ServicePassword::Hash(value);
        }
        if (!AppRegistry->writeString(section, name, value))
            throw RegistryWriteError(QString("%1/%2 cannot be stored: %3")
                                         .arg(section, name, AppRegistry->saveError())
                                         .toStdString());
        if (section == "Hardware" && name.endsWith("Delay"))
            LogDebug("AppRegistry.WriteString Hardware " + name + value);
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
    for (const S* d : Table()) {
        if (!d->ranged)
            continue;
        if (d->kind == Kind::Degrees) {
            double& radians = *std::get<double*>(d->var);
            radians = std::clamp(int(std::lround(radians / kDegToRad)), d->min, d->max) * kDegToRad;
        } else {
            int& value = *std::get<int*>(d->var);
            value = std::clamp(value, d->min, d->max);
        }
    }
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

QString EffectiveServicePassword() {
    return Password.isEmpty() ? InstallationServicePassword() : Password;
}

QString SiteServicePassword() {
    return InstallationServicePassword();
}

bool ServicePasswordMatches(const QString& typed) {
    return ServicePassword::Matches(EffectiveServicePassword(), typed.trimmed());
}

void ForgetUsersCopyOfSitePassword() {
    if (Password.isEmpty())
        return;
    Password.clear();
    if (AppRegistry && AppRegistry->hasValue("Administration", "Password")) {
        AppRegistry->deleteValue("Administration", "Password");
        if (!AppRegistry->save())
            LogDebug("The service password could not be taken out of " + AppRegistry->path());
    }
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
    // Only below the installation's own library folder, found from the program's place. The build
    // folder mirrors that place with a link to its packages; no other folder is ever looked at.
    const QString programDir = QCoreApplication::applicationDirPath();
#ifdef ORVENDAL_INSTALLED_LASER_PACKAGE_DIR
    return QDir::cleanPath(programDir + "/" ORVENDAL_INSTALLED_LASER_PACKAGE_DIR);
#else
    return Settings::LaserPackageFolder;
#endif
}

QString InstalledUserDataFolder() {
    // The program of a build folder has the defaults file beside it (an installation has it in its
    // configuration folder, never beside the program): it keeps its data in the working folder.
    if (QFile::exists(QCoreApplication::applicationDirPath() + "/OrvendalDefaults.ini"))
        return QString();
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return base + "/Orvendal/";
}

QString InstallationServicePasswordPath() {
    return QFileInfo(InstallationDefaultsPath()).absolutePath() + "/service-password";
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
