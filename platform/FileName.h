// A path is a file name, never controller text: wherever a path leaves Qt's text for bytes (the
// controller library's interface, a system call) it becomes the bytes the file system holds for
// it, and comes back from them, through this one conversion. A name such as "Prüfung" or
// "Проверка" then names the same folder whichever side opens it.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <string>

namespace FileName {

// The file system's bytes for a path (QFile::encodeName).
inline std::string toNative(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The path the file system's bytes name (QFile::decodeName).
inline QString fromNative(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// A text of the controller library that may name a file (an error text, the progress label, the
// connection text with its debug trail): controller text is 8-bit Latin-1, a file name the file
// system's bytes. Read as a file name where its bytes are one (valid UTF-8 beyond ASCII, which
// controller text practically never is), otherwise as Latin-1.
inline QString fromLibraryText(const std::string& text) {
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : decoded;
}

} // namespace FileName
