// Saves a file so that it holds either its whole old content or the whole new one, whatever
// happens during the save (a full disk, a write limit, a crash or a power cut): the new content
// goes to a temporary file in the same folder, every write, the flush to the disk and the close
// are checked, and only then does the temporary file take the old one's place by a rename. On any
// failure the temporary file is removed, the old file stays as it was and the caller gets the
// system's reason.
#pragma once

#include <QByteArray>
#include <QString>

namespace AtomicSave {

// The mode a saved file gets: that of the file it replaces (or, for a new file, what the user's
// umask gives new files); what the umask gives new files, always; or readable and writable by its
// user only.
enum class Mode { Keep, Umask, Private };

// Writes data to path atomically. Returns false and puts the reason, naming the file, into
// *error (when given) on failure, and the system's text alone into *reason (for messages that name
// the file their own way); a path that names something other than a regular file (a
// folder, a FIFO, a device) is refused without opening it. A symbolic link is followed: the file
// it names is replaced and the link stays.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, Mode mode = Mode::Keep,
           QString* reason = nullptr);

} // namespace AtomicSave
