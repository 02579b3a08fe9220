/*
 * Keeps one row per report number in Markings_v2 and fills its three label columns one engraving
 * at a time; for customers other than "KTZ" the constructor, Open and Insert return at once. The
 * constructor or Open registers a named Qt connection and Open connects it; Insert then looks the
 * row up with CountRows and changes it with Execute, which both find the connection by its name.
 * Open must have succeeded before Insert writes anything.
 */
#include "OrvendalDB.h"

#include "F_Settings.h"

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

namespace {

QString Reg(const char* name, const QString& def) {
    return ReadSharedString("Database", name, def);
}

// A value of an ODBC connection string in braces, so that ";" or "=" in it stay inside it.
QString OdbcValue(const QString& value) {
    // A closing brace in the value is doubled so that it does not end the quoting early: "a}b"
    // becomes "{a}}b}".
    return "{" + QString(value).replace("}", "}}") + "}";
}

QString TimeStamp() {
    // Matches the time zone field of a Qt time format with the blanks before it, but not a "t"
    // that touches a letter or a quote: "HH:mm:ss t" becomes "HH:mm:ss".
    static const QRegularExpression zone(R"(\s*(?<![A-Za-z'])t+(?![A-Za-z']))");
    const QDateTime now = QDateTime::currentDateTime();
    return QLocale().toString(now.date(), QLocale::ShortFormat) + " " +
           QLocale().toString(now.time(), QLocale().timeFormat(QLocale::LongFormat).remove(zone).trimmed());
}

} // namespace

QUuid TGuidEx::FromString(const QString& value) {
    static const QRegularExpression braced(
        R"(^\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}$)");
    // QUuid::fromString reports bad text only by a null GUID, which could pass for a real empty
    // one; this check turns bad text into an exception.
    if (!braced.match(value).hasMatch())
        throw std::invalid_argument(("'" + value + "' is not a valid GUID value").toStdString());
    return QUuid::fromString(value);
}

std::function<void(const QString&)>& TDataModule1::ShowMessage() {
    static std::function<void(const QString&)> show = [](const QString& text) {
        QMessageBox::information(nullptr, QStringLiteral("Orvendal"), text);
    };
    return show;
}

QString TDataModule1::ConnectionName() {
    return QStringLiteral("OrvendalMarkings");
}

TDataModule1::TDataModule1() {
    if (!IsKTZ())
        return;
    QSqlDatabase::addDatabase("QODBC", ConnectionName());
    made = true;
}

TDataModule1::~TDataModule1() {
    if (!made)
        return;
    {
        // This handle must be gone before removeDatabase, or Qt warns that the connection is still
        // in use; the inner block ends its life in time.
        QSqlDatabase db = QSqlDatabase::database(ConnectionName(), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName());
}

bool TDataModule1::IsKTZ() {
    return Reg("customer", QString()).compare("KTZ", Qt::CaseInsensitive) == 0;
}

void TDataModule1::Open() {
    if (!IsKTZ())
        return;
    // Needed when the customer setting became "KTZ" only after the constructor had run.
    if (!made) {
        QSqlDatabase::addDatabase("QODBC", ConnectionName());
        made = true;
    }
    QSqlDatabase db = QSqlDatabase::database(ConnectionName(), false);
    db.setDatabaseName(ConnectionString());
    db.setUserName(Reg("username", "sa"));
    db.setPassword(Reg("password", QString()));
    connected = db.open();
    if (!connected)
        ShowMessage()("Error: did not find the database");
}

TDataModule1::Server TDataModule1::SplitServer(const QString& hostname) {
    Server server{hostname.trimmed(), DefaultPort};
    // "[v6 address]" with or without ":port"; else "host,port" (SQL Server's own form) or "host:port".
    QString host = server.host;
    QString port;
    if (host.startsWith('[')) {
        // "[::1]:1500" gives host "::1" and port 1500, "[::1]" gives "::1" and 1433. Without the
        // closing bracket the trimmed text is kept whole.
        const int close = int(host.indexOf(']'));
        if (close < 0)
            return server;
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':') && !rest.startsWith(','))
            return server;
        port = rest.mid(1);
        host = host.mid(1, close - 1);
        if (rest.isEmpty()) {
            server.host = host;
            return server;
        }
    } else {
        // A comma wins over a colon, and a colon counts only when it is the single one: "SRV:1500"
        // is split, while a bare v6 address such as "fe80::1" stays whole.
        int at = int(host.lastIndexOf(','));
        if (at < 0 && host.count(':') == 1)
            at = int(host.indexOf(':'));
        if (at < 0)
            return server;
        port = host.mid(at + 1).trimmed();
        host = host.left(at).trimmed();
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!ok || number < 1 || number > 65535 || host.isEmpty())
        return server;
    return {host, number};
}

QString TDataModule1::ConnectionString() {
    // FreeTDS takes a SERVER without a PORT as a server name of its freetds.conf, and with Debian's
    // stock file (no port there) stops at "invalid port number": the port always goes with it.
    const Server server = SplitServer(Reg("hostname", "ORVENDAL-SQL"));
    // The defaults give DRIVER={FreeTDS};SERVER={ORVENDAL-SQL};PORT=1433;DATABASE=Orvendal. Open
    // hands the user name and password to Qt separately.
    return "DRIVER=" + OdbcValue(Reg("odbcdriver", "FreeTDS")) + ";SERVER=" + OdbcValue(server.host) +
           ";PORT=" + QString::number(server.port) + ";DATABASE=Orvendal";
}

// The condition goes into the statement as it stands, so it must be fixed text with one "?" for
// each entry of values, which are bound in list order.
int TDataModule1::CountRows(const QString& where, const QStringList& values) {
    QSqlQuery query(QSqlDatabase::database(ConnectionName(), false));
    query.setForwardOnly(true);
    if (!query.prepare("SELECT * from Markings_v2 WHERE " + where))
        throw MarkingRecordError(query.lastError().text().toStdString());
    for (const QString& v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw MarkingRecordError(query.lastError().text().toStdString());
    int rows = 0;
    while (query.next())
        ++rows;
    return rows;
}

void TDataModule1::Execute(const QString& sql, const QStringList& values) {
    QSqlQuery query(QSqlDatabase::database(ConnectionName(), false));
    if (!query.prepare(sql))
        throw MarkingRecordError(query.lastError().text().toStdString());
    for (const QString& v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw MarkingRecordError(query.lastError().text().toStdString());
}

// The row's state tells which label comes next: no row means a new one with Label1, then Label2 is
// filled, then Label3; a fourth engraving changes nothing and shows a message. Failed statements
// throw, while a missing connection is only shown.
void TDataModule1::Insert(const QString& Logo, const QString& ReportNumber) {
    if (!IsKTZ())
        return;
    if (!connected) {
        ShowMessage()("Error: database connection is absent");
        return;
    }
    const QString stamp = TimeStamp();
    const QString guid = TGuidEx::ToQuotedString(TGuidEx::NewGuid()).remove('{').remove('}').remove('\'');
    const QString machine = GetComputerNetName();

    // Values are bound, never spliced into the statement text.
    const int rows = CountRows("RptNumber=?", {ReportNumber});
    if (rows == 0) {
        // Free label columns hold the text NULL, not a database null. The searches for
        // Label2='NULL' and Label3='NULL' below depend on it, as a real null would not match them.
        Execute("INSERT INTO Markings_v2 (GlobalIdentifier, RptNumber, Label1, Label2, Label3, "
                "MarkingTimeStamp, MachineName) VALUES (?,?,?,?,?,?,?)",
                {guid, ReportNumber, Logo, "NULL", "NULL", stamp, machine});
    } else if (rows == 1) {
        // Label2 is asked about first, so that Label3 is filled only once Label2 is taken.
        if (CountRows("RptNumber=? AND Label2='NULL'", {ReportNumber}) == 1) {
            Execute("UPDATE Markings_v2 SET Label2=? WHERE RptNumber=?", {Logo, ReportNumber});
        } else if (CountRows("RptNumber=? AND Label3='NULL'", {ReportNumber}) == 1) {
            Execute("UPDATE Markings_v2 SET Label3=? WHERE RptNumber=?", {Logo, ReportNumber});
        } else {
            ShowMessage()("Error: trying to enter more than 3 labels for report number " + ReportNumber);
        }
    } else {
        ShowMessage()("Error: duplicate report number " + ReportNumber);
    }
}

QString RecordNotSavedText(const QString& reportNumber, const QString& error) {
    return "Error: the marking record for report number " + reportNumber + " was not saved.\r\n" + error;
}

QString TDataModule1::GetComputerNetName() {
    return QSysInfo::machineHostName().left(256);
}

QString TDataModule1::GetCurrentUserName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    return user;
}

// Blanks separate items as Delimiter does, and a quoted part keeps both: a b,"c,d" split at the
// comma gives a, b and c,d. Two delimiters in a row give an empty item. Strings must not be null;
// its old contents are dropped.
void TDataModule1::Split(QChar Delimiter, const QString& Input, QStringList* Strings) {
    Strings->clear();
    const qsizetype n = Input.size();
    qsizetype i = 0;
    const auto blank = [&](qsizetype k) { return k < n && Input[k] <= QChar(' '); };
    while (blank(i))
        ++i;
    while (i < n) {
        QString item;
        if (Input[i] == '"') {
            // A quoted part is one item; a doubled quote inside stands for one.
            for (++i; i < n; ++i) {
                if (Input[i] == '"') {
                    if (i + 1 < n && Input[i + 1] == '"') {
                        item += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += Input[i];
            }
        } else {
            while (i < n && Input[i] != Delimiter && Input[i] > QChar(' '))
                item += Input[i++];
        }
        Strings->append(item);
        while (blank(i))
            ++i;
        if (i < n && Input[i] == Delimiter) {
            // A delimiter as the very last character still stands for one more, empty item: "a,"
            // gives "a" and "".
            if (i + 1 == n)
                Strings->append(QString());
            ++i;
            while (blank(i))
                ++i;
        }
    }
}
