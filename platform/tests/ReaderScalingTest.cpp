// The INI store and the settings files on it read in time linear in every dimension a file can
// grow in, within a stated multiple of it in memory. (The programs' own files on the store, the
// drawings and the counters, have rows beside their readers' tests.)
#include "platform/IniStore.h"
#include "platform/SettingsFile.h"
#include "platform/testing/ScalingTable.h"

namespace {

using scaling::repeated;

// Numbers of a fixed width, so that an input at 8n holds 8 times the bytes.
QByteArray number(int i) {
    return QByteArray::number(i).rightJustified(7, '0');
}

QByteArray names(int n) {
    QByteArray text = "[General]\n";
    for (int i = 0; i < n; ++i)
        text += "Name" + number(i) + "=" + number(i * 3) + "\n";
    return text;
}

QByteArray sections(int n) {
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += "[Section" + number(i) + "]\nValue=" + number(i) + "\n";
    return text;
}

// The dimensions of an INI file. The rows of one long line start at 2 MB: a line the processor's
// caches hold at n but not at 8n reads several times faster per byte, which no reader can help.
// The names of one section stay at sizes whose table the processor's second-level cache holds at
// both n and 8n: past it, every new name's look-up is a miss, and on a busy machine the other
// programs' misses slow the large input's more than the small one's (a table that compared each
// name with every earlier one still reads 60 times slower at 8n).
std::vector<scaling::Row> iniRows(const char* reader, const char* fileName) {
    return {
        {reader, "NamesPerSection", fileName, 1000, names, 48},
        {reader, "Sections", fileName, 2000, sections, 48},
        {reader, "BlankLines", fileName, 200000, [](int n) { return "[A]\nx=1\n" + QByteArray(n, '\n'); },
         48},
        {reader, "CommentLines", fileName, 20000,
         [](int n) { return "[A]\nx=1\n" + repeated("; a comment line\n", n); }, 48},
        {reader, "ValueLength", fileName, 2000000,
         [](int n) { return "[A]\nx=" + QByteArray(n, 'v') + "\n"; }, 24},
        {reader, "NameLength", fileName, 2000000, [](int n) { return "[A]\n" + QByteArray(n, 'k') + "=1\n"; },
         24},
        {reader, "SectionNameLength", fileName, 2000000,
         [](int n) { return "[" + QByteArray(n, 's') + "]\nx=1\n"; }, 24},
    };
}

QString readIni(const QString& path) {
    IniStore store(path, false);
    if (!store.loadError().isEmpty())
        return store.loadError();
    (void)store.readString("General", "Name1");
    return QString();
}

QString readSettings(const QString& path) {
    SettingsFile settings(path);
    if (!settings.error().isEmpty())
        return settings.error();
    (void)settings.value("General/Name1");
    return QString();
}

const std::vector<scaling::Row> iniStoreRows = iniRows("IniStore", "s.ini");
const std::vector<scaling::Row> settingsRows = iniRows("SettingsFile", "s.ini");

} // namespace

INSTANTIATE_SCALING_TABLE(IniStore, iniStoreRows, readIni);
INSTANTIATE_SCALING_TABLE(SettingsFile, settingsRows, readSettings);
