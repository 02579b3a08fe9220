#include "OutsidePrograms.h"

#include "LoggingProxy.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Logging.h"
#include "platform/IniStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <exception>

const char* const DefaultQueueApplicationPath = "/opt/Qor/Ordano/Ordano";

int ExecuteDetached(const QString& program, const QStringList& arguments) {
    const QFileInfo info(program);
    if (program.isEmpty() || !info.exists())
        return 2;
    if (!info.isFile() || !info.isExecutable())
        return 5;
    return QProcess::startDetached(program, arguments) ? 42 : 5;
}

QString QueueApplicationPath() {
    const QString def = QString::fromUtf8(DefaultQueueApplicationPath);
    return AppRegistry ? AppRegistry->readString("Ordano", "OrdanoLink", def) : def;
}

void TStartOD::StartODApplication(QWidget*) {
    const int result = ExecuteDetached(QueueApplicationPath(), {});
    if (result >= 33)
        return;
    const QString text = "Execute failed: " + QString::number(result);
    try {
        TLoggingProxy::GetInstance()->InsertOrdanoInitFailure(text, QString());
    } catch (const ServiceLogError& e) {
        // Nothing is shown to the operator; the start goes on.
        LogDebug("OrdanoInitFailure " + text + ": " + QString::fromUtf8(e.what()));
    }
}

namespace Backup {

// No backup tool and no backup folder until the site names them: nothing to start.
const char* const DefaultBackupPath = "";
const char* const DefaultVaultrelLink = "";

namespace {
// The first character of the regional short format that is not part of a field.
QChar Separator(const QString& format, QChar fallback) {
    static const QRegularExpression sep("[^A-Za-z'\\s]");
    const QRegularExpressionMatch m = sep.match(format);
    return m.hasMatch() ? m.captured(0).at(0) : fallback;
}
QChar DateSeparator() {
    return Separator(QLocale().dateFormat(QLocale::ShortFormat), '/');
}
QChar TimeSeparator() {
    return Separator(QLocale().timeFormat(QLocale::ShortFormat), ':');
}
} // namespace

QStringList Arguments(const QString& backupPath) {
    return {"--Backup", "-OvHives", "-McHives", backupPath};
}

QString DayText(const QDate& day) {
    const QChar s = DateSeparator();
    return day.toString(QString("MM%1dd%1yyyy").arg(s));
}

QString DateTimeText(const QDateTime& when) {
    const QChar t = TimeSeparator();
    return DayText(when.date()) + ' ' + when.time().toString(QString("HH%1mm%1ss").arg(t));
}

bool Due(bool autoBackup, const QString& backupdate, const QDate& today) {
    return autoBackup && !backupdate.contains(DayText(today));
}

QString MissingSettings() {
    const QString path =
        AppRegistry ? AppRegistry->readString("Backup", "BackupPath", DefaultBackupPath) : QString();
    const QString link =
        AppRegistry ? AppRegistry->readString("Backup", "VaultrelLink", DefaultVaultrelLink) : QString();
    QStringList missing;
    if (link.trimmed().isEmpty())
        missing << "the backup tool (\"Vaultrel link\", shown after the service password is entered)";
    if (path.trimmed().isEmpty())
        missing << "the folder to back up into (\"Backup Folder:\")";
    if (missing.isEmpty())
        return QString();
    return "No backup was started: set " + missing.join(" and ") + " on the \"Administration\" page first.";
}

QString Run() {
    try {
        if (!AppRegistry)
            throw std::runtime_error("the settings store is not open");
        const QString path = AppRegistry->readString("Backup", "BackupPath", DefaultBackupPath);
        const QString link = AppRegistry->readString("Backup", "VaultrelLink", DefaultVaultrelLink);
        if (link.trimmed().isEmpty() || path.trimmed().isEmpty())
            throw std::runtime_error("no backup tool or no backup folder is set");
        // Only a start is recorded: a tool that is missing or cannot be started leaves the last
        // backup as it was, so the next start of the day tries again. What the tool then does is
        // not examined.
        const int started = ExecuteDetached(link, Arguments(path));
        if (started < 33)
            throw std::runtime_error(
                QString("the backup tool %1 could not be started (%2)").arg(link).arg(started).toStdString());
        AppRegistry->writeString("Backup", "Backupdate", DateTimeText(QDateTime::currentDateTime()));
        if (!AppRegistry->save())
            throw std::runtime_error("the backup date could not be written");
        return AppRegistry->readString("Backup", "Backupdate", QString());
    } catch (const std::exception& e) {
        LogDebug(QString("Backup exception ") + e.what());
    }
    return QString();
}

} // namespace Backup

QString TOVVersion::Sto_GetFmtFileVersion(const QString& FileName, const QString& Fmt) {
    // Only the program's own version is known: Linux executables carry no version resource.
    if (!FileName.isEmpty() && QFileInfo(FileName).absoluteFilePath() !=
                                   QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath())
        return QString();
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        return QString();
    // The build number is the commit's time, "20261215143000": wider than a Windows version word.
    qint64 numbers[4] = {0, 0, 0, 0};
    const QStringList parts = version.split('.');
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        numbers[i] = qMax(Q_INT64_C(0), parts[i].toLongLong());
    QString out;
    int next = 0;
    for (int i = 0; i < Fmt.size(); ++i) {
        if (Fmt[i] == '%' && i + 1 < Fmt.size() && Fmt[i + 1] == 'd') {
            out += QString::number(next < 4 ? numbers[next] : 0);
            ++next;
            ++i;
        } else if (Fmt[i] == '%' && i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += Fmt[i];
        }
    }
    return out;
}
