#include "marking/app/F_Settings.h"
#include "marking/app/ServicePassword.h"
#include "marking/engine/Logging.h"
#include "marking/engine/SettingsTable.h"
#include "platform/IniStore.h"

#include "SettingsStoreSetUp.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace Settings;

namespace {

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        OpenTestSettingsStore(path());
    }
    void TearDown() override {
        CloseAppRegistry();
        QLocale::setDefault(QLocale::c());
        SetLogCapture({});
    }
    QString path() const { return dir.filePath("Orvendal.ini"); }
    // What another program (or the next start) sees in the file.
    QString stored(const char* section, const char* name) const {
        return IniStore(path(), false).readString(section, name, "<missing>");
    }
    void store(const char* section, const char* name, const QString& value) {
        AppRegistry->writeString(section, name, value);
    }

    QTemporaryDir dir;
};

// Texts the first save writes after a load from an empty store (decimal point locale): one value of
// each kind, and the values whose names or defaults are spelled oddly. Each is the settings table's
// own row (SettingsTable.h), of the kind given.
struct Saved {
    const char* key;
    Kind kind;
    const char* text;
};
const Saved kDefaults[] = {
    {"MouseWheel/Increments", Kind::Int, "120"},
    {"Hardware/UseZaxis", Kind::Bool, "1"},
    {"Positioning/StartUp_Y", Kind::Float, "12.5"},
    {"Marking/CornerSpeed", Kind::Float, "0.02"},
    {"Colors/Girdle", Kind::Color, "16711935"},
    {"Marking/IntervalTwoStopTime", Kind::Time, "18:00:00"},
    {"Hardware/TotalPulseCount", Kind::Int64, "0"},
    {"Marking/ContourResolution", Kind::Degrees, "6"},
    {"Hardware/UseAaxis", Kind::Never, "0"},
    // Spelled oddly.
    {"LaserSource/LaserName", Kind::Text, "Unkown laser model !!!"},
    {"Motion/XY_CountsPerMM", Kind::Int, "10000"},
    {"Motion/A_CountsPerDeg", Kind::Int, "50000"},
    {"Backup/Auto_Backup", Kind::Bool, "1"},
    {"Hardware/ZAxesLowCurrentMode", Kind::Bool, "1"},
    {"Marking/DeleteZAZBZCAfterF12", Kind::Bool, "0"},
};

TEST_F(SettingsStore, EmptyStoreGivesTheDefaultsAndTheFirstSaveWritesThemInShortestForm) {
    LoadStartupSettings();
    EXPECT_EQ(VideoTwo_CrossHairX, 384);
    EXPECT_EQ(VideoTwo_VideoRefresh, 40);
    EXPECT_DOUBLE_EQ(AfterMarking_Z, 12.5);
    EXPECT_DOUBLE_EQ(BeforeMarking_Z, 12.5);
    EXPECT_DOUBLE_EQ(YMovementSpeedUp, 1);
    EXPECT_NEAR(WheelTick1_X, 1000.0 / 300, 1e-12);
    EXPECT_EQ(IntervalOneStopTime, QTime(12, 30, 0));
    EXPECT_EQ(BackupPathText, ""); // no backup until the site names a folder
    EXPECT_EQ(BackupDateText, "N/A");

    SaveSettingsToRegistery();
    for (const Saved& s : kDefaults) {
        const Setting* row = FindSetting(s.key);
        ASSERT_NE(row, nullptr) << s.key;
        EXPECT_EQ(row->kind, s.kind) << s.key;
        EXPECT_EQ(stored(row->section, row->name), s.text) << s.key;
    }
    // Loaded only: the save leaves them out.
    for (const auto& [section, name] : {std::pair{"VideoTwo", "VideoScale"},
                                        {"3DMouse", "XMovementSpeedUp"},
                                        {"Positioning", "BeforeAndAfterMarking_Z"}})
        EXPECT_EQ(stored(section, name), "<missing>") << section << "/" << name;
    // The save follows the documented order: MouseWheel first, the interval times last.
    const QStringList names = IniStore(path(), false).names("Marking");
    EXPECT_EQ(names.first(), "PulseDistance");
    EXPECT_EQ(names.last(), "IntervalTwoStopTime");
    EXPECT_EQ(IniStore(path(), false).sections().first(), "MouseWheel");
}

TEST_F(SettingsStore, StoredTextsLoadWithTheirFallbacksAndClamps) {
    struct Case {
        const char* section;
        const char* name;
        const char* text; // nullptr: missing
        std::function<double()> value;
        double expected;
    };
    const Case cases[] = {
        {"Motion", "X_Accel", "abc", [] { return X_Accel; }, 100},
        {"Motion", "Y_Accel", nullptr, [] { return Y_Accel; }, 5},
        {"Marking", "MarkingSpeed", "fast", [] { return MarkingSpeed; }, 0.2},
        {"Marking", "LinearDecel", "", [] { return LinearDecel; }, 1},
        {"Positioning", "StartUp_Y", "x", [] { return StartUp_Y; }, 15},
        {"Motion", "XY_CountsPerMM", "many", [] { return double(XY_CountsPerMM); }, 10000},
        {"Hardware", "InvertGate", "yes", [] { return double(InvertGate); }, 0},
        {"Hardware", "InvertShutter", "7", [] { return double(InvertShutter); }, 1},
        {"Hardware", "PulseCount", "12x", [] { return double(PulseCount); }, 0},
        {"Hardware", "TotalPulseCount", "9000000000", [] { return double(TotalPulseCount); }, 9e9},
        {"Hardware", "UseAaxis", "1", [] { return double(UseAaxis); }, 0},
        {"Marking", "ContourResolution", "15", [] { return ContourResolution; },
         10 * 0.017453292519943295769},
        {"Marking", "ContourBuffering", "5", [] { return double(ContourBuffering); }, 20},
        {"Video", "VideoRefresh", "2000", [] { return double(VideoRefresh); }, 1000},
        {"LaserSource", "PulseTrainCount", "0", [] { return double(PulseTrainCount); }, 1},
        {"Video", "VideoScale", "1", [] { return WheelTick1_X; }, 1},
        {"Positioning", "StartUp_Z", "20", [] { return AfterMarking_Z; }, 20},
        {"3DMouse", "ZMovementSpeedUp", "?", [] { return ZMovementSpeedUp; }, 1},
        {"Colors", "Grid", "123", [] { return double(ColorGrid); }, 123},
        {"Colors", "Girdle", "-16777201", [] { return double(ColorGirdle); }, 0xFF00000F},
        {"Colors", "Girdle", "4278190095", [] { return double(ColorGirdle); }, 0xFF00000F},
        {"Colors", "Girdle", "99999999999", [] { return double(ColorGirdle); }, 16711935},
    };
    for (const Case& c : cases) {
        if (c.text)
            store(c.section, c.name, c.text);
        LoadStartupSettings();
        EXPECT_NEAR(c.value(), c.expected, 1e-12) << c.section << "/" << c.name;
        AppRegistry->deleteValue(c.section, c.name);
    }

    store("Positioning", "StartUp_Z", "7.5");
    store("Positioning", "BeforeAndAfterMarking_Z", "bad");
    store("Marking", "IntervalTwoStartTime", "noon");
    LoadStartupSettings();
    EXPECT_DOUBLE_EQ(BeforeMarking_Z, 7.5);
    EXPECT_EQ(IntervalTwoStartTime, QTime(13, 30, 0));

    store("Hardware", "UseAaxis", "1");
    store("Colors", "Selected", "-16777201");
    LoadStartupSettings();
    SaveSettingsToRegistery();
    EXPECT_EQ(stored("Hardware", "UseAaxis"), "0");
    // A system colour goes back in the signed form it came in.
    EXPECT_EQ(stored("Colors", "Selected"), "-16777201");
}

// Floats travel in the user's regional format.
class RegionalFloats : public SettingsStore, public ::testing::WithParamInterface<const char*> {};

TEST_P(RegionalFloats, WrittenAndReadInTheRegionalFormat) {
    const QLocale locale(GetParam());
    QLocale::setDefault(locale);
    const QString separator = locale.decimalPoint();
    const bool point = separator == ".";
    // Only the separator is regional: digits and the minus sign stay ASCII.
    const auto regionalText = [&separator](QString text) { return text.replace('.', separator); };

    MarkingSpeed = 0.25;
    X_Speed = 12345.5;
    Goto2_A = -3;
    Goto1_A = -0.125;
    SaveSettingsToRegistery();
    EXPECT_EQ(stored("Marking", "MarkingSpeed"), regionalText("0.25"));
    EXPECT_EQ(stored("Motion", "X_Speed"), regionalText("12345.5"));
    EXPECT_EQ(stored("Positioning", "Goto2_A"), "-3");
    EXPECT_EQ(stored("Positioning", "Goto1_A"), regionalText("-0.125"));

    ResetToDefaults();
    LoadSettingsFromRegistery();
    EXPECT_DOUBLE_EQ(MarkingSpeed, 0.25);
    EXPECT_DOUBLE_EQ(X_Speed, 12345.5);
    EXPECT_DOUBLE_EQ(Goto2_A, -3);
    EXPECT_DOUBLE_EQ(Goto1_A, -0.125);

    // What another program writes here is read as well.
    store("Positioning", "Goto3_A", regionalText("-2.5"));
    LoadSettingsFromRegistery();
    EXPECT_DOUBLE_EQ(Goto3_A, -2.5);

    // A text in the other convention does not parse here and gives the fallback.
    store("Marking", "PulseDistance", point ? "0,75" : "0.75");
    store("Motion", "Z_Decel", point ? "1,000" : "1.000");
    LoadSettingsFromRegistery();
    EXPECT_DOUBLE_EQ(PulseDistance, 0.5);
    EXPECT_DOUBLE_EQ(Z_Decel, 100);

    // Missing values take their default in either convention (not the fallback).
    AppRegistry->eraseSection("Motion");
    LoadSettingsFromRegistery();
    EXPECT_DOUBLE_EQ(X_Accel, 5);
    EXPECT_DOUBLE_EQ(StartUp_Y, 12.5);

    EXPECT_EQ(regional::StrToTime(regional::TimeToStr(QTime(13, 30, 5))), QTime(13, 30, 5));
}

INSTANTIATE_TEST_SUITE_P(Locales, RegionalFloats,
                         ::testing::Values("C", "en_US", "de_DE", "fr_FR", "sv_SE", "ar_EG"));

// The dialog's controls: defaults of missing values on Cancel and the values saved from controls.
class FakeControls : public SettingsControls {
public:
    std::map<QString, QString> texts;
    std::optional<QString> controlText(const QString& section, const QString& name) const override {
        const auto it = texts.find(section + "/" + name);
        return it == texts.end() ? std::nullopt : std::optional<QString>(it->second);
    }
};

TEST_F(SettingsStore, ControlsGiveDefaultsOnReloadAndSomeSavedTexts) {
    FakeControls controls;
    controls.texts = {{"Motion/X_Speed", "7"},
                      {"Video/VideoScale", "150"},
                      {"Hardware/UseZaxis", "0"},
                      {"Marking/ContourResolution", "8"},
                      {"Motion/X_Reversed", "1"}};
    store("Motion", "Y_Speed", "3");
    LoadSettingsFromRegistery(&controls);
    EXPECT_DOUBLE_EQ(X_Speed, 7); // missing: what the dialog showed last
    EXPECT_DOUBLE_EQ(Y_Speed, 3); // stored
    EXPECT_EQ(VideoScale, 150);
    EXPECT_EQ(VideoTwo_VideoScale, 150); // the Video page's box
    EXPECT_FALSE(UseZaxis);

    X_Reversed = false;
    SaveSettingsToRegistery(&controls);
    EXPECT_EQ(stored("Marking", "ContourResolution"), "8");
    EXPECT_EQ(stored("Motion", "X_Reversed"), "1");
    EXPECT_EQ(stored("Motion", "X_Speed"), "7"); // from the value, not the control
}

TEST_F(SettingsStore, ServicePasswordComesFromTheInstallationAndIsNeverLogged) {
    QStringList lines;
    SetLogCapture([&lines](const QString& l) { lines << l; });
    LoadStartupSettings();
    EXPECT_TRUE(Password.isEmpty()) << "the user set none";
    EXPECT_TRUE(ServicePassword::IsHash(EffectiveServicePassword())); // the installed file holds no password
    EXPECT_FALSE(IniStore(ORVENDAL_DEFAULTS_FILE, false).hasSection("Administration"))
        << "the defaults file no longer holds the password";
    EXPECT_TRUE(ServicePasswordMatches("KANDOLB "));
    EXPECT_FALSE(ServicePasswordMatches("kandolb"));
    SaveSettingsToRegistery();
    EXPECT_TRUE(lines.contains("AppRegistry.WriteString Hardware EnableOnDelay0"));
    EXPECT_TRUE(lines.contains("AppRegistry.WriteString Hardware SystemOnDelay0"));
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains("KANDOLB")) << l.toStdString();

    // A stored password wins; without one and without the installation's file nothing unlocks.
    store("Administration", "Password", "s3cret");
    LoadSettingsFromRegistery();
    EXPECT_TRUE(ServicePasswordMatches("s3cret"));
    AppRegistry->deleteValue("Administration", "Password");
    SetInstallationDefaultsPath(dir.filePath("none.ini"));
    LoadSettingsFromRegistery();
    EXPECT_FALSE(ServicePasswordMatches(""));
    EXPECT_FALSE(ServicePasswordMatches("KANDOLB"));
}

// The service password comes from the installation's service-password file and is the site's: the
// user's file holds it only when it is the user's own, so a later change by the site reaches the
// user. Whatever was in the clear, the user's file holds only a hash after the load.
TEST_F(SettingsStore, ServicePasswordIsSavedOnlyWhenItIsTheUsersOwn) {
    using Text = std::optional<QString>; // nothing: no such file or value
    const struct {
        const char* what;
        Text inUsersFile, siteAtSave, siteLater;
        Text storedAfterSave; // the password whose hash the user's file holds
        QString passwordLater;
    } cases[] = {
        {"never saved", {}, "site1", "site1", {}, "site1"},
        {"the user's own", "mine", "site1", "site2", "mine", "mine"},
        {"the user's own with blanks around it", " mine\t", "site1", "site2", "mine", "mine"},
        {"the site's changed after a save", {}, "site1", "site2", {}, "site2"},
        {"the site's missing at the save", {}, {}, "site2", {}, "site2"},
        {"a copy of the site's saved earlier", "site1", "site1", "site2", {}, "site2"},
        {"a copy of the site's with blanks", "site1 ", " site1", "site2", {}, "site2"},
        {"the site's hashed, a copy in the clear",
         "site1",
         ServicePassword::Hash("site1"),
         "site2",
         {},
         "site2"},
        {"the site's hashed, the user's own", "mine", ServicePassword::Hash("site1"), "site2", "mine",
         "mine"},
    };
    SetInstallationDefaultsPath(dir.filePath("OrvendalDefaults.ini"));
    const QString site = InstallationServicePasswordPath();
    ASSERT_EQ(site, dir.filePath("service-password"));
    auto setSite = [&site](const Text& password) {
        QFile::remove(site);
        if (password) {
            QFile f(site);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(password->toUtf8() + "\n");
        }
    };
    for (const auto& c : cases) {
        AppRegistry->deleteValue("Administration", "Password");
        if (c.inUsersFile)
            store("Administration", "Password", *c.inUsersFile);
        setSite(c.siteAtSave);
        LoadSettingsFromRegistery();
        SaveSettingsToRegistery(); // Settings > OK
        const QString saved = stored("Administration", "Password");
        if (c.storedAfterSave) {
            EXPECT_TRUE(ServicePassword::IsHash(saved)) << c.what;
            EXPECT_TRUE(ServicePassword::Matches(saved, *c.storedAfterSave)) << c.what;
        } else {
            EXPECT_EQ(saved, "<missing>") << c.what;
        }
        setSite(c.siteLater);
        LoadSettingsFromRegistery(); // the next start
        EXPECT_TRUE(ServicePasswordMatches(c.passwordLater)) << c.what;
        EXPECT_FALSE(ServicePasswordMatches(c.passwordLater + "x")) << c.what;
    }
}

// A password in the clear in the user's file opens; the user's file gets its hash at the first
// load, and no file the program writes holds it in the clear.
TEST_F(SettingsStore, ServicePasswordInTheClearIsTakenOnceAndKeptHashed) {
    const QString plain = QString::fromUtf8("Sërvice 7");
    store("Administration", "Password", plain);
    LoadStartupSettings();
    EXPECT_TRUE(ServicePasswordMatches(plain));
    EXPECT_FALSE(ServicePasswordMatches("KANDOLB"));
    EXPECT_TRUE(ServicePassword::IsHash(stored("Administration", "Password")));
    const QString once = stored("Administration", "Password");
    LoadStartupSettings(); // the next start finds the hash and keeps it
    EXPECT_EQ(stored("Administration", "Password"), once);
    EXPECT_TRUE(ServicePasswordMatches(plain));
    SaveSettingsToRegistery();
    EXPECT_TRUE(ServicePasswordMatches(plain));
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(plain.toUtf8())) << f.fileName().toStdString();
    }
}

TEST_F(SettingsStore, FileIsPrivateAndSharedValuesAreReadAnew) {
    SaveSettingsToRegistery();
    EXPECT_EQ(QFile::permissions(path()) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

    EXPECT_EQ(ReadSharedInteger("LaserSource", "EX5BlowerStatus", 0), 0);
    IniStore other(path());
    other.writeString("LaserSource", "EX5BlowerStatus", "3");
    other.writeString("BarCode", "ScannedCode", "R123");
    EXPECT_EQ(ReadSharedInteger("LaserSource", "EX5BlowerStatus", 0), 3);
    EXPECT_EQ(ReadSharedString("BarCode", "ScannedCode", ""), "R123");
}

TEST_F(SettingsStore, RefusedWriteRaises) {
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OpenAppRegistry(dir.filePath("file/Orvendal.ini"));
    EXPECT_THROW(SaveSettingsToRegistery(), RegistryWriteError);
}

} // namespace
