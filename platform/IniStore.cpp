#include "IniStore.h"

#include "AtomicSave.h"
#include "RegularFile.h"
#include "TextCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVarLengthArray>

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
        clearText();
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
    if (m_readAny)
        return m_readCrlf ? "\r\n" : "\n";
    return m_lineEndRule == LineEnd::Windows ? "\r\n" : "\n";
}

void IniStore::fromText(const QByteArray& text) {
    std::lock_guard lock(m_mutex);
    m_pending.clear();
    m_whole = true;
    // The positions in the text are 32-bit, as the bound on files makes them.
    if (const QString refusal = sizeRefusal(text.size()); !refusal.isEmpty()) {
        clearText();
        m_loadError = QStringLiteral("Cannot read the text: %1").arg(refusal);
        return;
    }
    parse(text);
}

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The bytes of a line without its line end.
QByteArrayView Content(QByteArrayView line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The line end a line was read with, or none for a last line that had none.
QByteArrayView EndOf(QByteArrayView line) {
    if (line.endsWith("\r\n"))
        return "\r\n";
    if (line.endsWith('\n'))
        return "\n";
    return {};
}

// Part of a line in the code the whole line was read in. A UTF-8 byte-order mark is dropped only
// at the start of a line, as the line's reading drops it.
QString Decode(QByteArrayView bytes, TextCode::Line code, bool lineStart) {
    switch (code) {
    case TextCode::Line::Ascii:
        return QString::fromLatin1(bytes);
    case TextCode::Line::Utf8:
        if (lineStart)
            return QString::fromUtf8(bytes);
        return QStringDecoder(QStringDecoder::Utf8,
                              QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom)
            .decode(bytes);
    case TextCode::Line::Windows1252:
        return TextCode::fromWindows1252(bytes.toByteArray());
    }
    return QString();
}

// Open addressing with linear probing over indexes whose hashes the caller keeps: at most half
// the slots are taken, so a look-up reads a few slots whatever the number of names.
template <class Matches>
qint32 Lookup(const std::vector<inistore::Slot>& slot, quint32 hash, Matches matches) {
    if (slot.empty())
        return -1;
    const size_t mask = slot.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const inistore::Slot& v = slot[i];
        if (v.index == -1)
            return -1;
        if (v.index >= 0 && v.hash == hash && matches(v.index))
            return v.index;
    }
}

void Place(std::vector<inistore::Slot>& slot, qint32 index, quint32 hash) {
    const size_t mask = slot.size() - 1;
    size_t i = hash & mask;
    while (slot[i].index != -1)
        i = (i + 1) & mask;
    slot[i] = {index, hash};
}

} // namespace

quint32 IniStore::hashOf(const QString& name) {
    // The process's random seed: names chosen to collide cannot be known in advance.
    return quint32(qHash(QStringView(name.toCaseFolded()), QHashSeed::globalSeed()));
}

namespace {
bool IsAscii(QByteArrayView bytes) {
    for (const char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// The same as IniStore::hashOf for an ASCII name, without making a text of it.
quint32 AsciiHash(QByteArrayView name) {
    QVarLengthArray<char16_t, 128> folded(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        folded[i] = char16_t(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return quint32(qHash(QStringView(folded.data(), folded.size()), QHashSeed::globalSeed()));
}
} // namespace

QByteArrayView IniStore::lineOf(qint32 start, qint32 length) const {
    return QByteArrayView(m_text).sliced(start, length);
}

QString IniStore::sectionName(const Section& s) const {
    if (s.fresh >= 0)
        return m_fresh[size_t(s.fresh)].name;
    const QString line = TextCode::decodeLine(Content(lineOf(s.start, s.length)).toByteArray()).trimmed();
    return line.mid(1, line.size() - 2);
}

QString IniStore::nameOf(const Entry& e) const {
    if (e.fresh >= 0)
        return m_fresh[size_t(e.fresh)].name;
    const QByteArrayView line = Content(lineOf(e.start, e.length));
    return Decode(line.first(line.indexOf('=')), e.code, true).trimmed();
}

QString IniStore::valueOf(const Entry& e) const {
    if (e.fresh >= 0)
        return m_fresh[size_t(e.fresh)].value;
    const QByteArrayView line = Content(lineOf(e.start, e.length));
    return Decode(line.sliced(line.indexOf('=') + 1), e.code, false);
}

qint32 IniStore::findSection(const QString& name) const {
    const quint32 hash = hashOf(name);
    return Lookup(m_sectionSlots.slot, hash, [&](qint32 i) {
        const Section& s = m_sections[size_t(i)];
        return s.hash == hash && sectionName(s).compare(name, Qt::CaseInsensitive) == 0;
    });
}

qint32 IniStore::findEntry(const Section& s, const QString& name) const {
    const quint32 hash = hashOf(name);
    return Lookup(s.names.slot, hash, [&](qint32 i) {
        const Entry& e = s.entries[size_t(i)];
        return e.hash == hash && nameOf(e).compare(name, Qt::CaseInsensitive) == 0;
    });
}

const IniStore::Entry* IniStore::findEntry(const QString& section, const QString& name) const {
    const qint32 s = findSection(section);
    if (s < 0)
        return nullptr;
    const Section& sec = m_sections[size_t(s)];
    const qint32 e = findEntry(sec, name);
    return e < 0 ? nullptr : &sec.entries[size_t(e)];
}

namespace {
// Takes an index into a table, growing it (and dropping removed ones) to keep it at most half full.
void Insert(inistore::Slots& table, qint32 index, quint32 hash) {
    if (size_t(table.used + 1) * 2 > table.slot.size()) {
        size_t size = 8;
        while (size < size_t(table.live + 1) * 2)
            size *= 2;
        std::vector<inistore::Slot> old(size);
        old.swap(table.slot);
        for (const inistore::Slot& v : old)
            if (v.index >= 0)
                Place(table.slot, v.index, v.hash);
        table.used = table.live;
    }
    Place(table.slot, index, hash);
    ++table.live;
    ++table.used;
}

void Remove(inistore::Slots& table, qint32 index, quint32 hash) {
    const size_t mask = table.slot.size() - 1;
    for (size_t i = hash & mask; table.slot[i].index != -1; i = (i + 1) & mask)
        if (table.slot[i].index == index) {
            table.slot[i].index = -2;
            --table.live;
            return;
        }
}
} // namespace

qint32 IniStore::addSection(const QString& name) {
    Section s;
    s.hash = hashOf(name);
    s.fresh = qint32(m_fresh.size());
    m_fresh.push_back({name, QString()});
    m_sections.push_back(std::move(s));
    const qint32 index = qint32(m_sections.size()) - 1;
    Insert(m_sectionSlots, index, m_sections.back().hash);
    return index;
}

void IniStore::addEntry(Section& s, const QString& name, const QString& value) {
    Entry e;
    e.hash = hashOf(name);
    e.fresh = qint32(m_fresh.size());
    m_fresh.push_back({name, value});
    // A new value goes after the section's last line that is not blank, so the blank lines that
    // part it from the next section stay where they are.
    qint32 index = qint32(s.entries.size());
    if (!s.entries.empty() && s.entries.back().kind == Kind::Blank) {
        s.entries.insert(s.entries.end() - 1, e);
        --index;
    } else {
        s.entries.push_back(e);
    }
    Insert(s.names, index, e.hash);
}

void IniStore::clearText() {
    m_text.clear();
    m_preambleEnd = 0;
    m_sections.clear();
    m_sectionSlots = Slots();
    m_fresh.clear();
    m_windows = false;
    m_readAny = false;
}

void IniStore::parse(const QByteArray& text) {
    clearText();
    m_text = text;
    qint32 windowsLines = 0, utf8Lines = 0, ended = 0, crlf = 0;
    // A byte-order mark stays before the first line; the line is read without it.
    const qint32 size = qint32(m_text.size());
    qint32 pos = m_text.startsWith(kByteOrderMark) ? 3 : 0;
    m_preambleEnd = pos;
    Section* current = nullptr;
    // Lines that are not values are kept as they were, a run of blank lines or of other lines as
    // one entry.
    auto keepRaw = [&](Kind kind, qint32 start, qint32 next) {
        if (!current) {
            m_preambleEnd = next;
            return;
        }
        std::vector<Entry>& entries = current->entries;
        if (!entries.empty() && entries.back().kind == kind &&
            entries.back().start + entries.back().length == start) {
            entries.back().length = next - entries.back().start;
            return;
        }
        Entry e;
        e.start = start;
        e.length = next - start;
        e.kind = kind;
        entries.push_back(e);
    };
    const char* bytes = m_text.constData();
    while (pos < size) {
        // An empty line, the one line a file can hold millions of, at once.
        if (const qint32 empty = bytes[pos] == '\n'                                               ? 1
                                 : bytes[pos] == '\r' && pos + 1 < size && bytes[pos + 1] == '\n' ? 2
                                                                                                  : 0) {
            ++ended;
            crlf += empty == 2;
            keepRaw(Kind::Blank, pos, pos + empty);
            pos += empty;
            continue;
        }
        const qsizetype lf = m_text.indexOf('\n', pos);
        const qint32 next = lf < 0 ? size : qint32(lf) + 1;
        const QByteArrayView raw = lineOf(pos, next - pos);
        if (lf >= 0) {
            ++ended;
            crlf += raw.endsWith("\r\n");
        }
        // The common lines, blank ones, comments and new values in ASCII, are taken without
        // making texts of them.
        if (const QByteArrayView content = Content(raw); IsAscii(content)) {
            const QByteArrayView lead = content.trimmed();
            const qsizetype eq = content.indexOf('=');
            const bool header = lead.startsWith('[') && lead.endsWith(']');
            if (lead.isEmpty() || lead.startsWith(';') || (!header && (eq < 0 || !current))) {
                keepRaw(lead.isEmpty() ? Kind::Blank : Kind::Other, pos, next);
                pos = next;
                continue;
            }
            if (!header) {
                const QByteArrayView name = content.first(eq).trimmed();
                const quint32 hash = AsciiHash(name);
                const QLatin1StringView latin(name.data(), name.size());
                const qint32 found = Lookup(current->names.slot, hash, [&](qint32 i) {
                    const Entry& e = current->entries[size_t(i)];
                    return e.hash == hash && nameOf(e).compare(latin, Qt::CaseInsensitive) == 0;
                });
                if (found < 0) {
                    Entry e;
                    e.start = pos;
                    e.length = next - pos;
                    e.hash = hash;
                    current->entries.push_back(e);
                    Insert(current->names, qint32(current->entries.size()) - 1, hash);
                    pos = next;
                    continue;
                }
            }
        }
        // Decided line by line: a UTF-8 file keeps its text when a hand-edit added one byte of
        // another code to one of its lines.
        TextCode::Line code;
        const QString line = TextCode::decodeLine(Content(raw).toByteArray(), &code);
        utf8Lines += code == TextCode::Line::Utf8;
        windowsLines += code == TextCode::Line::Windows1252;
        const QString t = line.trimmed();
        const qint32 start = std::exchange(pos, next);
        if (t.isEmpty()) {
            keepRaw(Kind::Blank, start, next);
            continue;
        }
        if (t.startsWith(';')) {
            keepRaw(Kind::Other, start, next);
            continue;
        }
        if (t.startsWith('[') && t.endsWith(']')) {
            // A section that appears again goes on in its first place (its header is dropped).
            const QString name = t.mid(1, t.size() - 2);
            qint32 index = findSection(name);
            if (index < 0) {
                index = addSection(name);
                Section& s = m_sections.back();
                m_fresh.pop_back();
                s.fresh = -1;
                s.start = start;
                s.length = next - start;
            }
            current = &m_sections[size_t(index)];
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || !current) {
            keepRaw(Kind::Other, start, next);
            continue;
        }
        const QString name = line.left(eq).trimmed();
        if (const qint32 found = findEntry(*current, name); found >= 0) {
            // A later line of the same name holds the value; the first one's place and name
            // stay, written anew.
            Entry& e = current->entries[size_t(found)];
            const QString value = line.mid(eq + 1);
            if (valueOf(e) != value) {
                if (e.fresh < 0) {
                    m_fresh.push_back({nameOf(e), value});
                    e.fresh = qint32(m_fresh.size()) - 1;
                } else {
                    m_fresh[size_t(e.fresh)].value = value;
                }
                e.code = code;
            }
            continue;
        }
        Entry e;
        e.start = start;
        e.length = next - start;
        e.hash = hashOf(name);
        e.code = code;
        current->entries.push_back(e);
        Insert(current->names, qint32(current->entries.size()) - 1, e.hash);
    }
    m_windows = windowsLines > 0 && utf8Lines == 0;
    m_readAny = ended > 0;
    m_readCrlf = crlf * 2 >= ended; // most lines (a hand-edit may have added one of the other kind)
}

QByteArray IniStore::toText() const {
    std::lock_guard lock(m_mutex);
    QByteArray out;
    out.reserve(m_text.size());
    const QByteArray end = lineEnd();
    // A last line read without a line end gets one when more follows.
    auto put = [&](QByteArrayView bytes) {
        // (A CR that ended it, read as its line end, is made a CR LF.)
        if (!out.isEmpty() && !out.endsWith('\n') && out != kByteOrderMark)
            out += out.endsWith('\r') ? QByteArray("\n") : end;
        out += bytes;
    };
    out += lineOf(0, m_preambleEnd);
    for (const Section& s : m_sections) {
        if (s.gone)
            continue;
        if (s.fresh >= 0) {
            // A section made here is parted from what comes before by a blank line.
            if (!out.isEmpty() && out != kByteOrderMark && !out.endsWith("\n\n") && !out.endsWith("\n\r\n"))
                put(end);
            put(encodeLine('[' + m_fresh[size_t(s.fresh)].name + ']') + end);
        } else {
            put(lineOf(s.start, s.length));
        }
        for (const Entry& e : s.entries) {
            if (e.kind == Kind::Gone)
                continue;
            if (e.fresh < 0) {
                put(lineOf(e.start, e.length));
                continue;
            }
            const Fresh& f = m_fresh[size_t(e.fresh)];
            // A changed line keeps its line end; a new one takes the file's.
            QByteArrayView ending = e.length ? EndOf(lineOf(e.start, e.length)) : QByteArrayView(end);
            // A value read with a CR of its own at its end (a line that ended in CR CR LF) keeps it
            // only before a CR LF.
            if (f.value.endsWith(u'\r'))
                ending = "\r\n";
            if (!m_windows && e.code != TextCode::Line::Windows1252)
                put(f.name.toUtf8() + '=' + f.value.toUtf8()); // the common case
            else
                put(encodeLine(f.name + '=' + f.value, e.code));
            out += ending;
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

bool IniStore::hasSection(const QString& section) const {
    std::lock_guard lock(m_mutex);
    return findSection(section) >= 0;
}

bool IniStore::hasValue(const QString& section, const QString& name) const {
    std::lock_guard lock(m_mutex);
    return findEntry(section, name) != nullptr;
}

QStringList IniStore::sections() const {
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const Section& s : m_sections)
        if (!s.gone)
            out << sectionName(s);
    return out;
}

QStringList IniStore::names(const QString& section) const {
    std::lock_guard lock(m_mutex);
    QStringList out;
    if (const qint32 s = findSection(section); s >= 0)
        for (const Entry& e : m_sections[size_t(s)].entries)
            if (e.kind == Kind::Value)
                out << nameOf(e);
    return out;
}

QString IniStore::readString(const QString& section, const QString& name, const QString& def) const {
    std::lock_guard lock(m_mutex);
    const Entry* e = findEntry(section, name);
    return e ? valueOf(*e) : def;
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
        qint32 index = findSection(c.section);
        if (index < 0)
            index = addSection(c.section);
        Section& s = m_sections[size_t(index)];
        if (const qint32 found = findEntry(s, c.name); found >= 0) {
            Entry& e = s.entries[size_t(found)];
            // The same value keeps its line as it was, bytes and all.
            if (valueOf(e) == c.value)
                return;
            if (e.fresh < 0) {
                m_fresh.push_back({nameOf(e), c.value});
                e.fresh = qint32(m_fresh.size()) - 1;
            } else {
                m_fresh[size_t(e.fresh)].value = c.value;
            }
            return;
        }
        addEntry(s, c.name, c.value);
        return;
    }
    case Change::Delete:
        if (const qint32 index = findSection(c.section); index >= 0) {
            Section& s = m_sections[size_t(index)];
            if (const qint32 found = findEntry(s, c.name); found >= 0) {
                Remove(s.names, found, s.entries[size_t(found)].hash);
                s.entries[size_t(found)].kind = Kind::Gone;
            }
        }
        return;
    case Change::Erase:
        if (const qint32 index = findSection(c.section); index >= 0) {
            Section& s = m_sections[size_t(index)];
            Remove(m_sectionSlots, index, s.hash);
            s.gone = true;
            s.entries = {};
            s.names = Slots();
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
    if (const Entry* e = findEntry(section, name); !isStorableValue(value) && !(e && valueOf(*e) == value))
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
