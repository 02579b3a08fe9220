#include "IniStore.h"

#include "AtomicSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Far above any settings, counter or drawing file; a larger one is no file of ours.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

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
    if (m_path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT) {
            // No file yet: the store is empty and the first save makes it.
            m_sections.clear();
            m_index.clear();
            m_preamble.clear();
            m_latin1 = false;
            m_loadError.clear();
        } else {
            m_loadError = QStringLiteral("Cannot read \"%1\": %2").arg(m_path, systemText(errno));
        }
        return false;
    }
    // A FIFO or a device would block the open or never end; a folder has no text.
    if (!S_ISREG(st.st_mode)) {
        m_loadError = QStringLiteral("Cannot read \"%1\": it is not a regular file").arg(m_path);
        return false;
    }
    if (st.st_size > kMaxFileSize) {
        m_loadError = QStringLiteral("Cannot read \"%1\": it holds %2 bytes, more than a settings file can")
                          .arg(m_path)
                          .arg(qint64(st.st_size));
        return false;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_loadError = QStringLiteral("Cannot read \"%1\": %2").arg(m_path, systemText(errno));
        return false;
    }
    QByteArray text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_loadError = QStringLiteral("Cannot read \"%1\": %2").arg(m_path, systemText(errno));
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, n);
        if (text.size() > kMaxFileSize) {
            m_loadError = QStringLiteral("Cannot read \"%1\": it grew past %2 bytes while read")
                              .arg(m_path)
                              .arg(kMaxFileSize);
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    m_loadError.clear();
    fromText(text);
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
    store.refreshBeforeWrite();
    m_was = store.setAutoSave(false);
}

IniStore::Batch::~Batch() {
    m_store.setAutoSave(m_was);
}

bool IniStore::encodable(const QString& text) const {
    if (!m_latin1)
        return true;
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

void IniStore::fromText(const QByteArray& text) {
    std::lock_guard lock(m_mutex);
    m_sections.clear();
    m_index.clear();
    m_preamble.clear();
    // Text that is not UTF-8 (an old Latin-1 file) is read, and later written, as Latin-1, so that
    // a save gives back every byte as it was.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(text);
    Q_UNUSED(decoded)
    m_latin1 = utf8.hasError();
    Section* current = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = m_latin1 ? QString::fromLatin1(raw) : QString::fromUtf8(raw);
        const QString t = line.trimmed();
        if (t.isEmpty())
            continue;
        auto keepRaw = [&] {
            if (current)
                current->entries.push_back({QString(), line, true});
            else
                m_preamble << line;
        };
        if (t.startsWith(';')) {
            keepRaw();
            continue;
        }
        if (t.startsWith('[') && t.endsWith(']')) {
            const QString name = t.mid(1, t.size() - 2);
            current = findSection(name);
            if (!current)
                current = addSection(name);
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
    const auto encode = [this](const QString& t) { return m_latin1 ? t.toLatin1() : t.toUtf8(); };
    QByteArray out;
    for (const QString& line : m_preamble)
        out += encode(line) + "\r\n";
    bool first = true;
    for (const Section& s : m_sections) {
        if (!first)
            out += "\r\n";
        first = false;
        out += '[' + encode(s.name) + "]\r\n";
        for (const Entry& e : s.entries)
            out += (e.raw ? encode(e.value) : encode(e.name) + '=' + encode(e.value)) + "\r\n";
    }
    return out;
}

bool IniStore::save() {
    std::lock_guard lock(m_mutex);
    // A file that could not be read holds what we do not know: writing the store over it would
    // lose that.
    if (!m_loadError.isEmpty()) {
        m_saveError = m_loadError + "; the file is left unchanged";
        return false;
    }
    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());
    QString error;
    if (!AtomicSave::write(m_path, toText(), &error,
                           m_access == Access::Private ? AtomicSave::Mode::Private
                                                       : AtomicSave::Mode::Keep)) {
        m_saveError = error;
        return false;
    }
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
        if (!e.raw && e.name.compare(name, Qt::CaseInsensitive) == 0)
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
            if (!e.raw)
                out << e.name;
    return out;
}

QString IniStore::readString(const QString& section, const QString& name, const QString& def) const {
    std::lock_guard lock(m_mutex);
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (!e.raw && e.name.compare(name, Qt::CaseInsensitive) == 0)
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

bool IniStore::changed() {
    if (!m_autoSave)
        return true;
    if (save()) {
        m_autoSaveFailing = false;
        return true;
    }
    if (m_loadError.isEmpty() && !m_autoSaveFailing) {
        m_autoSaveFailing = true;
        std::function<void(const QString&)> handler;
        {
            std::lock_guard lock(failureHandlerMutex);
            handler = FailureHandler();
        }
        if (handler)
            handler(m_saveError);
    }
    return false;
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

bool IniStore::isStorableValue(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t'))
            return false;
    return true;
}

bool IniStore::isStorableName(const QString& name) {
    // "=" would end the name early; a leading "[" or ";" would read as a section or a comment.
    const QString t = name.trimmed();
    return isStorable(name) && !name.contains('=') && !t.startsWith('[') && !t.startsWith(';');
}

bool IniStore::writeString(const QString& section, const QString& name, const QString& value) {
    if (!isStorable(section) || !isStorableName(name) || !isStorableValue(value)) {
        qWarning("IniStore: refused a section, name or value that would not stay on its line in %s",
                 qPrintable(m_path));
        return false;
    }
    std::lock_guard lock(m_mutex);
    refreshBeforeWrite();
    if (!encodable(section) || !encodable(name) || !encodable(value)) {
        m_saveError = QStringLiteral("Cannot write \"%1\": its text is Latin-1, which cannot hold \"%2\"")
                          .arg(m_path, value);
        return false;
    }
    Section* s = findSection(section);
    if (!s)
        s = addSection(section);
    bool found = false;
    for (Entry& e : s->entries)
        if (!e.raw && e.name.compare(name, Qt::CaseInsensitive) == 0) {
            e.value = value;
            found = true;
            break;
        }
    if (!found)
        s->entries.push_back({name, value});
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
    refreshBeforeWrite();
    if (Section* s = findSection(section)) {
        for (int i = 0; i < s->entries.size(); ++i)
            if (!s->entries[i].raw && s->entries[i].name.compare(name, Qt::CaseInsensitive) == 0) {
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
