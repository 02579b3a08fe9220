// Opening files named by outside input (projects, per-user settings, programs, data files): only
// regular files of a sane size, so that a name such as /dev/zero or a FIFO cannot hang the tool.
#pragma once

#include <QFile>
#include <QString>

namespace InputFile {
inline constexpr qint64 textLimit = 16 * 1024 * 1024;  // programs, projects, settings
inline constexpr qint64 dataLimit = 512 * 1024 * 1024; // Scope data files

// Opens `file` (its name already set) read-only in text mode when it is a regular file of at most
// `limit` bytes. On failure `error` holds the reason in the words of QFile::errorString.
bool open(QFile& file, qint64 limit, QString& error);
} // namespace InputFile
