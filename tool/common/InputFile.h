// Opening files named by outside input (projects, per-user settings, programs, data files): only
// regular files of a sane size, opened without blocking, so that a name such as /dev/zero or a
// FIFO cannot hang the tool.
#pragma once

#include "platform/TextCode.h"

#include <QFile>
#include <QString>

namespace InputFile {
inline constexpr qint64 textLimit = 16 * 1024 * 1024;  // programs, projects, settings
inline constexpr qint64 dataLimit = 512 * 1024 * 1024; // Scope data files

// Opens `file` (its name already set) read-only (in text mode unless told) when it is a regular file of at
// most `limit` bytes. On failure `error` holds the reason in the words of QFile::errorString.
bool open(QFile& file, qint64 limit, QString& error,
          QIODevice::OpenMode mode = QIODevice::ReadOnly | QIODevice::Text);

// Reads a settings, project or program text of at most textLimit bytes, line ends as "\n". Each
// line is read as UTF-8 when it is, else as Windows-1252 (as Orvendal's settings store reads);
// `lines` keeps each line's code and line end, for writing it back so (TextCode::encode).
bool readText(const QString& path, QString& text, TextCode::Lines& lines, QString& error);
} // namespace InputFile
