#include "IniStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

IniStore::IniStore(const QString& path, bool autoSave, Access access)
    : m_path(path), m_autoSave(autoSave), m_access(access) {
    reload();
}

IniStore::~IniStore() = default;

QString IniStore::configFolder() {
    const QByteArray over = qgetenv("ORVENDAL_CONFIG_DIR");
    if (!over.isEmpty())
        return QString::fromLocal8Bit(over);
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.config";
    return base + "/Orvendal";
}

bool IniStore::reload() {
    std::lock_guard lock(m_mutex);
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_sections.clear();
        m_index.clear();
        return false;
    }
    fromText(f.readAll());
    return true;
}

void IniStore::fromText(const QByteArray& text) {
    std::lock_guard lock(m_mutex);
    m_sections.clear();
    m_index.clear();
    Section* current = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(';'))
            continue;
        if (t.startsWith('[') && t.endsWith(']')) {
            const QString name = t.mid(1, t.size() - 2);
            current = findSection(name);
            if (!current)
                current = addSection(name);
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq < 0 || !current)
            continue;
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1);
        bool found = false;
        for (Entry& e : current->entries)
            if (e.name.compare(name, Qt::CaseInsensitive) == 0) {
                e.value = value;
                found = true;
                break;
            }
        if (!found)
            current->entries.push_back({name, value});
    }
}

QByteArray IniStore::toText() const {
    std::lock_guard lock(m_mutex);
    QByteArray out;
    bool first = true;
    for (const Section& s : m_sections) {
        if (!first)
            out += "\r\n";
        first = false;
        out += '[' + s.name.toUtf8() + "]\r\n";
        for (const Entry& e : s.entries)
            out += e.name.toUtf8() + '=' + e.value.toUtf8() + "\r\n";
    }
    return out;
}

bool IniStore::save() {
    std::lock_guard lock(m_mutex);
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        m_saveError = f.errorString();
        return false;
    }
    const bool priv = m_access == Access::Private;
    if (priv)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(toText());
    if (!f.commit()) {
        m_saveError = f.errorString();
        return false;
    }
    if (priv)
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_saveError.clear();
    return true;
}

IniStore::Section* IniStore::findSection(const QString& name) {
    const auto it = m_index.constFind(name.toLower());
    return it == m_index.constEnd() ? nullptr : &m_sections[*it];
}

IniStore::Section* IniStore::addSection(const QString& name) {
    m_sections.push_back({name, {}});
    m_index.insert(name.toLower(), int(m_sections.size()) - 1);
    return &m_sections.back();
}

void IniStore::reindex() {
    m_index.clear();
    for (int i = 0; i < m_sections.size(); ++i)
        m_index.insert(m_sections[i].name.toLower(), i);
}

const IniStore::Section* IniStore::findSection(const QString& name) const {
    return const_cast<IniStore*>(this)->findSection(name);
}

bool IniStore::hasSection(const QString& section) const {
    std::lock_guard lock(m_mutex);
    return findSection(section) != nullptr;
}

bool IniStore::hasValue(const QString& section, const QString& name) const {
    std::lock_guard lock(m_mutex);
    const Section* s = findSection(section);
    if (!s)
        return false;
    for (const Entry& e : s->entries)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList IniStore::sections() const {
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const Section& s : m_sections)
        out << s.name;
    return out;
}

QStringList IniStore::names(const QString& section) const {
    std::lock_guard lock(m_mutex);
    QStringList out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            out << e.name;
    return out;
}

QString IniStore::readString(const QString& section, const QString& name, const QString& def) const {
    std::lock_guard lock(m_mutex);
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (e.name.compare(name, Qt::CaseInsensitive) == 0)
                return e.value;
    return def;
}

int IniStore::readInteger(const QString& section, const QString& name, int def) const {
    bool ok = false;
    const int v = readString(section, name).trimmed().toInt(&ok);
    return ok ? v : def;
}

bool IniStore::readBool(const QString& section, const QString& name, bool def) const {
    bool ok = false;
    const int v = readString(section, name).trimmed().toInt(&ok);
    return ok ? v != 0 : def;
}

void IniStore::changed() {
    if (m_autoSave)
        save();
}

void IniStore::refreshBeforeWrite() {
    // Several store objects (and other programs) share one file: take in what they wrote
    // before changing one value, so that saving the whole file loses none of it.
    if (m_autoSave && QFile::exists(m_path))
        reload();
}

bool IniStore::isStorable(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool IniStore::isStorableName(const QString& name) {
    // "=" would end the name early; a leading "[" or ";" would read as a section or a comment.
    const QString t = name.trimmed();
    return isStorable(name) && !name.contains('=') && !t.startsWith('[') && !t.startsWith(';');
}

bool IniStore::writeString(const QString& section, const QString& name, const QString& value) {
    if (!isStorable(section) || !isStorableName(name) || !isStorable(value)) {
        qWarning("IniStore: refused a section, name or value that would not stay on its line in %s",
                 qPrintable(m_path));
        return false;
    }
    std::lock_guard lock(m_mutex);
    refreshBeforeWrite();
    Section* s = findSection(section);
    if (!s)
        s = addSection(section);
    bool found = false;
    for (Entry& e : s->entries)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0) {
            e.value = value;
            found = true;
            break;
        }
    if (!found)
        s->entries.push_back({name, value});
    changed();
    return true;
}

bool IniStore::writeInteger(const QString& section, const QString& name, int value) {
    return writeString(section, name, QString::number(value));
}

bool IniStore::writeBool(const QString& section, const QString& name, bool value) {
    return writeString(section, name, value ? "1" : "0");
}

void IniStore::deleteValue(const QString& section, const QString& name) {
    std::lock_guard lock(m_mutex);
    refreshBeforeWrite();
    if (Section* s = findSection(section)) {
        for (int i = 0; i < s->entries.size(); ++i)
            if (s->entries[i].name.compare(name, Qt::CaseInsensitive) == 0) {
                s->entries.remove(i);
                changed();
                return;
            }
    }
}

void IniStore::eraseSection(const QString& section) {
    std::lock_guard lock(m_mutex);
    refreshBeforeWrite();
    for (int i = 0; i < m_sections.size(); ++i)
        if (m_sections[i].name.compare(section, Qt::CaseInsensitive) == 0) {
            m_sections.remove(i);
            reindex();
            changed();
            return;
        }
}
