#include "SettingsFile.h"

#include "QtIniNotation.h"
#include "RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

SettingsFile::SettingsFile(const QString& path) : store(path, false, IniStore::Access::Shared) {
    store.setLineEnd(IniStore::LineEnd::AsRead);
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::applicationPath() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.config";
    return base + "/" + QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName() +
           ".ini";
}

QVariant SettingsFile::value(const QString& key, const QVariant& def) const {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        if (it->first == key)
            return it->second;
    // Read from the store's text itself: no other file is needed, so a full temporary folder
    // cannot turn a setting into its default.
    QString section, name;
    QtIniNotation::splitKey(key, section, name);
    if (!store.hasValue(section, name))
        return def;
    return QtIniNotation::read(store.readString(section, name));
}

bool SettingsFile::contains(const QString& key) const {
    for (const auto& change : changes)
        if (change.first == key)
            return true;
    QString section, name;
    QtIniNotation::splitKey(key, section, name);
    return store.hasValue(section, name);
}

void SettingsFile::setValue(const QString& key, const QVariant& value) {
    changes.emplace_back(key, value);
}

bool SettingsFile::save(QString* error) {
    if (changes.empty())
        return true;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!store.loadError().isEmpty())
        return fail(store.loadError() + "; the file is left unchanged");
    // Only the application's own folder is made; a file elsewhere (a project's companion) goes
    // into a folder that is there, or nowhere.
    const QFileInfo info(store.path());
    if (!info.absoluteDir().exists() &&
        info.absoluteFilePath() != QFileInfo(applicationPath()).absoluteFilePath())
        return fail(QStringLiteral("Cannot write \"%1\": the folder \"%2\" does not exist")
                        .arg(store.path(), info.absolutePath()));
    // Qt writes the values in its notation, in a scratch file of its own; only those lines go into
    // the file.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return fail(QStringLiteral("Cannot write \"%1\": no scratch folder for its values (%2)")
                        .arg(store.path(), scratch.errorString()));
    const QString file = scratch.filePath("write.ini");
    {
        QSettings writer(file, QSettings::IniFormat);
        for (const auto& [key, value] : changes)
            writer.setValue(key, value);
        writer.sync();
    }
    QByteArray written;
    if (RegularFile::read(file, IniStore::MaxFileSize, &written) != RegularFile::Status::Ok)
        return fail(
            QStringLiteral("Cannot write \"%1\": its values could not be put in writing").arg(store.path()));
    bool differs = false;
    QString section;
    for (QByteArray line : written.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromUtf8(line.mid(1, line.size() - 2));
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QString name = QString::fromUtf8(line.left(eq));
        const QString text = QString::fromUtf8(line.mid(eq + 1));
        // A value the file already holds keeps its line as it is (a hand-written "true " too).
        if (store.hasValue(section, name) && store.readString(section, name).trimmed() == text.trimmed())
            continue;
        if (!store.writeString(section, name, text))
            return fail(store.saveError());
        differs = true;
    }
    if (differs && !store.save())
        return fail(store.saveError());
    changes.clear();
    return true;
}
