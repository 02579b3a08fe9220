#include "ServicePassword.h"

#include "platform/AtomicSave.h"
#include "platform/IniStore.h"
#include "platform/RegularFile.h"

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace ServicePassword {

namespace {

const QString Prefix = "pbkdf2-sha256$";
constexpr int Iterations = 100000;
constexpr int KeyBytes = 32;
constexpr int SaltBytes = 16;
// A stored count beyond this is refused rather than worked through at every key press.
constexpr int MaxIterations = 10000000;

struct Parsed {
    int iterations = 0;
    QByteArray salt, key;
};

bool Parse(const QString& stored, Parsed& out) {
    if (!IsHash(stored))
        return false;
    const QStringList parts = stored.mid(Prefix.size()).split('$');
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
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, plain.toUtf8(), salt, iterations,
                                              quint64(bytes));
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

} // namespace

bool IsHash(const QString& stored) {
    return stored.startsWith(Prefix);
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
    if (stored.isEmpty())
        return false;
    if (!IsHash(stored))
        return SameBytes(stored.toUtf8(), typed.toUtf8());
    Parsed p;
    if (!Parse(stored, p))
        return false;
    return SameBytes(Derive(typed, p.salt, p.iterations, int(p.key.size())), p.key);
}

bool SamePassword(const QString& a, const QString& b) {
    if (IsHash(a) == IsHash(b))
        return a == b;
    return IsHash(a) ? Matches(a, b) : Matches(b, a);
}

bool HashInFile(const QString& path, QString* error) {
    QByteArray bytes;
    if (RegularFile::read(path, IniStore::MaxFileSize, &bytes, error) != RegularFile::Status::Ok)
        return false;
    const QString plain = IniStore(path, false).readString("Administration", "Password");
    if (plain.isEmpty() || IsHash(plain))
        return true;
    // Only the value of the password's line changes: every other byte of the administrator's file
    // (comments, line ends) stays as it was.
    QList<QByteArray> lines = bytes.split('\n');
    QByteArray section;
    for (QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            section = trimmed.mid(1, trimmed.size() - 2).trimmed().toLower();
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (section != "administration" || eq < 0 || line.left(eq).trimmed().toLower() != "password")
            continue;
        line = line.left(eq + 1) + Hash(plain).toLatin1() + (line.endsWith('\r') ? "\r" : "");
    }
    if (!AtomicSave::write(path, lines.join('\n'), error, AtomicSave::Mode::Keep))
        return false;
    if (IsHash(IniStore(path, false).readString("Administration", "Password")))
        return true;
    if (error)
        *error = "The service password of " + path + " was not found where it was read.";
    return false;
}

} // namespace ServicePassword
