#include "ServicePassword.h"

#include "platform/AtomicSave.h"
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

#include <memory>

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

} // namespace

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
    if (bytes.startsWith(Bom))
        bytes.remove(0, Bom.size());
    const qsizetype end = bytes.indexOf('\n');
    // Written by hand: UTF-8 when it is, else Windows-1252, as the settings store reads its lines.
    *stored = Normalized(TextCode::decodeLine(end < 0 ? bytes : bytes.left(end)));
    return true;
}

bool HashFile(const QString& path, QString* error) {
    QString stored;
    if (!ReadFile(path, &stored, error))
        return false;
    if (stored.isEmpty() || IsHash(stored))
        return true;
    return AtomicSave::write(path, Hash(stored).toLatin1() + '\n', error, AtomicSave::Mode::KeepOwner);
}

bool MoveOutOfDefaults(const QString& defaultsPath, const QString& passwordPath, const QString& defaultStored,
                       QString* noteOut, QString* error) {
    QString sink;
    QString* note = noteOut ? noteOut : &sink;
    note->clear();
    QByteArray bytes;
    const RegularFile::Status status = RegularFile::read(defaultsPath, MaxDefaultsFile, &bytes, error);
    if (status == RegularFile::Status::Missing)
        return true;
    if (status != RegularFile::Status::Ok)
        return false;
    // The lines that hold [Administration] Password (the last one holds the value, as the settings
    // store reads it).
    QList<QByteArray> lines = bytes.split('\n');
    QList<qsizetype> passwordLines;
    QString value;
    QString section;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const IniLine l = ReadIniLine(lines[i]);
        if (l.header) {
            section = l.section.trimmed();
            continue;
        }
        if (section.compare("Administration", Qt::CaseInsensitive) == 0 &&
            l.name.compare("Password", Qt::CaseInsensitive) == 0) {
            passwordLines << i;
            value = Normalized(l.value);
        }
    }
    if (passwordLines.isEmpty())
        return true;

    QString kept;
    if (!ReadFile(passwordPath, &kept, error))
        return false;
    const bool isDefault = !value.isEmpty() && SamePassword(value, defaultStored);
    if (value.isEmpty()) {
        *note = "held an empty service password";
    } else if (isDefault && !kept.isEmpty()) {
        *note =
            "held the shipped default service password; the site's password in " + passwordPath + " stays";
    } else {
        const QString hashed = IsHash(value) ? value : Hash(value);
        if (!AtomicSave::write(passwordPath, hashed.toLatin1() + '\n', error, AtomicSave::Mode::KeepOwner))
            return false;
        *note = "held the service password; it is now kept hashed in " + passwordPath;
    }
    // The password's line says where the password went; other lines of the same name go.
    const QByteArray lineEnd = lines[passwordLines.first()].endsWith('\r') ? "\r" : "";
    QByteArray comment = "; The service password is kept in " +
                         QFile::encodeName(QFileInfo(passwordPath).fileName()) +
                         " beside this file (see orvendal(1)).";
    if (passwordLines.first() == 0 && lines[0].startsWith(Bom))
        comment.prepend(Bom);
    lines[passwordLines.first()] = comment + lineEnd;
    for (qsizetype k = passwordLines.size() - 1; k > 0; --k)
        lines.removeAt(passwordLines[k]);
    return AtomicSave::write(defaultsPath, lines.join('\n'), error, AtomicSave::Mode::KeepOwner);
}

Check::Check(QObject* parent) : QObject(parent) {
    connect(&m_watcher, &QFutureWatcher<bool>::finished, this, &Check::finished);
}

Check::~Check() {
    // The derivation holds copies only; waiting keeps no thread of ours behind the dialog.
    m_watcher.waitForFinished();
}

void Check::request(const QString& stored, const QString& typed) {
    m_stored = stored;
    m_typed = typed;
    if (!m_running)
        start();
}

void Check::start() {
    m_running = true;
    m_runStored = m_stored;
    m_runTyped = m_typed;
    auto promise = std::make_shared<QPromise<bool>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, stored = m_runStored, typed = m_runTyped] {
        promise->addResult(Matches(stored, typed));
        promise->finish();
    });
}

void Check::finished() {
    if (m_runStored != m_stored || m_runTyped != m_typed) {
        start(); // typed on meanwhile: only the latest text counts
        return;
    }
    m_running = false;
    const QFuture<bool> future = m_watcher.future();
    emit checked(future.resultCount() > 0 && future.result());
}

} // namespace ServicePassword
