#include "IniStore.h"

#include "AtomicSave.h"
#include "RegularFile.h"
#include "TextCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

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
    const bool read = readFile();
    // What this store changed and has not saved yet stays.
    for (const Change& c : m_pending)
        apply(c);
    m_whole = false;
    return read;
}

bool IniStore::readFile() {
    if (m_path.isEmpty())
        return false;
    QByteArray text;
    QString error;
    switch (RegularFile::read(m_path, MaxFileSize, &text, &error)) {
    case RegularFile::Status::Ok:
        break;
    case RegularFile::Status::Missing:
        // No file yet: the store is empty and the first save makes it.
        m_sections.clear();
        m_index.clear();
        m_preamble.clear();
        m_windows = false;
        m_readAny = false;
        m_loadError.clear();
        return false;
    case RegularFile::Status::Failed:
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::TooLarge:
        // A FIFO or a device would block the read or never end; a folder has no text; a file
        // larger than the bound is no file of ours.
        m_loadError = error;
        return false;
    }
    m_loadError.clear();
    parse(text);
    return true;
}

QString IniStore::loadError() const {
    std::lock_guard lock(m_mutex);
    return m_loadError;
}

QString IniStore::saveError() const {
    std::lock_guard lock(m_mutex);
    return m_saveError;
}

bool IniStore::setAutoSave(bool on) {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_autoSave, on);
}

IniStore::Batch::Batch(IniStore& store) : m_store(store) {
    std::lock_guard lock(store.m_mutex);
    if (store.m_autoSave && QFile::exists(store.m_path))
        store.reload();
    m_was = store.setAutoSave(false);
}

IniStore::Batch::~Batch() {
    m_store.setAutoSave(m_was);
}

QByteArray IniStore::encodeLine(const QString& line, TextCode::Line code) const {
    // A line read in one code keeps it; a new one takes the file's.
    if (code == TextCode::Line::Ascii)
        return TextCode::encodeLine(line, m_windows);
    return TextCode::encodeLine(line, code);
}

void IniStore::setLineEnd(LineEnd lineEnd) {
    std::lock_guard lock(m_mutex);
    m_lineEndRule = lineEnd;
}

QByteArray IniStore::lineEnd() const {
    if (m_lineEndRule == LineEnd::Windows)
        return "\r\n";
    return m_readAny && m_readCrlf ? "\r\n" : "\n";
}

void IniStore::fromText(const QByteArray& text) {
    std::lock_guard lock(m_mutex);
    parse(text);
    m_pending.clear();
    m_whole = true;
}

void IniStore::parse(const QByteArray& text) {
    m_sections.clear();
    m_index.clear();
    m_preamble.clear();
    int windowsLines = 0, utf8Lines = 0, ended = 0, crlf = 0;
    Section* current = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray raw = lines.at(n);
        const bool hasEnd = n + 1 < lines.size();
        ended += hasEnd;
        if (raw.endsWith('\r')) {
            raw.chop(1);
            crlf += hasEnd;
        }
        // Decided line by line: a UTF-8 file keeps its text when a hand-edit added one byte of
        // another code to one of its lines.
        TextCode::Line code;
        const QString line = TextCode::decodeLine(raw, &code);
        utf8Lines += code == TextCode::Line::Utf8;
        windowsLines += code == TextCode::Line::Windows1252;
        const QString t = line.trimmed();
        if (t.isEmpty())
            continue;
        auto keepRaw = [&] {
            if (current)
                current->entries.push_back({QString(), line, true, raw, code});
            else
                m_preamble << raw;
        };
        if (t.startsWith(';')) {
            keepRaw();
            continue;
        }
        if (t.startsWith('[') && t.endsWith(']')) {
            const QString name = t.mid(1, t.size() - 2);
            current = findSection(name);
            if (!current) {
                current = addSection(name);
                current->header = raw;
            }
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq < 0 || !current) {
            keepRaw();
            continue;
        }
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1);
        bool found = false;
        for (Entry& e : current->entries)
            if (!e.raw && e.name.compare(name, Qt::CaseInsensitive) == 0) {
                // A later line of the same name holds the value; the first one's place and name
                // stay, written anew.
                if (e.value != value) {
                    e.value = value;
                    e.line.clear();
                    e.code = code;
                }
                found = true;
                break;
            }
        if (!found)
            current->entries.push_back({name, value, false, raw, code});
    }
    m_windows = windowsLines > 0 && utf8Lines == 0;
    m_readAny = ended > 0;
    m_readCrlf = crlf == ended;
}

QByteArray IniStore::toText() const {
    std::lock_guard lock(m_mutex);
    QByteArray out;
    const QByteArray end = lineEnd();
    for (const QByteArray& line : m_preamble)
        out += line + end;
    bool first = true;
    for (const Section& s : m_sections) {
        if (!first)
            out += end;
        first = false;
        if (s.header.isEmpty())
            out += encodeLine('[' + s.name + ']');
        else
            out += s.header;
        out += end;
        for (const Entry& e : s.entries) {
            if (!e.line.isEmpty() || e.raw)
                out += e.line;
            else if (!m_windows && e.code != TextCode::Line::Windows1252)
                out += e.name.toUtf8() + '=' + e.value.toUtf8(); // the common case, without a joined text
            else
                out += encodeLine(e.name + '=' + e.value, e.code);
            out += end;
        }
    }
    return out;
}

bool IniStore::save() {
    std::lock_guard lock(m_mutex);
    if (m_path.isEmpty()) {
        m_saveError = QStringLiteral("Cannot write the settings: the store has no file");
        return false;
    }
    // A file that could not be read holds what we do not know: writing the store over it would
    // lose that.
    if (m_whole && !m_loadError.isEmpty()) {
        m_saveError = m_loadError + "; the file is left unchanged";
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Under the file's save lock: what others saved since this store read the file is read anew,
    // and this store's changes go on top of it.
    AtomicSave::Session session(m_path, m_access == Access::Private ? AtomicSave::Mode::Private
                                                                    : AtomicSave::Mode::Keep);
    if (!session.ok()) {
        m_saveError = session.error();
        return false;
    }
    if (!m_whole)
        reload();
    if (!m_loadError.isEmpty()) {
        m_saveError = m_loadError + "; the file is left unchanged";
        return false;
    }
    const QByteArray text = toText();
    if (const QString refusal = sizeRefusal(text.size()); !refusal.isEmpty()) {
        m_saveError = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, refusal);
        return false;
    }
    if (!session.commit(text)) {
        m_saveError = session.error();
        return false;
    }
    m_pending.clear();
    m_whole = false;
    m_saveError.clear();
    return true;
}

QString IniStore::sizeRefusal(qint64 bytes) {
    if (bytes <= MaxFileSize)
        return QString();
    return QStringLiteral("it would hold %1 bytes, more than the %2 that can be read back")
        .arg(bytes)
        .arg(MaxFileSize);
}

IniStore::Section* IniStore::findSection(const QString& name) {
    const auto it = m_index.constFind(name.toLower());
    return it == m_index.constEnd() ? nullptr : &m_sections[*it];
}

IniStore::Section* IniStore::addSection(const QString& name) {
    m_sections.push_back({name, QByteArray(), {}});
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

const IniStore::Entry* IniStore::findEntry(const QString& section, const QString& name) const {
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (!e.raw && e.name.compare(name, Qt::CaseInsensitive) == 0)
                return &e;
    return nullptr;
}

bool IniStore::hasSection(const QString& section) const {
    std::lock_guard lock(m_mutex);
    return findSection(section) != nullptr;
}

bool IniStore::hasValue(const QString& section, const QString& name) const {
    std::lock_guard lock(m_mutex);
    return findEntry(section, name) != nullptr;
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
            if (!e.raw)
                out << e.name;
    return out;
}

QString IniStore::readString(const QString& section, const QString& name, const QString& def) const {
    std::lock_guard lock(m_mutex);
    const Entry* e = findEntry(section, name);
    return e ? e->value : def;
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

namespace {
std::mutex failureHandlerMutex;
std::function<void(const QString&)>& FailureHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

void IniStore::setAutoSaveFailureHandler(std::function<void(const QString&)> handler) {
    std::lock_guard lock(failureHandlerMutex);
    FailureHandler() = std::move(handler);
}

void IniStore::tellFailure() {
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(failureHandlerMutex);
        handler = FailureHandler();
    }
    if (handler)
        handler(m_saveError);
}

bool IniStore::changed() {
    if (!m_autoSave)
        return true;
    if (save()) {
        m_autoSaveFailing = false;
        return true;
    }
    if (m_loadError.isEmpty() && !m_autoSaveFailing) {
        m_autoSaveFailing = true;
        tellFailure();
    }
    return false;
}

bool IniStore::refuse(const QString& why) {
    m_saveError = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, why);
    qWarning("IniStore: %s", qPrintable(m_saveError));
    // A write that would have saved on its own has no caller that reports: the handler tells it.
    if (m_autoSave)
        tellFailure();
    return false;
}

bool IniStore::isStorable(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return text.isValidUtf16();
}

bool IniStore::isStorableValue(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c.category() == QChar::Other_Control && u != u'\t' && (u < 0x80 || u > 0x9F || u == 0x85))
            return false;
    }
    return text.isValidUtf16();
}

bool IniStore::isStorableName(const QString& name) {
    // "=" would end the name early; a leading "[" or ";" would read as a section or a comment.
    const QString t = name.trimmed();
    return isStorable(name) && !name.contains('=') && !t.startsWith('[') && !t.startsWith(';');
}

namespace {
// Shown in a message with its control characters made visible.
QString Visible(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.isSurrogate())
            c = QChar(0xFFFD);
    return text;
}
} // namespace

void IniStore::apply(const Change& c) {
    switch (c.kind) {
    case Change::Set: {
        Section* s = findSection(c.section);
        if (!s)
            s = addSection(c.section);
        for (Entry& e : s->entries)
            if (!e.raw && e.name.compare(c.name, Qt::CaseInsensitive) == 0) {
                // The same value keeps its line as it was, bytes and all.
                if (e.value != c.value) {
                    e.value = c.value;
                    e.line.clear();
                }
                return;
            }
        s->entries.push_back({c.name, c.value, false, QByteArray()});
        return;
    }
    case Change::Delete:
        if (Section* s = findSection(c.section))
            for (int i = 0; i < s->entries.size(); ++i)
                if (!s->entries[i].raw && s->entries[i].name.compare(c.name, Qt::CaseInsensitive) == 0) {
                    s->entries.remove(i);
                    return;
                }
        return;
    case Change::Erase:
        for (int i = 0; i < m_sections.size(); ++i)
            if (m_sections[i].name.compare(c.section, Qt::CaseInsensitive) == 0) {
                m_sections.remove(i);
                reindex();
                return;
            }
        return;
    }
}

void IniStore::record(Change change) {
    apply(change);
    // A store filled as a whole is saved whole, and one without a file (a text built in memory,
    // such as a drawing) is never merged: their changes need not be kept apart.
    if (!m_whole && !m_path.isEmpty())
        m_pending.push_back(std::move(change));
}

bool IniStore::writeString(const QString& section, const QString& name, const QString& value) {
    std::lock_guard lock(m_mutex);
    if (!isStorable(section))
        return refuse(
            QStringLiteral("the section name \"%1\" would not stay on its line").arg(Visible(section)));
    if (!isStorableName(name))
        return refuse(
            QStringLiteral("the name \"%1\" in [%2] would not stay on its line").arg(Visible(name), section));
    // A value read from the file goes back as it came, whatever it holds.
    if (!isStorableValue(value) && !(findEntry(section, name) && findEntry(section, name)->value == value))
        return refuse(QStringLiteral("the value \"%1\" of %2/%3 holds a character the file cannot hold")
                          .arg(Visible(value), section, name));
    record({Change::Set, section, name, value});
    return changed();
}

bool IniStore::writeInteger(const QString& section, const QString& name, int value) {
    return writeString(section, name, QString::number(value));
}

bool IniStore::writeBool(const QString& section, const QString& name, bool value) {
    return writeString(section, name, value ? "1" : "0");
}

void IniStore::deleteValue(const QString& section, const QString& name) {
    std::lock_guard lock(m_mutex);
    // An auto-saving store looks at the file as it is now; otherwise the change waits for the save.
    if (m_autoSave && QFile::exists(m_path))
        reload();
    if (m_autoSave && !findEntry(section, name))
        return;
    record({Change::Delete, section, name, QString()});
    changed();
}

void IniStore::eraseSection(const QString& section) {
    std::lock_guard lock(m_mutex);
    if (m_autoSave && QFile::exists(m_path))
        reload();
    if (m_autoSave && !findSection(section))
        return;
    record({Change::Erase, section, QString(), QString()});
    changed();
}
