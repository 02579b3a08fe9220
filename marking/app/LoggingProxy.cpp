#include "LoggingProxy.h"

#include "OutsidePrograms.h"

#include "F_Settings.h"
#include "ServiceLogQueue.h"
#include "platform/AtomicSave.h"
#include "platform/IniStore.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A regular file of this user's that no one else may write.
bool OwnedAndPrivate(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

QString LoggingPropertiesFile(const QString& workingFolder) {
    const QString name = QStringLiteral("log4app.properties");
    const QString here = (workingFolder.isEmpty() ? QDir::currentPath() : workingFolder) + "/" + name;
    const QString configured = IniStore::configFolder() + "/" + name;
    for (const QString& path : {here, configured}) {
        if (OwnedAndPrivate(path))
            return path;
        // One that is there but unfit is said, not passed over in silence.
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            std::fprintf(stderr, "The debug log's configuration \"%s\" is not read: %s.\n", qPrintable(path),
                         S_ISREG(st.st_mode) ? "it is not this user's own, or others may write it"
                                             : "it is not a regular file");
    }
    return QString();
}

namespace {

TLoggingProxy* proxyInstance = nullptr;
TFileLogging* fileInstance = nullptr;
TDataBaseLogging* databaseInstance = nullptr;

QString Reg(const char* section, const char* name, const QString& def) {
    return ReadSharedString(section, name, def);
}

// The program's version as four numbers.
QString VersionText() {
    return TOVVersion::Sto_GetFmtFileVersion("", "%d.%d.%d.%d");
}

// Cuts a text to a column of n characters (code points, as the server counts them).
QString Cut(const QString& text, int n) {
    if (text.size() <= n)
        return text;
    const QList<uint> points = text.toUcs4();
    if (points.size() <= n)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), n);
}

QString QuotedIdentifier(const QString& name) {
    return "`" + QString(name).replace("`", "``") + "`";
}

// The client's errors for a connection the server dropped or stopped answering: "server has gone
// away", "lost connection during query" and "lost connection ... system error".
[[noreturn]] void Raise(const QSqlError& error) {
    const std::string text = ("Service log database: " + error.text()).toStdString();
    const QString code = error.nativeErrorCode();
    if (code == "2006" || code == "2013" || code == "2055")
        throw ServiceLogConnectionLost(text);
    throw ServiceLogError(text);
}

const char* const kColumns[] = {"Action",    "NewValue",  "ShotsCounts", "LogDateTime",
                                "MachineId", "SWVersion", "User"};

} // namespace

std::function<void(const QString&)>& ServiceLogMessage() {
    static std::function<void(const QString&)> show = [](const QString& text) {
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
    };
    return show;
}

ServiceLogConnection ServiceLogConnection::Read() {
    return {Reg("LoggingDatabase", "hostname", QString()), Reg("LoggingDatabase", "username", QString()),
            Reg("LoggingDatabase", "password", QString()), Reg("LoggingDatabase", "dbname", "ovlog")};
}

ServiceLogIdentity ServiceLogIdentity::Read() {
    return {Reg("Administration", "MachineNumber", TFileLogging::GetComputerNetName()), VersionText(),
            QStringLiteral("OV")};
}

// --- proxy

TLoggingProxy::TLoggingProxy() {
    if (Reg("LoggingDatabase", "logfileenabled", "0") == "1")
        m_target = Target::File;
    else if (Reg("LoggingDatabase", "databaseenabled", "0") == "1")
        m_target = Target::Database;
}

TLoggingProxy::~TLoggingProxy() {
    if (m_queue && !m_queue->Finish(-1))
        (void)m_queue.release();
}

TLoggingProxy* TLoggingProxy::GetInstance() {
    if (!proxyInstance)
        proxyInstance = new TLoggingProxy;
    return proxyInstance;
}

void TLoggingProxy::InsertReg(const QString& tableName, const QString& action, const QString& newvalue) {
    switch (m_target) {
    case Target::File:
        TFileLogging::GetInstance()->InsertReg(tableName, action, newvalue);
        break;
    case Target::Database:
        // The server may be slow, stalled or restarting: the event waits in the log's own queue.
        if (!m_queue)
            m_queue = std::make_unique<ServiceLogQueue>(ServiceLogIdentity::Read());
        m_queue->Post({tableName, action, newvalue, QString::number(Settings::PulseCount),
                       QDateTime::currentDateTime(), ServiceLogConnection::Read()});
        break;
    case Target::None:
        break;
    }
}

bool TLoggingProxy::WaitUntilWritten(int msecs) {
    return !proxyInstance || !proxyInstance->m_queue || proxyInstance->m_queue->WaitUntilWritten(msecs);
}

void TLoggingProxy::Finish(int msecs) {
    if (!proxyInstance || !proxyInstance->m_queue)
        return;
    // A thread still waiting on the server keeps its queue, which is then never freed.
    if (!proxyInstance->m_queue->Finish(msecs))
        (void)proxyInstance->m_queue.release();
    else
        proxyInstance->m_queue.reset();
}

void TLoggingProxy::ResetInstances() {
    delete proxyInstance;
    proxyInstance = nullptr;
    delete fileInstance;
    fileInstance = nullptr;
    delete databaseInstance;
    databaseInstance = nullptr;
}

// --- files

namespace {
bool IsLogFileName(const QString& name);
} // namespace

TFileLogging::TFileLogging() {
    if (Reg("LoggingDatabase", "logfileenabled", "0") == "1") {
        m_folder = Reg("LoggingDatabase", "logfilebasedir", QString());
        if (m_folder.isEmpty()) {
            // Not a shared folder such as /tmp, where others can foresee the names: the user's own.
            m_folder = DefaultFolder();
            if (QDir().mkpath(m_folder))
                QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        }
    }
    m_id = ServiceLogIdentity::Read();
    // A save killed before its end (a power cut, a killed program) left its temporary file; each
    // log file is saved once under a new name, so no later save of that name would remove it.
    // Cleared once here, at the start: listing the folder at every event would cost more the more
    // files it collects.
    if (!m_folder.isEmpty())
        AtomicSave::removeLeftovers(m_folder, IsLogFileName);
}

QString TFileLogging::DefaultFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories ignore a relative XDG_STATE_HOME.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + "/.local/state";
    return state + "/Orvendal";
}

TFileLogging* TFileLogging::GetInstance() {
    if (!fileInstance)
        fileInstance = new TFileLogging;
    return fileInstance;
}

QString TFileLogging::GetComputerNetName() {
    return QSysInfo::machineHostName();
}

namespace {

// A log file's name: the event's name, "_", the time of writing to the millisecond, ".log".
const QString kLogTime = QStringLiteral("yyyy-MM-dd HH_mm_ss_zzz");

bool IsLogFileName(const QString& name) {
    // NAME_yyyy-MM-dd HH_mm_ss_zzz.log
    const int stamp = int(kLogTime.size()), tail = 4;
    if (name.size() < stamp + tail + 2 || !name.endsWith(QLatin1String(".log")) ||
        name.at(name.size() - stamp - tail - 1) != u'_')
        return false;
    return QDateTime::fromString(name.mid(name.size() - stamp - tail, stamp), kLogTime).isValid();
}

} // namespace

void TFileLogging::InsertReg(const QString& tableName, const QString& action, const QString& newvalue) {
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList header = {"Action",    "NewValue",  "ShotsCounts", "LogDateTime",
                                "MachineId", "SWVersion", "User"};
    const QStringList record = {action,
                                newvalue,
                                QString::number(Settings::PulseCount),
                                now.toString("yyyy-MM-dd HH:mm:ss"),
                                m_id.MachineId,
                                m_id.SWVersion,
                                m_id.User};
    // Written aside and put in place whole: whoever collects the folder's files never finds an
    // empty or half-written one under the final name.
    QStringList fields;
    for (const QString& value : record)
        fields << ServiceLogFileField(value);
    const QByteArray text = (header.join('\t') + "\r\n" + fields.join('\t') + "\r\n").toLocal8Bit();
    // Two events of one kind in the same millisecond (or a file of that name already there) must
    // not replace each other: a name that is taken moves on to the next free millisecond, so every
    // file keeps the name's form that collectors read.
    QString path, reason;
    for (int later = 0; later < 1000; ++later) {
        path = m_folder + "/" + tableName + "_" + now.addMSecs(later).toString(kLogTime) + ".log";
        bool existed = false;
        if (AtomicSave::writeNew(path, text, &existed, nullptr, AtomicSave::Mode::Keep, &reason))
            return;
        if (!existed)
            break;
    }
    ServiceLogMessage()("EFCreateErrorlog error : Cannot create file \"" + path + "\". " + reason);
}

QString ServiceLogFileField(const QString& value) {
    QString field;
    field.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            field += QLatin1String("\\\\");
            break;
        case '\t':
            field += QLatin1String("\\t");
            break;
        case '\n':
            field += QLatin1String("\\n");
            break;
        case '\r':
            field += QLatin1String("\\r");
            break;
        default:
            field += c;
        }
    }
    return field;
}

QString ServiceLogFileValue(const QString& field) {
    QString value;
    value.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c != u'\\' || i + 1 == field.size()) {
            value += c;
            continue;
        }
        const QChar next = field[++i];
        if (next == u't')
            value += u'\t';
        else if (next == u'n')
            value += u'\n';
        else if (next == u'r')
            value += u'\r';
        else if (next == u'\\')
            value += u'\\';
        else
            value.append(c).append(next); // no escape of ours: kept as it stands
    }
    return value;
}

QStringList TFileLogging::ReadRecord(const QString& path, QString* error) {
    QByteArray bytes;
    if (RegularFile::read(path, MaxFileSize, &bytes, error) != RegularFile::Status::Ok)
        return {};
    const QStringList lines = QString::fromLocal8Bit(bytes).split(QStringLiteral("\r\n"));
    // The header, the record and the empty rest after the last line end.
    if (lines.size() != 3 || !lines[2].isEmpty() || lines[0].split('\t').size() != 7) {
        if (error)
            *error = QStringLiteral("\"%1\" is no service log file").arg(path);
        return {};
    }
    QStringList record;
    for (const QString& field : lines[1].split('\t'))
        record << ServiceLogFileValue(field);
    if (record.size() != 7) {
        if (error)
            *error = QStringLiteral("\"%1\" is no service log file").arg(path);
        return {};
    }
    return record;
}

// --- database

QString TDataBaseLogging::ConnectionName() {
    return QStringLiteral("OrvendalServiceLog");
}

TDataBaseLogging::TDataBaseLogging() {
    m_id = ServiceLogIdentity::Read();
    if (Reg("LoggingDatabase", "databaseenabled", "0") != "1")
        return;
    Connect(ServiceLogConnection::Read());
}

TDataBaseLogging::TDataBaseLogging(const ServiceLogConnection& connection, const ServiceLogIdentity& id)
    : m_id(id) {
    Connect(connection);
}

int& TDataBaseLogging::TimeoutSeconds() {
    static int seconds = 10;
    return seconds;
}

void TDataBaseLogging::Connect(const ServiceLogConnection& connection) {
    // The ODBC driver name (LoggingDatabase/drivername) stays in the settings; the server is
    // reached through Qt's MySQL client.
    QSqlDatabase db = QSqlDatabase::contains(ConnectionName())
                          ? QSqlDatabase::database(ConnectionName(), false)
                          : QSqlDatabase::addDatabase("QMYSQL", ConnectionName());
    const QString host = connection.hostname;
    // A stalled server must not hold the writer for ever: every wait on it is bounded.
    const QString timeout = QString::number(std::max(1, TimeoutSeconds()));
    QString options = "MYSQL_OPT_CONNECT_TIMEOUT=" + timeout + ";MYSQL_OPT_READ_TIMEOUT=" + timeout +
                      ";MYSQL_OPT_WRITE_TIMEOUT=" + timeout;
    if (host.startsWith('/')) {
        db.setHostName("localhost");
        options += ";UNIX_SOCKET=" + host;
    } else if (const int colon = int(host.lastIndexOf(':')); colon > 0 && !host.contains(']')) {
        db.setHostName(host.left(colon));
        db.setPort(host.mid(colon + 1).toInt());
    } else {
        db.setHostName(host);
    }
    db.setConnectOptions(options);
    db.setUserName(connection.username);
    db.setPassword(connection.password);
    db.setDatabaseName(QString());
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(ConnectionName());
        Raise(error);
    }
    m_open = true;
    try {
        CreateDatabase(connection.dbname);
        CreateTables();
    } catch (...) {
        Close();
        throw;
    }
}

TDataBaseLogging::~TDataBaseLogging() {
    Close();
}

TDataBaseLogging* TDataBaseLogging::GetInstance() {
    if (!databaseInstance) {
        try {
            databaseInstance = new TDataBaseLogging;
        } catch (...) {
            if (QSqlDatabase::contains(ConnectionName()))
                QSqlDatabase::removeDatabase(ConnectionName());
            throw;
        }
    }
    return databaseInstance;
}

void TDataBaseLogging::Close() {
    if (!m_open)
        return;
    m_open = false;
    {
        QSqlDatabase db = QSqlDatabase::database(ConnectionName(), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName());
}

QString TDataBaseLogging::GetComputerNetName() {
    return QSysInfo::machineHostName();
}

void TDataBaseLogging::Exec(const QString& sql) {
    QSqlQuery query(QSqlDatabase::database(ConnectionName(), false));
    if (!query.exec(sql))
        Raise(query.lastError());
}

void TDataBaseLogging::CreateDatabase(const QString& dataBaseName) {
    // The name comes from the settings; an identifier cannot be bound, so it is quoted.
    Exec("CREATE DATABASE IF NOT EXISTS " + QuotedIdentifier(dataBaseName) + ";");
    Exec("USE " + QuotedIdentifier(dataBaseName) + ";");
}

void TDataBaseLogging::CreateTables() {
#define ORVENDAL_EVENT_TABLE(op, table)                                                                      \
    Exec(CreateActionSQL(QStringLiteral(table)));                                                            \
    if (QStringLiteral(table) == "StoneCounts")                                                              \
        Exec(CreateFloatActionSQL("LaserEnergyAfterFocusingLens"));
    ORVENDAL_SERVICE_EVENTS(ORVENDAL_EVENT_TABLE)
#undef ORVENDAL_EVENT_TABLE
}

QString TDataBaseLogging::CreateActionSQL(const QString& data) {
    return "CREATE TABLE IF NOT EXISTS `" + data +
           "`(`Action` VARCHAR(100), `NewValue` VARCHAR(100), `ShotsCounts` VARCHAR(100), "
           "`LogDateTime` DATETIME, `MachineId` VARCHAR(255), `SWVersion` VARCHAR(255), "
           "`User` VARCHAR(255));";
}

QString TDataBaseLogging::CreateFloatActionSQL(const QString& data) {
    return "CREATE TABLE IF NOT EXISTS " + data +
           "(Action FLOAT, `NewValue` VARCHAR(100), `ShotsCounts` VARCHAR(100), LogDateTime DATETIME, "
           "MachineId VARCHAR(255), `SWVersion` VARCHAR(255), `User` VARCHAR(255))";
}

void TDataBaseLogging::InsertReg(const QString& tableName, const QString& action, const QString& newvalue) {
    InsertRecord({tableName,
                  action,
                  newvalue,
                  QString::number(Settings::PulseCount),
                  QDateTime::currentDateTime(),
                  {}});
}

void TDataBaseLogging::InsertRecord(const ServiceEvent& event) {
    const QString& tableName = event.table;
    QStringList columns;
    for (const char* c : kColumns)
        columns << QStringLiteral("`%1`").arg(QLatin1String(c));
    QSqlQuery query(QSqlDatabase::database(ConnectionName(), false));
    if (!query.prepare("INSERT INTO " + QuotedIdentifier(tableName) + " (" + columns.join(',') +
                       ") VALUES (?,?,?,?,?,?,?);"))
        Raise(query.lastError());
    // MariaDB's strict mode refuses over-long values; older servers cut them, so cut them here.
    query.addBindValue(Cut(event.action, 100));
    query.addBindValue(Cut(event.newvalue, 100));
    query.addBindValue(Cut(event.shotsCounts, 100));
    query.addBindValue(event.when.toString("yyyy-MM-dd HH:mm:ss"));
    query.addBindValue(Cut(m_id.MachineId, 255));
    query.addBindValue(Cut(m_id.SWVersion, 255));
    query.addBindValue(Cut(m_id.User, 255));
    if (!query.exec())
        Raise(query.lastError());
}
