/*
 * Opens size-bounded regular files and reads whole texts from them. readText goes through open,
 * which lets RegularFile check the file and hand over a descriptor that the QFile then takes on.
 * Each failure returns false with its reason in error, and readText then leaves text and lines as
 * they were.
 */
#include "InputFile.h"

#include "platform/RegularFile.h"
#include "platform/TextCode.h"

#include <unistd.h>

namespace {

QString reasonOf(const RegularFile::Opened& opened, qint64 limit) {
    switch (opened.status) {
    case RegularFile::Status::NotRegular:
        return QStringLiteral("Not a regular file");
    case RegularFile::Status::TooLarge:
        return QStringLiteral("File is larger than %1 bytes").arg(limit);
    case RegularFile::Status::Ok:
    case RegularFile::Status::Missing:
    case RegularFile::Status::Failed:
        break;
    }
    return opened.reason;
}

} // namespace

bool InputFile::open(QFile& file, qint64 limit, QString& error, QIODevice::OpenMode mode) {
    // The checks are made on the open descriptor: the name may be switched in between.
    const RegularFile::Opened opened = RegularFile::open(file.fileName(), limit);
    if (opened.status != RegularFile::Status::Ok) {
        error = reasonOf(opened, limit);
        return false;
    }
    // AutoCloseHandle makes the QFile own the descriptor once this succeeds; on failure it is
    // still ours to close.
    if (!file.open(opened.fd, mode, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(opened.fd);
        return false;
    }
    return true;
}

bool InputFile::readText(const QString& path, QString& text, TextCode::Lines& lines, QString& error) {
    QFile file(path);
    if (!open(file, textLimit, error, QIODevice::ReadOnly))
        return false;
    // The file can grow after its size was checked, so one byte beyond the limit is asked for:
    // 16777217 bytes read means too large.
    const QByteArray bytes = file.read(textLimit + 1);
    if (bytes.size() > textLimit) {
        error = QStringLiteral("File is larger than %1 bytes").arg(textLimit);
        return false;
    }
    text = TextCode::decode(bytes, &lines);
    return true;
}
