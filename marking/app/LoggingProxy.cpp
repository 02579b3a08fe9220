#include "LoggingProxy.h"

#include "F_Settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

namespace {

TLoggingProxy* proxyInstance = nullptr;
TFileLogging* fileInstance = nullptr;
TDataBaseLogging* databaseInstance = nullptr;

QString Reg(const char* section, const char* name, const QString& def) {
    return ReadSharedString(section, name, def);
}

// The program's version as four numbers, missing parts 0.
QString VersionText() {
    const QStringList parts = QCoreApplication::applicationVersion().split('.');
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        v[i] = parts[i].toInt();
    return QString::asprintf("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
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

const char* const kColumns[] = {"Action",    "NewValue",  "ShotsCounts", "LogDateTime",
                                "MachineId", "SWVersion", "User"};

} // namespace

std::function<void(const QString&)>& ServiceLogMessage() {
    static std::function<void(const QString&)> show = [](const QString& text) {
        QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
    };
    return show;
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
        TDataBaseLogging::GetInstance()->InsertReg(tableName, action, newvalue);
        break;
    case Target::None:
        break;
    }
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

TFileLogging::TFileLogging() {
    if (Reg("LoggingDatabase", "logfileenabled", "0") == "1")
        m_folder = Reg("LoggingDatabase", "logfilebasedir", QStringLiteral("/tmp/"));
    m_id = ServiceLogIdentity::Read();
}

TFileLogging* TFileLogging::GetInstance() {
    if (!fileInstance)
        fileInstance = new TFileLogging;
    return fileInstance;
}

QString TFileLogging::GetComputerNetName() {
    return QSysInfo::machineHostName();
}

void TFileLogging::InsertReg(const QString& tableName, const QString& action, const QString& newvalue) {
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = m_folder + "/" + tableName + "_" + now.toString("yyyy-MM-dd HH_mm_ss_zzz") + ".log";
    const QStringList header = {"Action",    "NewValue",  "ShotsCounts", "LogDateTime",
                                "MachineId", "SWVersion", "User"};
    const QStringList record = {action,
                                newvalue,
                                QString::number(Settings::PulseCount),
                                now.toString("yyyy-MM-dd HH:mm:ss"),
                                m_id.MachineId,
                                m_id.SWVersion,
                                m_id.User};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ServiceLogMessage()("EFCreateErrorlog error : Cannot create file \"" + path + "\". " +
                            file.errorString());
        return;
    }
    const QByteArray text = (header.join('\t') + "\r\n" + record.join('\t') + "\r\n").toLocal8Bit();
    if (file.write(text) != text.size() || !file.flush())
        ServiceLogMessage()("EWriteErrorlog error : " + file.errorString());
    file.close();
}

// --- database

QString TDataBaseLogging::ConnectionName() {
    return QStringLiteral("OrvendalServiceLog");
}

TDataBaseLogging::TDataBaseLogging() {
    m_id = ServiceLogIdentity::Read();
    if (Reg("LoggingDatabase", "databaseenabled", "0") != "1")
        return;
    // The ODBC driver name (LoggingDatabase/drivername) stays in the settings; the server is
    // reached through Qt's MySQL client.
    QSqlDatabase db = QSqlDatabase::contains(ConnectionName())
                          ? QSqlDatabase::database(ConnectionName(), false)
                          : QSqlDatabase::addDatabase("QMYSQL", ConnectionName());
    const QString host = Reg("LoggingDatabase", "hostname", QString());
    QString options = "MYSQL_OPT_CONNECT_TIMEOUT=10";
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
    db.setUserName(Reg("LoggingDatabase", "username", QString()));
    db.setPassword(Reg("LoggingDatabase", "password", QString()));
    db.setDatabaseName(QString());
    if (!db.open())
        throw ServiceLogError(("Service log database: " + db.lastError().text()).toStdString());
    m_open = true;
    CreateDatabase(Reg("LoggingDatabase", "dbname", "ovlog"));
    CreateTables();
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
        throw ServiceLogError(("Service log database: " + query.lastError().text()).toStdString());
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
    QStringList columns;
    for (const char* c : kColumns)
        columns << QStringLiteral("`%1`").arg(QLatin1String(c));
    QSqlQuery query(QSqlDatabase::database(ConnectionName(), false));
    if (!query.prepare("INSERT INTO " + QuotedIdentifier(tableName) + " (" + columns.join(',') +
                       ") VALUES (?,?,?,?,?,?,?);"))
        throw ServiceLogError(("Service log database: " + query.lastError().text()).toStdString());
    // MariaDB's strict mode refuses over-long values; older servers cut them, so cut them here.
    query.addBindValue(Cut(action, 100));
    query.addBindValue(Cut(newvalue, 100));
    query.addBindValue(Cut(QString::number(Settings::PulseCount), 100));
    query.addBindValue(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"));
    query.addBindValue(Cut(m_id.MachineId, 255));
    query.addBindValue(Cut(m_id.SWVersion, 255));
    query.addBindValue(Cut(m_id.User, 255));
    if (!query.exec())
        throw ServiceLogError(("Service log database: " + query.lastError().text()).toStdString());
}
