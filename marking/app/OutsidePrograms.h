// The two outside programs Orvendal starts and never waits for (the queue application and the
// backup tool), the daily automatic backup, and the program's version text.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Starts a program detached with an argument list (never through a shell). The result follows the
// old shell-execute convention the callers test: above 32 is success, 2 a program that is not
// there, 5 one that could not be started.
int ExecuteDetached(const QString& program, const QStringList& arguments);

// The queue application's executable: the store's Ordano/OrdanoLink, else its fixed place.
QString QueueApplicationPath();
extern const char* const DefaultQueueApplicationPath;

class TStartOD {
public:
    // Starts the queue application; a failure only writes the service event OrdanoInitFailure
    // through the service log.
    void StartODApplication(QWidget* mainWindow);
};

namespace Backup {
extern const char* const DefaultBackupPath;
extern const char* const DefaultVaultrelLink;
// The backup tool's arguments for a backup folder (the folder whole, blanks and all).
QStringList Arguments(const QString& backupPath);
// "mm/dd/yyyy hh:nn:ss" and "mm/dd/yyyy" with the user's regional separators.
QString DateTimeText(const QDateTime& when);
QString DayText(const QDate& day);
// True when an automatic backup is due: on, and no backup recorded on that day.
bool Due(bool autoBackup, const QString& backupdate, const QDate& today);
// What the operator must set before a backup can start (empty when the tool and the folder are
// set): for "Manual Backup", which tells it.
QString MissingSettings();
// Starts the backup tool and records the start in Backup/Backupdate; returns the recorded text.
// Nothing is recorded, and the result is empty, when no tool or no folder is set or the tool could
// not be started. Failures are never shown.
QString Run();
} // namespace Backup

class TOVVersion {
public:
    // The file version of FileName (the program's own when empty) formatted by Fmt ("%d.%d.%d.%d");
    // empty when the file has no version information.
    static QString Sto_GetFmtFileVersion(const QString& FileName, const QString& Fmt);
};
