#include "ServicePassword.h"

#include "platform/RegularFile.h"
#include "platform/TextCode.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPasswordDigestor>
#include <QPromise>
#include <QRandomGenerator>
#include <QStringList>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ServicePassword {

namespace {

const QString Prefix = "pbkdf2-sha256$";
constexpr int Iterations = 100000;
constexpr int KeyBytes = 32;
constexpr int SaltBytes = 16;
// A stored count beyond this is refused rather than worked through.
constexpr int MaxIterations = 10000000;
// A service-password file holds one line; anything larger is not one.
constexpr qint64 MaxPasswordFile = 64 << 10;
constexpr qint64 MaxDefaultsFile = 16 << 20;

struct Parsed {
    int iterations = 0;
    QByteArray salt, key;
};

bool Parse(const QString& stored, Parsed& out) {
    if (!IsHash(stored))
        return false;
    const QStringList parts = Normalized(stored).mid(Prefix.size()).split('$');
    if (parts.size() != 3)
        return false;
    bool ok = false;
    out.iterations = parts[0].toInt(&ok);
    if (!ok || out.iterations < 1 || out.iterations > MaxIterations)
        return false;
    const auto decode = [](const QString& text, QByteArray& bytes) {
        const auto r =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        bytes = r.decoded;
        return r.decodingStatus == QByteArray::Base64DecodingStatus::Ok && !bytes.isEmpty();
    };
    return decode(parts[1], out.salt) && decode(parts[2], out.key);
}

QByteArray Derive(const QString& plain, const QByteArray& salt, int iterations, int bytes) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, Normalized(plain).toUtf8(), salt,
                                              iterations, quint64(bytes));
}

// Compares in a time that does not depend on where the keys differ.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const QByteArray Bom = "\xEF\xBB\xBF";

// One line of a defaults file as the settings store reads it: section header, or name and value.
struct IniLine {
    bool header = false;
    QString section, name, value;
};

IniLine ReadIniLine(QByteArray raw) {
    if (raw.startsWith(Bom))
        raw.remove(0, Bom.size());
    if (raw.endsWith('\r'))
        raw.chop(1);
    // As the settings store reads a line: UTF-8 when it is, else Windows-1252.
    const QString line = TextCode::decodeLine(raw);
    const QString t = line.trimmed();
    IniLine out;
    if (t.startsWith('[') && t.endsWith(']')) {
        out.header = true;
        out.section = t.mid(1, t.size() - 2);
        return out;
    }
    if (t.startsWith(';'))
        return out;
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return out;
    out.name = line.left(eq).trimmed();
    out.value = line.mid(eq + 1);
    return out;
}

QString SystemError(const QString& path, const char* what) {
    return QString("%1: %2: %3")
        .arg(path, QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Rewrites a file's contents in place: the same file, so its owner, group, mode, ACLs and links
// stay as an administrator set them (a replacing file would have to copy each of them).
bool RewriteInPlace(const QString& path, const QByteArray& bytes, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = SystemError(path, "cannot be opened");
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        *error = path + ": not a regular file";
    else if (!(ok = WriteAll(fd, bytes) && ::ftruncate(fd, off_t(bytes.size())) == 0 && ::fsync(fd) == 0))
        *error = SystemError(path, "cannot be written");
    ::close(fd);
    return ok;
}

// Gives a new file the owner, group, mode and extended attributes (ACLs among them) of another:
// it is then readable by no more accounts than that one. Every attribute is needed: the mode
// without its ACL could open the file to the owning group.
bool CopyAttributes(const QString& from, int to, QString* error) {
    const QByteArray name = QFile::encodeName(from);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        *error = SystemError(from, "cannot be read");
        return false;
    }
    if (::fchown(to, st.st_uid, st.st_gid) != 0 || ::fchmod(to, st.st_mode & 07777) != 0) {
        *error = SystemError(from, "its owner and mode cannot be given to the new file");
        return false;
    }
    const ssize_t size = ::listxattr(name.constData(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP || (*error = SystemError(from, "attributes cannot be read"), false);
    QByteArray names(size, '\0');
    const ssize_t got = ::listxattr(name.constData(), names.data(), size_t(names.size()));
    if (got < 0) {
        *error = SystemError(from, "attributes cannot be read");
        return false;
    }
    names.truncate(got);
    for (const QByteArray& attribute : names.split('\0')) {
        if (attribute.isEmpty())
            continue;
        const ssize_t n = ::getxattr(name.constData(), attribute.constData(), nullptr, 0);
        QByteArray value(n > 0 ? n : 0, '\0');
        if (n < 0 ||
            ::getxattr(name.constData(), attribute.constData(), value.data(), size_t(value.size())) < 0 ||
            ::fsetxattr(to, attribute.constData(), value.constData(), size_t(value.size()), 0) != 0) {
            *error = SystemError(from, "an attribute cannot be given to the new file") + " (" +
                     QString::fromLatin1(attribute) + ")";
            return false;
        }
    }
    return true;
}

// Writes a file anew (replacing one there) with the attributes of attributesFrom, or root-readable
// 0644 when it is empty: written beside it first, then renamed, so no moment shows it in between.
bool WriteNewFile(const QString& path, const QByteArray& bytes, const QString& attributesFrom,
                  QString* error) {
    const QFileInfo info(path);
    const QString temporary = info.absolutePath() + "/." + info.fileName() + ".new";
    const QByteArray tmp = QFile::encodeName(temporary);
    ::unlink(tmp.constData()); // left by a configuration that was cut short
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = SystemError(temporary, "cannot be made");
        return false;
    }
    bool ok = attributesFrom.isEmpty() ? ::fchmod(fd, 0644) == 0 : CopyAttributes(attributesFrom, fd, error);
    if (ok && !(ok = WriteAll(fd, bytes) && ::fsync(fd) == 0))
        *error = SystemError(temporary, "cannot be written");
    ::close(fd);
    if (ok && ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = SystemError(path, "cannot be replaced");
        ok = false;
    }
    if (!ok)
        ::unlink(tmp.constData());
    return ok;
}

// The lines of a settings file and which of them hold [Administration] Password.
struct PasswordLines {
    QList<QByteArray> lines;
    QList<qsizetype> at;
    QString value; // the last one's, as the settings store reads it
};

bool FindPasswordLines(const QString& path, PasswordLines* out, QString* error) {
    QByteArray bytes;
    const RegularFile::Status status = RegularFile::read(path, MaxDefaultsFile, &bytes, error);
    if (status == RegularFile::Status::Missing)
        return true;
    if (status != RegularFile::Status::Ok)
        return false;
    out->lines = bytes.split('\n');
    QString section;
    for (qsizetype i = 0; i < out->lines.size(); ++i) {
        const IniLine l = ReadIniLine(out->lines[i]);
        if (l.header) {
            section = l.section.trimmed();
            continue;
        }
        if (section.compare("Administration", Qt::CaseInsensitive) == 0 &&
            l.name.compare("Password", Qt::CaseInsensitive) == 0) {
            out->at << i;
            out->value = Normalized(l.value);
        }
    }
    return true;
}

} // namespace

const QString Locked = Prefix + "locked";

QString Normalized(const QString& value) {
    QString v = value;
    // A byte-order mark, wherever an editor put it at the start, and the blanks around it.
    while (true) {
        v = v.trimmed();
        if (!v.startsWith(QChar(0xFEFF)))
            return v;
        v.remove(0, 1);
    }
}

bool IsHash(const QString& stored) {
    return Normalized(stored).startsWith(Prefix);
}

QString Hash(const QString& plain) {
    quint32 words[SaltBytes / 4];
    QRandomGenerator::system()->fillRange(words);
    return Hash(plain, QByteArray(reinterpret_cast<const char*>(words), sizeof words), Iterations);
}

QString Hash(const QString& plain, const QByteArray& salt, int iterations) {
    return Prefix + QString::number(iterations) + '$' + QString::fromLatin1(salt.toBase64()) + '$' +
           QString::fromLatin1(Derive(plain, salt, iterations, KeyBytes).toBase64());
}

bool Matches(const QString& stored, const QString& typed) {
    const QString s = Normalized(stored);
    const QString t = Normalized(typed);
    if (s.isEmpty() || t.isEmpty())
        return false;
    if (!IsHash(s))
        return SameBytes(s.toUtf8(), t.toUtf8());
    Parsed p;
    if (!Parse(s, p))
        return false;
    return SameBytes(Derive(t, p.salt, p.iterations, int(p.key.size())), p.key);
}

bool SamePassword(const QString& a, const QString& b) {
    const QString na = Normalized(a), nb = Normalized(b);
    if (IsHash(na) == IsHash(nb))
        return na == nb;
    return IsHash(na) ? Matches(na, nb) : Matches(nb, na);
}

bool ReadFile(const QString& path, QString* stored, QString* error) {
    QByteArray bytes;
    stored->clear();
    switch (RegularFile::read(path, MaxPasswordFile, &bytes, error)) {
    case RegularFile::Status::Ok:
        break;
    case RegularFile::Status::Missing:
        if (error)
            error->clear();
        return true;
    case RegularFile::Status::Failed:
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::TooLarge:
        return false;
    }
    // Written by hand: UTF-8 when it is, else Windows-1252, as the settings store reads its lines.
    // Blank lines an editor left before the password do not hide it.
    for (const QByteArray& line : bytes.split('\n')) {
        *stored = Normalized(TextCode::decodeLine(line.startsWith(Bom) ? line.mid(Bom.size()) : line));
        if (!stored->isEmpty())
            break;
    }
    return true;
}

bool HashFile(const QString& path, QString* error) {
    QString stored;
    if (!ReadFile(path, &stored, error))
        return false;
    if (stored.isEmpty() || IsHash(stored))
        return true;
    return RewriteInPlace(path, Hash(stored).toLatin1() + '\n', error);
}

bool ReadFromSettings(const QString& path, QString* stored, QString* error) {
    PasswordLines found;
    const bool ok = FindPasswordLines(path, &found, error);
    *stored = found.value;
    return ok;
}

bool HoldsClearPassword(const QString& path, bool passwordFile) {
    QString stored, error;
    const bool read =
        passwordFile ? ReadFile(path, &stored, &error) : ReadFromSettings(path, &stored, &error);
    return read && !stored.isEmpty() && !IsHash(stored);
}

bool MoveOutOfDefaults(const QString& defaultsPath, const QString& passwordPath, const QString& defaultStored,
                       QString* noteOut, QString* error) {
    QString sink;
    QString* note = noteOut ? noteOut : &sink;
    PasswordLines found;
    if (!defaultsPath.isEmpty() && !FindPasswordLines(defaultsPath, &found, error))
        return false;
    const bool defaultsThere = !defaultsPath.isEmpty() && QFileInfo::exists(defaultsPath);
    QString kept;
    if (!ReadFile(passwordPath, &kept, error))
        return false;
    const QString& value = found.value;
    if (value.isEmpty() || (!kept.isEmpty() && SamePassword(value, defaultStored))) {
        if (!kept.isEmpty()) {
            *note = "the site's service password kept in " + passwordPath + " stays";
        } else {
            if (!WriteNewFile(passwordPath, Locked.toLatin1() + '\n',
                              defaultsThere ? defaultsPath : QString(), error))
                return false;
            *note = QString(defaultsThere ? "held no service password" : "was not there") +
                    ", which locked the service settings: they stay locked (" + passwordPath +
                    " holds a hash no password matches) until a password is written there and "
                    "\"dpkg-reconfigure orvendal\" is run";
        }
    } else {
        const QString hashed = IsHash(value) ? value : Hash(value);
        if (!WriteNewFile(passwordPath, hashed.toLatin1() + '\n', defaultsPath, error))
            return false;
        *note = "held the service password; it is now kept hashed in " + passwordPath;
    }
    if (found.at.isEmpty())
        return true;
    // The password's line says where the password went; other lines of the same name go.
    QList<QByteArray>& lines = found.lines;
    const QByteArray lineEnd = lines[found.at.first()].endsWith('\r') ? "\r" : "";
    QByteArray comment = "; The service password is kept in " +
                         QFile::encodeName(QFileInfo(passwordPath).fileName()) +
                         " beside this file (see orvendal(1)).";
    if (found.at.first() == 0 && lines[0].startsWith(Bom))
        comment.prepend(Bom);
    lines[found.at.first()] = comment + lineEnd;
    for (qsizetype k = found.at.size() - 1; k > 0; --k)
        lines.removeAt(found.at[k]);
    return RewriteInPlace(defaultsPath, lines.join('\n'), error);
}

Check::Check(QObject* parent) : QObject(parent) {
    connect(&m_watcher, &QFutureWatcher<std::pair<bool, bool>>::finished, this, &Check::finished);
}

Check::~Check() {
    // The derivation holds copies only; waiting keeps no thread of ours behind the dialog.
    m_watcher.waitForFinished();
}

void Check::request(const QString& stored, const QString& typed, const QString& also) {
    m_stored = stored;
    m_typed = typed;
    m_also = also;
    if (!m_running)
        start();
}

void Check::start() {
    m_running = true;
    m_runStored = m_stored;
    m_runTyped = m_typed;
    m_runAlso = m_also;
    auto promise = std::make_shared<QPromise<std::pair<bool, bool>>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start(
        [promise, stored = m_runStored, typed = m_runTyped, also = m_runAlso] {
            const bool matches = Matches(stored, typed);
            promise->addResult(std::pair(matches, matches && !also.isEmpty() && Matches(also, typed)));
            promise->finish();
        });
}

void Check::finished() {
    if (m_runStored != m_stored || m_runTyped != m_typed || m_runAlso != m_also) {
        start(); // typed on meanwhile: only the latest text counts
        return;
    }
    m_running = false;
    const QFuture<std::pair<bool, bool>> future = m_watcher.future();
    const std::pair<bool, bool> result = future.resultCount() > 0 ? future.result() : std::pair(false, false);
    m_alsoMatched = result.second;
    emit checked(result.first);
}

} // namespace ServicePassword
