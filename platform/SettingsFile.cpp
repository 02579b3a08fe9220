#include "SettingsFile.h"

#include "QtIniNotation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
    // Each value in Qt's notation, written into its line; a value the file already holds keeps its
    // line as it is (a hand-written "true " too).
    bool differs = false;
    for (const auto& [key, value] : changes) {
        QString section, name;
        QtIniNotation::splitKey(key, section, name);
        const QString text = QtIniNotation::write(value);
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
