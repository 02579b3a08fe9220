// The marking-records data module: on installations whose Database/customer is "KTZ", each
// engraving's labels are recorded by report number in the SQL Server table Markings_v2 (Qt's ODBC
// driver; FreeTDS on a site). Elsewhere every operation does nothing.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <stdexcept>

// Raised by Insert when a query or statement fails.
class MarkingRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDataModule1 {
public:
    // Makes the connection object when the customer is "KTZ".
    TDataModule1();
    ~TDataModule1();

    // Connects with Database/odbcdriver (default "FreeTDS"), hostname, username, password and
    // the database "Orvendal"; a failure shows "Error: did not find the database".
    void Open();
    // The server of Database/hostname: "host", "host,port", "host:port" or "[v6 address]:port";
    // DefaultPort when it names none (or no valid one).
    static constexpr int DefaultPort = 1433;
    struct Server {
        QString host;
        int port = DefaultPort;
        bool operator==(const Server&) const = default;
    };
    static Server SplitServer(const QString& hostname);
    // The ODBC connection string Open uses: driver, SERVER, PORT and DATABASE.
    static QString ConnectionString();
    // Records one engraving (at most three per report number). Throws MarkingRecordError.
    void Insert(const QString& Logo, const QString& ReportNumber);
    static bool IsKTZ();
    static QString GetComputerNetName();
    static QString GetCurrentUserName();
    static void Split(QChar Delimiter, const QString& Input, QStringList* Strings);
    bool Connected() const { return connected; }
    // The Qt Sql connection name.
    static QString ConnectionName();

    // The modal message box; tests catch it.
    static std::function<void(const QString&)>& ShowMessage();

private:
    int CountRows(const QString& where, const QStringList& values);
    void Execute(const QString& sql, const QStringList& values);
    bool made = false;
    bool connected = false;
};

// What the operator is told when an engraving's record could not be written.
QString RecordNotSavedText(const QString& reportNumber, const QString& error);
// Told when an engraving is started without a report number where records are kept by it.
inline constexpr const char* kReportNumberMissing = "Please enter the report number before engraving.";

// GUIDs for the record identifiers.
class TGuidEx {
public:
    static QUuid NewGuid() { return QUuid::createUuid(); }
    static QUuid EmptyGuid() { return QUuid(); }
    static bool IsEmptyGuid(const QUuid& guid) { return guid.isNull(); }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
    static QString ToString(const QUuid& guid) { return guid.toString(QUuid::WithBraces).toUpper(); }
    static QString ToQuotedString(const QUuid& guid) { return "'" + ToString(guid).replace("'", "''") + "'"; }
    // Throws std::invalid_argument for anything but the braced form.
    static QUuid FromString(const QString& value);
    static bool EqualGuids(const QUuid& a, const QUuid& b) { return a == b; }
};
