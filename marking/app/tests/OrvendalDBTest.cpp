// The marking records go to SQL Server through Qt's ODBC driver on a site. No SQL Server runs here,
// so these tests drive the same statements through the same ODBC driver against the SQLite ODBC
// driver (libsqliteodbc), named by the Database/odbcdriver setting.
#include "marking/app/OrvendalDB.h"
#include "marking/app/F_Settings.h"
#include "platform/IniStore.h"

#include "SqlRows.h"
#include "platform/testing/EnsureApplication.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives a test its own settings file and its own SQLite file "Orvendal" in a temporary folder.
// That file is reached two ways: TDataModule1 goes through ODBC, while the "check" connection uses
// Qt's SQLite driver, so the rows are read back independently of the code under test.
class MarkingRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("orvendal"); }
    void SetUp() override {
        QFile drivers("/etc/odbcinst.ini");
        if (!drivers.open(QIODevice::ReadOnly) || !drivers.readAll().contains("[SQLite3]"))
            GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
        ASSERT_TRUE(dir.isValid());
        // The working folder belongs to the whole process, so it is kept here for TearDown. A skip
        // or a failed assertion above leaves old empty, which tells TearDown that there is nothing
        // to undo.
        old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        OpenAppRegistry(dir.filePath("Orvendal.ini"));
        TDataModule1::ShowMessage() = [this](const QString& text) { messages << text; };
        // Tests that need another driver or customer overwrite these values before they construct
        // their TDataModule1.
        AppRegistry->writeString("Database", "odbcdriver", "SQLite3");
        AppRegistry->writeString("Database", "customer", "KTZ");
        // The data module opens the database "Orvendal": for the SQLite driver a file in the working folder.
        QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "check");
        check.setDatabaseName(dir.filePath("Orvendal"));
        ASSERT_TRUE(check.open());
        // RptNumber has no unique constraint, which lets the duplicate test plant two rows with
        // the same number.
        ASSERT_TRUE(QSqlQuery(check).exec("CREATE TABLE Markings_v2 (GlobalIdentifier VARCHAR(36), RptNumber "
                                          "VARCHAR(50), Label1 VARCHAR(255), "
                                          "Label2 VARCHAR(255), Label3 VARCHAR(255), MarkingTimeStamp "
                                          "VARCHAR(50), MachineName VARCHAR(256))"));
    }
    void TearDown() override {
        if (old.isEmpty())
            return;
        // Both handles to the connection, this temporary and the local one in SetUp, are gone
        // before removeDatabase runs; Qt warns when a connection is removed while still in use.
        QSqlDatabase::database("check").close();
        QSqlDatabase::removeDatabase("check");
        CloseAppRegistry();
        // Leaves the temporary folder before the member dir is destroyed and deletes it.
        QDir::setCurrent(old);
    }
    // Returns the table in insertion order, so tests can index rows by the order of their inserts.
    // Within a row, 0 is the identifier, 1 the report number, 2 to 4 the labels, 5 the time stamp
    // and 6 the machine name.
    QList<QStringList> Rows() {
        QSqlQuery q(QSqlDatabase::database("check"));
        EXPECT_TRUE(q.exec("SELECT GlobalIdentifier, RptNumber, Label1, Label2, Label3, MarkingTimeStamp, "
                           "MachineName FROM Markings_v2 ORDER BY rowid"));
        return SqlRows(q, 7);
    }

    QTemporaryDir dir;
    QString old;
    QStringList messages;
};

// The customer must match as a whole but in either case: "ktz" counts, "KTZ2" does not. For the
// others Open and Insert are still called and must do nothing without showing a message. The cases
// share one table, so the three matching ones leave three rows.
TEST_F(MarkingRecords, OnlyTheCustomerKtzIsRecorded) {
    struct Case {
        const char* customer;
        bool active;
    } cases[] = {{"KTZ", true}, {"ktz", true},   {"kTz", true},  {nullptr, false},
                 {"", false},   {"KTZ2", false}, {"ACME", false}};
    for (const Case& c : cases) {
        // A null customer means the key is absent from the store, while "" is a value stored
        // empty; both must leave recording off.
        if (c.customer)
            AppRegistry->writeString("Database", "customer", c.customer);
        else
            AppRegistry->deleteValue("Database", "customer");
        EXPECT_EQ(TDataModule1::IsKTZ(), c.active) << (c.customer ? c.customer : "(none)");
        {
            // The module dies at the end of this block and must take its connection with it.
            // Otherwise the connection of the "kTz" case would still be registered when the next
            // case expects none.
            TDataModule1 module;
            EXPECT_EQ(QSqlDatabase::contains(TDataModule1::ConnectionName()), c.active);
            module.Open();
            module.Insert("label", c.customer ? c.customer : "none");
        }
        EXPECT_TRUE(messages.isEmpty());
    }
    const QList<QStringList> rows = Rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1][1], "ktz");
}

// The first Insert for a report number makes a row with Label1; later ones fill Label2 and then
// Label3 of that same row. A fourth is refused with a message and changes nothing.
TEST_F(MarkingRecords, UpToThreeEngravingsPerReportNumber) {
    TDataModule1 module;
    module.Open();
    ASSERT_TRUE(module.Connected());
    module.Insert("TEXT label1", "R-1");
    QList<QStringList> rows = Rows();
    ASSERT_EQ(rows.size(), 1);
    // Eight, four, four, four and twelve upper-case hex digits with four hyphens make 36
    // characters, the width of the column. The 38 characters of TGuidEx::ToString would not fit.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(rows[0][0])
                    .hasMatch())
        << rows[0][0].toStdString();
    EXPECT_EQ(rows[0].mid(1, 4), (QStringList{"R-1", "TEXT label1", "NULL", "NULL"}));
    EXPECT_FALSE(rows[0][5].isEmpty());
    EXPECT_EQ(rows[0][6], QSysInfo::machineHostName());

    // Quotes in labels are values, not statement text.
    module.Insert("O'Brien's logo", "R-1");
    module.Insert("third\"", "R-1");
    EXPECT_TRUE(messages.isEmpty());
    module.Insert("fourth", "R-1");
    EXPECT_EQ(messages, QStringList{"Error: trying to enter more than 3 labels for report number R-1"});
    rows = Rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].mid(1, 4), (QStringList{"R-1", "TEXT label1", "O'Brien's logo", "third\""}));

    module.Insert("empty report", "");
    // Pasted into the statement text, this number would turn the condition into one that matches
    // the rows already there. It must get a third row holding the literal text, which shows that
    // it is compared as a value.
    module.Insert("x", "' OR '1'='1");
    rows = Rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].mid(1, 2), (QStringList{"", "empty report"}));
    EXPECT_EQ(rows[2][1], "' OR '1'='1");
}

TEST_F(MarkingRecords, DuplicateReportNumberChangesNothing) {
    QSqlQuery q(QSqlDatabase::database("check"));
    // Planted through the check connection, with Label2 and Label3 marked free by the text 'NULL'.
    // Insert finds two rows for "D" and must refuse instead of choosing one.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(q.exec(
            "INSERT INTO Markings_v2 (RptNumber, Label1, Label2, Label3) VALUES ('D', 'a', 'NULL', 'NULL')"));
    TDataModule1 module;
    module.Open();
    module.Insert("b", "D");
    EXPECT_EQ(messages, QStringList{"Error: duplicate report number D"});
    // Index 3 is Label2, the free place that "b" would have taken in either row.
    for (const QStringList& row : Rows())
        EXPECT_EQ(row[3], "NULL");
}

TEST_F(MarkingRecords, WithoutTheDatabaseNothingIsRecorded) {
    // The customer is still KTZ, so the module is active and its failures are reported: Open shows
    // the first message and Insert, finding no connection, the second.
    AppRegistry->writeString("Database", "odbcdriver", "No Such Driver");
    TDataModule1 module;
    module.Open();
    EXPECT_FALSE(module.Connected());
    module.Insert("a", "1");
    EXPECT_EQ(messages,
              (QStringList{"Error: did not find the database", "Error: database connection is absent"}));
    EXPECT_TRUE(Rows().isEmpty());
}

// The port may follow a comma or a colon, and 1433 is used when none is given. Brackets separate
// an IPv6 address from its port; without them "fe80::1" is taken whole as the host. A port that is
// 0, above 65535 or not a number is not split off: "dbhost,0" stays the host as written, with port
// 1433.
TEST(MarkingRecordServer, HostnameNamesTheServerAndMaybeItsPort) {
    struct Case {
        const char* hostname;
        TDataModule1::Server server;
    } cases[] = {
        {"dbhost", {"dbhost", 1433}},
        {"dbhost,14330", {"dbhost", 14330}},
        {"dbhost:1500", {"dbhost", 1500}},
        {" 10.0.0.5 , 2433 ", {"10.0.0.5", 2433}},
        {"[fe80::1]:1600", {"fe80::1", 1600}},
        {"[fe80::1]", {"fe80::1", 1433}},
        {"fe80::1", {"fe80::1", 1433}},
        {"dbhost,0", {"dbhost,0", 1433}},
        {"dbhost:99999", {"dbhost:99999", 1433}},
        {"dbhost,x", {"dbhost,x", 1433}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDataModule1::SplitServer(c.hostname), c.server) << c.hostname;
}

// FreeTDS took "SERVER=host" without a port as a name of its freetds.conf and, with Debian's stock
// file, stopped at "invalid port number" before it ever connected.
TEST(MarkingRecordServer, FreeTdsSendsItsLoginToTheHostAndPortOfTheSetting) {
    QFile drivers("/etc/odbcinst.ini");
    if (!drivers.open(QIODevice::ReadOnly) || !drivers.readAll().contains("[FreeTDS]"))
        GTEST_SKIP() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
    EnsureCoreApplication("orvendal");
    QTemporaryDir dir;
    OpenAppRegistry(dir.filePath("Orvendal.ini"));
    QStringList messages;
    TDataModule1::ShowMessage() = [&messages](const QString& text) { messages << text; };

    // A loopback listener that takes one connection, reads the first TDS packet header and hangs up.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so bind lets the system pick a free one; getsockname below reads back
    // which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    // Stays -1 when no complete header arrives. The thread writes it and the test reads it after
    // the join, so it needs no lock.
    int packetType = -1;
    std::thread server([listener, &packetType] {
        // Both waits are limited to 30 seconds, so the join below returns even if the driver never
        // connects or sends nothing.
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) == 1) {
            const int peer = ::accept(listener, nullptr, nullptr);
            pollfd reading{peer, POLLIN, 0};
            unsigned char header[8];
            if (peer >= 0 && ::poll(&reading, 1, 30000) == 1 &&
                ::recv(peer, header, sizeof header, MSG_WAITALL) == 8)
                packetType = header[0];
            if (peer >= 0)
                ::close(peer);
        }
        ::close(listener);
    });

    // Without this customer the module stays inactive and nothing would connect. The driver name
    // is not written, so the FreeTDS expected below is what the module uses by default.
    AppRegistry->writeString("Database", "customer", "KTZ");
    AppRegistry->writeString("Database", "hostname", QString("127.0.0.1,%1").arg(port));
    AppRegistry->writeString("Database", "password", "secret");
    EXPECT_EQ(TDataModule1::ConnectionString(),
              QString("DRIVER={FreeTDS};SERVER={127.0.0.1};PORT=%1;DATABASE=Orvendal").arg(port));
    {
        TDataModule1 module;
        module.Open();
        EXPECT_FALSE(module.Connected());
    }
    server.join();
    // 0x12: the pre-login of TDS 7.x; 0x10 and 0x02: the login of TDS 7 and of older versions.
    EXPECT_TRUE(packetType == 0x12 || packetType == 0x10 || packetType == 0x02) << packetType;
    EXPECT_EQ(messages, QStringList{"Error: did not find the database"});

    // With no port in the setting, PORT=1433 must still be written out.
    AppRegistry->writeString("Database", "hostname", "dbhost");
    EXPECT_EQ(TDataModule1::ConnectionString(),
              "DRIVER={FreeTDS};SERVER={dbhost};PORT=1433;DATABASE=Orvendal");
    CloseAppRegistry();
}

// Blanks and tabs separate parts as the delimiter does, but blanks around a delimiter add no empty
// part: "one ; two" gives two. Quotes keep delimiters and blanks inside a part. A trailing
// delimiter adds an empty last part, while empty input gives no parts at all.
TEST(MarkingRecordHelpers, Split) {
    struct Case {
        QChar delimiter;
        const char* input;
        QStringList parts;
    } cases[] = {
        {',', "a,b,,c", {"a", "b", "", "c"}},
        {',', "a b\tc", {"a", "b", "c"}},
        {',', "\"x, y\",z", {"x, y", "z"}},
        {';', "one ; two", {"one", "two"}},
        {',', "a,", {"a", ""}},
        {',', "", {}},
    };
    for (const Case& c : cases) {
        // The old entry must be gone afterwards, which shows that Split replaces the list, even
        // for empty input, instead of appending to it.
        QStringList parts{"stale"};
        TDataModule1::Split(c.delimiter, c.input, &parts);
        EXPECT_EQ(parts, c.parts) << c.input;
    }
}

TEST(MarkingRecordHelpers, GuidTexts) {
    const QUuid guid = TGuidEx::NewGuid();
    const QString text = TGuidEx::ToString(guid);
    // 32 hex digits, four hyphens and two braces.
    EXPECT_EQ(text.size(), 38);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_TRUE(TGuidEx::EqualGuids(TGuidEx::FromString(text), guid));
    EXPECT_EQ(TGuidEx::ToQuotedString(guid), "'" + text + "'");
    EXPECT_TRUE(TGuidEx::IsEmptyGuid(TGuidEx::FromString("{00000000-0000-0000-0000-000000000000}")));
    EXPECT_FALSE(TGuidEx::IsEmptyGuid(guid));
    // FromString insists on the braces, the full length and hex digits; the second text fails for
    // its missing braces alone.
    for (const char* bad : {"", "00000000-0000-0000-0000-000000000000", "{0000-0000}",
                            "{ZZZZZZZZ-0000-0000-0000-000000000000}"})
        EXPECT_THROW(TGuidEx::FromString(bad), std::invalid_argument) << bad;
}

} // namespace
