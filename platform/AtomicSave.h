// Saves a file so that it holds either its whole old content or the whole new one, whatever
// happens during the save (a full disk, a write limit, a crash or a power cut): the new content
// goes to a temporary file in the same folder, every write, the flush to the disk and the close
// are checked, and only then does the temporary file take the old one's place by a rename. On any
// failure the temporary file is removed, the old file stays as it was and the caller gets the
// system's reason.
//
// Each file has one temporary file of a fixed name beside it (".NAME.tmp"), created with the mode
// the saved file will have, and held under an advisory lock (flock) while a save uses it: saves
// of one file wait for each other, and a temporary file left by a save that was killed is removed
// by the next save of that file.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace AtomicSave {

// The mode a saved file gets: that of the file it replaces (or, for a new file, what the user's
// umask gives new files); what the umask gives new files, always; or readable and writable by its
// user only. KeepOwner, for a file other accounts read (one an administrator set up): the mode,
// owner and group of the file it replaces, and a save that may not give them to the new file
// fails rather than leave it another owner's; a new file is the saver's, readable by all and
// writable by its user alone (0644), whatever the umask.
enum class Mode { Keep, Umask, Private, KeepOwner };

// Writes data to path atomically. Returns false and puts the reason, naming the file, into
// *error (when given) on failure, and the system's text alone into *reason (for messages that name
// the file their own way); a path that names something other than a regular file (a
// folder, a FIFO, a device) is refused without opening it. Symbolic links are followed, through
// every level: the file they end at is replaced and the links stay.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, Mode mode = Mode::Keep,
           QString* reason = nullptr);

// As write(), but never replaces a file: when path already names one, nothing is written, false
// comes back and *existed is set (a name that two writers pick at once goes to one of them).
bool writeNew(const QString& path, const QByteArray& data, bool* existed, QString* error = nullptr,
              Mode mode = Mode::Keep, QString* reason = nullptr);

// Removes the temporary files that saves killed before their end left in folder, for the files
// whose names `belongs` accepts (a save of the same name removes its own, but files saved once
// under a new name each, such as logs, are never saved again). A temporary file a running save
// holds is left alone. Returns how many were removed.
int removeLeftovers(const QString& folder, const std::function<bool(const QString& fileName)>& belongs);

// The file a path ends at once its symbolic links are followed (the path itself when it is none).
QString finalTarget(const QString& path);

// One save held open: while it lives, no other save of the same file runs, so that a reader of
// the file (the settings store) can read, merge and write without losing what another writer
// saved. commit() writes and renames; a session ended without a commit removes its temporary file.
class Session {
public:
    Session(const QString& path, Mode mode);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // False when the save cannot start (error() says why).
    bool ok() const { return m_fd >= 0; }
    // With replace false, an existing file of the name is kept: false, and existed() says so.
    bool commit(const QByteArray& data, bool replace = true);
    bool existed() const { return m_existed; }
    QString error() const { return m_error; }
    QString reason() const { return m_reason; }

private:
    bool fail(const QString& why);
    bool fail(int err);
    void abandon();

    QString m_path; // as the caller named it, for messages
    QByteArray m_target;
    QByteArray m_temp;
    QByteArray m_folder;
    int m_fd = -1;
    bool m_existed = false;
    QString m_error, m_reason;
};

} // namespace AtomicSave
