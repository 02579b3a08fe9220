// The service event log: TLoggingProxy is the one entry point; it sends each event either to
// TFileLogging (one tab-separated file per event) or to TDataBaseLogging (one row in a MariaDB/MySQL
// table per event), chosen by LoggingDatabase/logfileenabled and databaseenabled at its creation.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class ServiceLogQueue;

// The debug log's configuration file: "log4app.properties" of the working folder only when this
// user owns it and nobody else may write it (a file someone else placed there could send chosen
// lines into any file the user may write); else the one in the user's configuration folder, under
// the same rule; empty when neither is fit.
QString LoggingPropertiesFile(const QString& workingFolder = QString());

// Raised by the database writer when the server refuses the connection or a statement.
class ServiceLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised when the server dropped the connection ("server has gone away", a restart, a time-out).
class ServiceLogConnectionLost : public ServiceLogError {
public:
    using ServiceLogError::ServiceLogError;
};

// Every event: its operation and its file-name prefix and table name.
#define ORVENDAL_SERVICE_EVENTS(X)                                                                           \
    X(InsertTotalMachinePulses, "TotalMachinePulses")                                                        \
    X(InsertLaserOCExchange, "LaserOCExchange")                                                              \
    X(InsertLaserOCCleaning, "LaserOCCleaning")                                                              \
    X(InsertLaserHRExchange, "LaserHRExchange")                                                              \
    X(InsertLaserHRCleaning, "LaserHRCleaning")                                                              \
    X(InsertCavityTuning, "CavityTuning")                                                                    \
    X(InsertBEL1Exchange, "BEL1Exchange")                                                                    \
    X(InsertBEL1Cleaning, "BEL1Cleaning")                                                                    \
    X(InsertBELL2Exchange, "BEL2Exchange")                                                                   \
    X(InsertBELL2Cleaning, "BEL2Cleaning")                                                                   \
    X(InsertMirrorExchange45, "MirrorExchange45")                                                            \
    X(InsertMirrorCleaning45, "MirrorCleaning45")                                                            \
    X(InsertFocusingLensExchange, "FocusLensExchange")                                                       \
    X(InsertFocusingLensCleaning, "FocusLensCleaning")                                                       \
    X(InsertBlowerMotorExchange, "BlowerMotorExchange")                                                      \
    X(InsertGasCylinderExchange, "GasCylinderExchange")                                                      \
    X(InsertGasFilterRemainingLiftime, "GasFilterRemainingLifeTime")                                         \
    X(InsertSinglePartialGasReplacement, "SinglePartialGasReplacement")                                      \
    X(InsertTriplePartialGasReplacement, "TriplePartialGasReplacement")                                      \
    X(InsertRemaingGasExchanges, "RemainingGasExchanges")                                                    \
    X(InsertThyratronExchange, "ThyratronExchange")                                                          \
    X(InsertInletFilterExchange, "InletFilterExchange")                                                      \
    X(InsertLaserUnitExchange, "LaserUnitExchange")                                                          \
    X(InsertLaserMainFanExchange, "LaserMainFanExchange")                                                    \
    X(InsertStoneCounts, "StoneCounts")                                                                      \
    X(InsertNoConnectionToMovra, "NoConnectionToMovra")                                                      \
    X(InsertLimitSwitchesIssue, "LimitSwitchesIssue")                                                        \
    X(InsertCameraNotAvailable, "CameraNotAvailable")                                                        \
    X(InsertOrdanoInitFailure, "OrdanoInitFailure")

// The event operations, the same on all three classes.
template <class Writer> class ServiceEvents {
public:
#define ORVENDAL_EVENT_OPERATION(op, table)                                                                  \
    void op(const QString& data, const QString& newvalue) {                                                  \
        static_cast<Writer*>(this)->InsertReg(QStringLiteral(table), data, newvalue);                        \
    }
    ORVENDAL_SERVICE_EVENTS(ORVENDAL_EVENT_OPERATION)
#undef ORVENDAL_EVENT_OPERATION
};

// The fields that stay fixed once a writer exists.
struct ServiceLogIdentity {
    QString MachineId; // Administration/MachineNumber, else the computer's network name
    QString SWVersion; // "%d.%d.%d.%d"
    QString User;      // "OV"
    static ServiceLogIdentity Read();
};

// The database server and login: LoggingDatabase/hostname, username, password and dbname.
struct ServiceLogConnection {
    QString hostname;
    QString username;
    QString password;
    QString dbname;
    static ServiceLogConnection Read();
};

// One event as raised, with the count and time of that moment and the connection settings read
// then (used when the database writer has to connect).
struct ServiceEvent {
    QString table;
    QString action;
    QString newvalue;
    QString shotsCounts;
    QDateTime when;
    ServiceLogConnection connection;
};

class TLoggingProxy : public ServiceEvents<TLoggingProxy> {
public:
    enum class Target { None, File, Database };
    // Reads LoggingDatabase/logfileenabled and databaseenabled once.
    TLoggingProxy();
    ~TLoggingProxy();
    static TLoggingProxy* GetInstance();
    Target target() const { return m_target; }
    // Files are written at once. Database events are queued for the log's own thread and the call
    // returns at once; one that cannot be written is reported there (ServiceLogQueue.h).
    void InsertReg(const QString& tableName, const QString& action, const QString& newvalue);
    // Waits until the queued database events are written or reported; false when msecs ran out.
    static bool WaitUntilWritten(int msecs);
    // At the end of the program: gives queued database events up to msecs, then ends the thread.
    static void Finish(int msecs);
    // Drops the proxy and both writers, so that the next use reads the settings anew (tests).
    static void ResetInstances();

private:
    Target m_target = Target::None;
    std::unique_ptr<ServiceLogQueue> m_queue;
};

class TFileLogging : public ServiceEvents<TFileLogging> {
public:
    TFileLogging();
    static TFileLogging* GetInstance();
    // Writes "<folder>/<table>_<yyyy-MM-dd hh_mm_ss_zzz>.log": the header and one record. A file
    // that cannot be written is reported through ServiceLogMessage and the event is lost.
    void InsertReg(const QString& tableName, const QString& action, const QString& newvalue);
    static QString GetComputerNetName();
    // The seven values of a file's record, as they were raised; empty when the file cannot be
    // read or is no service log file (*error says why).
    static QStringList ReadRecord(const QString& path, QString* error = nullptr);
    // The largest file ReadRecord reads.
    static constexpr qint64 MaxFileSize = 1 << 20;
    QString Folder() const { return m_folder; }
    // The folder when LoggingDatabase/logfilebasedir names none: the user's state folder,
    // $XDG_STATE_HOME/Orvendal or ~/.local/state/Orvendal (made, readable by the user only).
    static QString DefaultFolder();

private:
    friend class TLoggingProxy;
    QString m_folder;
    ServiceLogIdentity m_id;
};

class TDataBaseLogging : public ServiceEvents<TDataBaseLogging> {
public:
    // Connects with LoggingDatabase/hostname, username, password (QMYSQL), then makes the database
    // LoggingDatabase/dbname and its tables. Throws ServiceLogError. The hostname may carry a
    // port ("host:port") or be the path of the server's socket.
    TDataBaseLogging();
    // The same with given settings and identity. The connection is bound to the calling thread.
    TDataBaseLogging(const ServiceLogConnection& connection, const ServiceLogIdentity& id);
    // Connecting, reading and writing each give up after this many seconds (default 10).
    static int& TimeoutSeconds();
    ~TDataBaseLogging();
    // A failed connection leaves no object (the next call tries again) and throws ServiceLogError.
    static TDataBaseLogging* GetInstance();
    void Close();
    void CreateDatabase(const QString& dataBaseName);
    void CreateTables();
    static QString CreateActionSQL(const QString& data);
    static QString CreateFloatActionSQL(const QString& data);
    // Values longer than their columns are cut to fit. A dropped connection raises
    // ServiceLogConnectionLost.
    void InsertReg(const QString& tableName, const QString& action, const QString& newvalue);
    void InsertRecord(const ServiceEvent& event);
    static QString GetComputerNetName();
    // The Qt Sql connection name.
    static QString ConnectionName();

private:
    friend class TLoggingProxy;
    void Connect(const ServiceLogConnection& connection);
    void Exec(const QString& sql);
    ServiceLogIdentity m_id;
    bool m_open = false;
};

// A value as a field of a log file: a backslash, a tab, a line feed and a carriage return are
// written "\\", "\t", "\n" and "\r", so that a file keeps its header line and one record line of
// seven tab-separated fields whatever the values hold. ServiceLogFileValue gives the value back.
QString ServiceLogFileField(const QString& value);
QString ServiceLogFileValue(const QString& field);

// Message boxes of the log ("...log error : ..."); tests catch them.
std::function<void(const QString&)>& ServiceLogMessage();
