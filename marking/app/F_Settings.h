// The settings store of Orvendal: the registry store AppRegistry and the settings values that live
// for the whole process. The values the marking engine reads are those of Settings.h; this unit
// declares the rest and moves all of them between the store and memory. Each stored value is
// declared once, as a row of SettingsTable.h (name, default, range, how it is written): the engine's
// rows in EngineSettings, this unit's in F_Settings.cpp, which places them in the store's order.
#pragma once

#include "marking/engine/EngineServices.h"
#include "marking/engine/Settings.h"

#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>
#include <stdexcept>

class IniStore;

namespace Settings {

// MouseWheel
extern int Increments;
extern int Events;
extern double WheelTick1_Z;
extern double WheelTick2_X, WheelTick2_Y, WheelTick2_Z, WheelTick2_A;
extern double WheelTick3_X, WheelTick3_Y, WheelTick3_Z, WheelTick3_A;
extern int WheelBuffer;
// One video pixel in micrometres (computed from the video scale, never stored).
extern double WheelTick1_X, WheelTick1_Y, WheelTick1_A;

// Colors (the overlay's own; the outline colours are the engine's)
extern TColor ColorCrossHair;
extern TColor ColorGirdle;
extern TColor ColorGrid;

// Video
extern int CrossHairX, CrossHairY;
extern int VideoScale;   // pixels per mm in X
extern int VideoAspect;  // %
extern int VideoRefresh; // ms
// VideoTwo
extern int VideoTwo_CrossHairX, VideoTwo_CrossHairY, VideoTwo_VideoScale, VideoTwo_VideoAspect,
    VideoTwo_VideoRefresh;

// Marking
extern bool DeleteLabelAfterF10, DeletePictureAfterF10, DeleteLogoAfterF10, DeleteSpaceAfterF10;
extern bool TargetLabelAfterF10, FormatLabelText, DeleteZAZBZCAfterF12, AutoTemplateName;
extern QTime IntervalOneStartTime, IntervalOneStopTime, IntervalTwoStartTime, IntervalTwoStopTime;

// Positioning
extern double Goto1_X, Goto1_Y, Goto1_Z, Goto1_A;
extern double Goto2_X, Goto2_Y, Goto2_Z, Goto2_A;
extern double Goto3_X, Goto3_Y, Goto3_Z, Goto3_A;

// 3DMouse: factors of the key-jog steps
extern double XMovementSpeedUp, YMovementSpeedUp, ZMovementSpeedUp;

// Hardware
extern bool XAxesLowCurrentMode, YAxesLowCurrentMode, ZAxesLowCurrentMode;
extern int64_t TotalPulseCount, PulseCount;

// Administration: the user's own service password's hash (ServicePassword.h), never the password
// itself; empty when the user set none, and then the site's counts (EffectiveServicePassword)
extern QString Password;

// LaserSource
extern int PulseTrainCount;
extern int PulseTrainRate; // Hz

// Backup
extern bool Auto_Backup;
// Backup/BackupPath and Backup/Backupdate as loaded, for the dialog's backup labels.
extern QString BackupPathText;
extern QString BackupDateText;

// Command-line switch /NOVIDEO (it has no effect).
extern bool NoVideo;

// Puts every stored value back to its default, the engine's too, and the values of this unit that
// are not stored.
void ResetAppDefaults();

struct Setting;
// The declaration of a stored value by "Section/Name" (SettingsTable.h), or null.
const Setting* FindSetting(const QString& key);

} // namespace Settings

// What the settings dialog's controls show. Loading takes a missing value's default from the
// control that shows it (so Cancel keeps what the dialog showed last); saving takes a few values
// from their controls. Without a dialog, the design values and the settings values are used.
class SettingsControls {
public:
    virtual ~SettingsControls() = default;
    // The text, index, state ("1"/"0") or colour number the control of section/name shows, or
    // nothing when no control shows it.
    virtual std::optional<QString> controlText(const QString& section, const QString& name) const = 0;
};

// Raised by the save when the store cannot be written.
class RegistryWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads every loaded value, in the order of the settings dialog's load, into the settings values.
void LoadSettingsFromRegistery(const SettingsControls* controls = nullptr);
// Writes every saved value; throws RegistryWriteError when the store refuses the write.
void SaveSettingsToRegistery(const SettingsControls* controls = nullptr);
// Hardware/TotalPulseCount and Hardware/PulseCount (unparsable text gives 0), and their write-back.
void LoadPulseCounters();
// False, with the reason in *error, when the counts could not be saved (the old file stays).
bool SavePulseCounters(QString* error = nullptr);
// Writes counts that still wait for their throttled save (PulseCounters.h), if any.
void SavePendingPulseCounters();
// Brings the values shown in spin boxes into the boxes' ranges (as showing them in the dialog does)
// and recomputes what depends on them.
void ClampSpinEditSettings();
// What the settings dialog's creation leaves behind: the values loaded, the pulse counters loaded,
// the spin-box values clamped.
void LoadStartupSettings();

// WheelTick1_X, _Y, _A for a video scale: one pixel in micrometres, 1 below a scale of 2.
double WheelTickForScale(int scale);

// The service password that counts now: the user's own, else the site's, read from the site's file
// at each call (a change by the site reaches a running program).
QString EffectiveServicePassword();
// The site's service password (hash, a password in the clear not hashed yet, or empty).
QString SiteServicePassword();
// True when a typed text unlocks the service settings. An empty password never does.
bool ServicePasswordMatches(const QString& typed);
// The user's own password turned out to be the site's (the typed text matched both): the user's
// copy goes from memory and from the user's file.
void ForgetUsersCopyOfSitePassword();

// The registry store: the user's "Orvendal.ini" (ORVENDAL_CONFIG_DIR moves the folder).
QString AppRegistryPath();
// Opens AppRegistry on a path (the default path when empty); CloseAppRegistry frees it.
IniStore* OpenAppRegistry(const QString& path = QString());
void CloseAppRegistry();
// Reads a value that another program writes: the store is read anew first.
QString ReadSharedString(const QString& section, const QString& name, const QString& def);
int ReadSharedInteger(const QString& section, const QString& name, int def);

// The installation's settings defaults: "OrvendalDefaults.ini" beside the program when it is there
// (the build folder), else in the installed configuration folder; tests point it elsewhere.
QString InstallationDefaultsPath();
void SetInstallationDefaultsPath(const QString& path);
// The site's service password (ServicePassword.h): "service-password" beside the defaults file.
QString InstallationServicePasswordPath();
// The one folder laser-source packages are loaded from: the installed package folder (below the
// installed library folder, found from the program's own folder; a build folder mirrors it).
QString InstalledLaserPackageFolder();
// The user's data folder for logos and templates ("<XDG data home>/Orvendal/"), or empty for the
// program in its build folder (the one with the defaults file beside it).
QString InstalledUserDataFolder();

// Text conversions of the store in the user's regional format.
namespace regional {
// Shortest general form, up to 15 significant digits ("0.5", "10", "0,02" under a decimal comma).
QString FloatToStr(double v);
// A complete number in the regional format, surrounding blanks allowed.
std::optional<double> StrToFloat(const QString& text);
// The regional long time format, without a time zone.
QString TimeToStr(const QTime& t);
std::optional<QTime> StrToTime(const QString& text);
} // namespace regional
