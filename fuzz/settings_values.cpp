// Settings values as the store holds them (regional floats, times of day, colours, 64-bit counts,
// whole numbers): any store text loads; what a load and save writes loads and saves to the same
// text; a number or time written in the regional format reads back to what was written.
// The first input byte picks the regional format, the rest is the store's text.
#include "FuzzCheck.h"
#include "FuzzFiles.h"
#include "marking/app/F_Settings.h"
#include "platform/IniStore.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <cstdlib>
#include <iterator>
#include <optional>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    SetInstallationDefaultsPath(fuzzScratchFile(QStringLiteral("no-defaults.ini")));
    return 0;
}

namespace {

// Loads the store into the settings values and saves them back; the store's text afterwards, or
// nothing when the save was refused.
std::optional<QByteArray> loadAndSave() {
    Settings::ResetToDefaults();
    Settings::ResetAppDefaults();
    LoadSettingsFromRegistery();
    LoadPulseCounters();
    ClampSpinEditSettings();
    try {
        SaveSettingsToRegistery();
    } catch (const RegistryWriteError&) {
        return std::nullopt;
    }
    FUZZ_CHECK(SavePulseCounters());
    return AppRegistry->toText();
}

void checkRegional(const QString& text) {
    if (const std::optional<double> v = regional::StrToFloat(text)) {
        FUZZ_CHECK(std::isfinite(*v));
        const QString written = regional::FloatToStr(*v);
        const std::optional<double> back = regional::StrToFloat(written);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(regional::FloatToStr(*back) == written);
    }
    if (const std::optional<QTime> t = regional::StrToTime(text)) {
        FUZZ_CHECK(t->isValid());
        const std::optional<QTime> back = regional::StrToTime(regional::TimeToStr(*t));
        FUZZ_CHECK(back.has_value() && back->hour() == t->hour() && back->minute() == t->minute() &&
                   back->second() == t->second());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const char* const locales[] = {"C", "de_DE", "en_US", "fr_FR", "fi_FI", "ar_EG", "hi_IN", "ja_JP"};
    QLocale::setDefault(QLocale(QString::fromLatin1(locales[data[0] % std::size(locales)])));
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    const QString path = fuzzScratchFile(QStringLiteral("Orvendal.ini"));
    QFile::remove(path);
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    OpenAppRegistry(path);
    for (const QString& section : AppRegistry->sections())
        for (const QString& name : AppRegistry->names(section))
            checkRegional(AppRegistry->readString(section, name));

    const std::optional<QByteArray> first = loadAndSave();
    if (first) {
        const std::optional<QByteArray> second = loadAndSave();
        FUZZ_CHECK(second.has_value());
        FUZZ_CHECK(*second == *first);
    }
    CloseAppRegistry();
    QLocale::setDefault(QLocale::c());
    return 0;
}
