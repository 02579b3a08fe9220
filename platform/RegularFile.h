// Reading a file that outside input names (settings, drawings, templates, projects, data files):
// only a regular file is read, opened without blocking (a FIFO in its place would hold the open
// for ever), checked on the open descriptor (the name may be switched in between) and read within
// a stated bound (a link to /dev/zero or a disk image would be read until memory runs out).
// Anything else is refused with a reason that names the file.
#pragma once

#include <QByteArray>
#include <QString>

namespace RegularFile {

enum class Status {
    Ok,
    Missing,    // no such file (ENOENT)
    Failed,     // the system refused to open or read it (permissions, I/O)
    NotRegular, // a folder, a FIFO, a device, a socket
    TooLarge,   // more than the bound, or it grew past it while read
};

struct Opened {
    int fd = -1;     // open read-only with O_NONBLOCK and O_CLOEXEC; the caller closes it
    qint64 size = 0; // its size when opened
    Status status = Status::Failed;
    QString reason; // "it is not a regular file", "it holds N bytes, more than M", or the system's text
};

// Opens path for reading when it is a regular file of at most limit bytes.
Opened open(const QString& path, qint64 limit);
// The same for a path in the system's own bytes (a name that is no valid text stays as it is).
Opened open(const QByteArray& nativePath, qint64 limit);

// Reads a whole regular file of at most limit bytes into *bytes. On failure *error (when given)
// holds "Cannot read \"PATH\": REASON".
Status read(const QString& path, qint64 limit, QByteArray* bytes, QString* error = nullptr);
// The same for a path in the system's own bytes; *reason (when given) holds the reason alone.
Status read(const QByteArray& nativePath, qint64 limit, QByteArray* bytes, QString* reason = nullptr);

// The message for a failure, naming the file as the callers do: "Cannot read \"PATH\": REASON".
QString message(const QString& path, const QString& reason);

} // namespace RegularFile
