#include "SettingsFile.h"

#include "RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Writes a text the program made itself into its own scratch folder.
bool writeScratch(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

SettingsFile::SettingsFile(const QString& path)
    : store(path, false, IniStore::Access::Shared), scratch(std::make_unique<QTemporaryDir>()) {
    store.setLineEnd(IniStore::LineEnd::AsRead);
    loadReader();
}

void SettingsFile::loadReader() {
    // The values as the file holds them, handed to QSettings in a file of this program's own, so
    // that Qt's notation reads as QSettings reads it.
    reader.reset();
    QByteArray text;
    for (const QString& section : store.sections()) {
        text += '[' + section.toUtf8() + "]\n";
        for (const QString& name : store.names(section))
            text += name.toUtf8() + '=' + store.readString(section, name).toUtf8() + '\n';
    }
    const QString file = scratch->filePath("read.ini");
    if (scratch->isValid() && writeScratch(file, text))
        reader = std::make_unique<QSettings>(file, QSettings::IniFormat);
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
    return reader ? reader->value(key, def) : def;
}

bool SettingsFile::contains(const QString& key) const {
    for (const auto& change : changes)
        if (change.first == key)
            return true;
    return reader && reader->contains(key);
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
    if (!scratch->isValid())
        return fail(
            QStringLiteral("Cannot write \"%1\": no scratch folder for its values").arg(store.path()));
    // Qt writes the values in its notation; only those lines go into the file.
    const QString file = scratch->filePath("write.ini");
    QFile::remove(file);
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
    // What is read from now on is what the file holds.
    loadReader();
    return true;
}
