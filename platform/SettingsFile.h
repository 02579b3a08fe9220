// A settings file in Qt's INI notation (QSettings' typed values: sizes, points, byte arrays,
// quoted texts), read and written without letting QSettings touch the file itself: QSettings
// opens its file with a blocking open and reads it whole, so a FIFO there hangs the program and a
// link to /dev/zero eats its memory, and it writes every line anew in UTF-8, turning a hand-edited
// Windows-1252 character into U+FFFD.
//
// The file is read through the bounded reader (a regular file of at most IniStore::MaxFileSize
// bytes, opened without blocking; anything else is refused with error(), and never written
// over). Its lines are read as IniStore reads them (UTF-8 when valid, else Windows-1252) and the
// values are read in Qt's notation straight from them (QtIniNotation), with no other file. A
// save writes only the values that were set and differ from the file's: every other line keeps
// its bytes, a changed line keeps its code where that code holds it, and the file is replaced
// atomically with the line ends it had.
#pragma once

#include "IniStore.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

class SettingsFile {
public:
    // Reads the file; a missing one reads as empty and is made by the first save.
    explicit SettingsFile(const QString& path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The application's own settings file, where a default QSettings of the INI format keeps it:
    // the user's configuration folder, the organisation's folder, the application's name + ".ini".
    static QString applicationPath();

    QString path() const { return store.path(); }
    // Why the file could not be read ("Cannot read "PATH": REASON"), or empty: its values then
    // read as missing and every save is refused.
    QString error() const { return store.loadError(); }

    QVariant value(const QString& key, const QVariant& def = QVariant()) const;
    bool contains(const QString& key) const;
    // Keeps a value for the next save(); reading it gives it back at once.
    void setValue(const QString& key, const QVariant& value);
    // Writes the values set since the last save; false with the reason in *error when the file
    // cannot be written (or could not be read). Nothing set, or nothing that differs: nothing is
    // written.
    bool save(QString* error = nullptr);

private:
    IniStore store;
    std::vector<std::pair<QString, QVariant>> changes;
};
