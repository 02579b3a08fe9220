// The service password is never kept in the clear: a settings file holds its salted hash,
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (PBKDF2 with HMAC-SHA-256, salt and key in base64).
// A value that is not of that form is a password in the clear, as an administrator or an older
// settings file writes it: it is taken, and hashed wherever the program may write.
#pragma once

#include <QByteArray>
#include <QString>

namespace ServicePassword {

// True when a stored value is a hash (whether well formed or not: a damaged one opens nothing).
bool IsHash(const QString& stored);
// The hash of a password, with a fresh random salt.
QString Hash(const QString& plain);
QString Hash(const QString& plain, const QByteArray& salt, int iterations);
// True when the typed text is the password a stored value (hash or clear) stands for. An empty
// stored value never matches.
bool Matches(const QString& stored, const QString& typed);
// True when two stored values stand for the same password (two hashes of one password with
// different salts tell apart only through the password itself: they count as different).
bool SamePassword(const QString& a, const QString& b);

// Replaces a password in the clear in a defaults file ([Administration] Password) by its hash,
// keeping every other line. Returns false with the reason when the file cannot be read or written;
// a file without a password in the clear is left as it is.
bool HashInFile(const QString& path, QString* error);

} // namespace ServicePassword
