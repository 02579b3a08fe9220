// The service password is never kept in the clear: a settings file holds its salted hash,
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (PBKDF2 with HMAC-SHA-256, salt and key in base64).
// A value that is not of that form is a password in the clear, as an administrator or an older
// settings file writes it: it is taken, and hashed wherever the program may write.
//
// A stored password is taken as the typed one is: without the blanks around it, and without a
// byte-order mark or a carriage return that an editor left with it.
//
// The installation keeps the site's password in a file of its own, "service-password" beside the
// settings defaults (/etc/orvendal on an installed system): its first non-blank line is the hash,
// or a password in the clear that an administrator wrote there until the package's configuration
// hashes it. The package's scripts own that file; the defaults file no longer holds the password.
// Files are rewritten in place, so that their owner, group, mode and ACLs stay; a new file takes
// those of the file its password came from.
#pragma once

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <utility>

namespace ServicePassword {

// A stored or typed value as it counts: no byte-order mark, no blanks or line-end bytes around it.
QString Normalized(const QString& value);
// True when a stored value is a hash (whether well formed or not: a damaged one opens nothing).
bool IsHash(const QString& stored);
// A hash that no password matches: the site's service settings are locked.
extern const QString Locked;
// The hash of a password (normalized first), with a fresh random salt.
QString Hash(const QString& plain);
QString Hash(const QString& plain, const QByteArray& salt, int iterations);
// True when the typed text is the password a stored value (hash or clear) stands for. An empty
// stored value or an empty typed text never matches. Derives the key (100,000 rounds): not for
// the window's thread at each key press (see Check).
bool Matches(const QString& stored, const QString& typed);
// True when two stored values stand for the same password (two hashes of one password with
// different salts tell apart only through the password itself: they count as different).
bool SamePassword(const QString& a, const QString& b);

// The password a service-password file holds (its first non-blank line, normalized); empty for a
// missing or blank file. False with the reason when the file is there but cannot be read.
bool ReadFile(const QString& path, QString* stored, QString* error);
// Replaces a password in the clear in a service-password file by its hash, in place (the file
// keeps its owner, group, mode and ACLs); a file that holds a hash, or nothing, is left as it is.
bool HashFile(const QString& path, QString* error);
// The [Administration] Password a settings file holds (the last one, normalized), as the settings
// store reads it; empty when it holds none. False when the file cannot be read.
bool ReadFromSettings(const QString& path, QString* stored, QString* error);
// True when a settings file (the user's, a defaults file) or a service-password file (pass
// passwordFile) holds a service password in the clear.
bool HoldsClearPassword(const QString& path, bool passwordFile);
// Takes the service password out of a defaults file of an older release ([Administration]
// Password, where those releases kept it in the clear), once, at the upgrade from such a release:
// the site's password goes into the service-password file, hashed. An empty or missing one locked
// that release's service settings: the file gets Locked. The shipped default (defaultStored) or a
// lock does not replace a password the file holds already (kept from a later release). A new
// service-password file takes the owner, group, mode and ACLs of the defaults file. The defaults
// file is rewritten in place: the password's line becomes a comment that says where the password
// is now. A missing defaults file (defaultsPath empty or not there) locks too. *note says what was
// done.
bool MoveOutOfDefaults(const QString& defaultsPath, const QString& passwordPath, const QString& defaultStored,
                       QString* note, QString* error);

// Checks typed texts against a stored value off the calling thread, one derivation at a time: a
// text typed while one runs is checked after it, and only the result for the latest text is
// reported, on the thread that owns the object.
class Check : public QObject {
    Q_OBJECT
public:
    explicit Check(QObject* parent = nullptr);
    ~Check() override;
    // Starts checking typed against stored (and against also, when given: see alsoMatched); a
    // check still running for an older text is dropped.
    void request(const QString& stored, const QString& typed, const QString& also = QString());
    // True while a result is still to come.
    bool pending() const { return m_running; }
    // Whether the text of the last result matched `also` too.
    bool alsoMatched() const { return m_alsoMatched; }

signals:
    void checked(bool matches);

private:
    void start();
    void finished();

    QFutureWatcher<std::pair<bool, bool>> m_watcher;
    QString m_stored, m_typed, m_also;          // the latest request
    QString m_runStored, m_runTyped, m_runAlso; // what the running derivation checks
    bool m_running = false;
    bool m_alsoMatched = false;
};

} // namespace ServicePassword
