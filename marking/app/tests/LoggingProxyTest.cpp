/*
 * Checks that service events raised through the TLoggingProxy singleton reach the one target
 * chosen in the registry: a text file per event, a row in a MariaDB table, or nothing. Each test
 * gets its own INI registry in a temporary folder and collects the proxy's error reports in
 * messages, so an empty list means no failure was reported. The target switches must be set before
 * GetInstance first builds the instance, as it keeps the target it read then. Database tests read
 * rows back over a second connection, after WaitUntilWritten has let the queued events finish. A
 * separate test at the end covers the choice of the debug log's configuration file.
 */
#include "marking/app/LoggingProxy.h"
#include "marking/app/F_Settings.h"
#include "platform/IniStore.h"

#include "SqlRows.h"
#include "platform/testing/EnsureApplication.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ServiceLog : public ::testing::Test {
protected:
    // The version set here has three parts; the tests expect it in the records as 3.1.4.0.
    static void SetUpTestSuite() {
        EnsureCoreApplication("orvendal");
        QCoreApplication::setApplicationVersion("3.1.4");
    }
    // The registry is opened before the instances are reset, so the next GetInstance reads this
    // test's empty INI file and not the settings of the test before.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        OpenAppRegistry(dir.filePath("Orvendal.ini"));
        TLoggingProxy::ResetInstances();
        ServiceLogMessage() = [this](const QString& text) { messages << text; };
        Settings::PulseCount = 1234;
    }
    // The proxy goes before the registry closes, the reverse of the order in SetUp.
    void TearDown() override {
        TLoggingProxy::ResetInstances();
        CloseAppRegistry();
    }
    void Set(const char* section, const char* name, const QString& value) {
        AppRegistry->writeString(section, name, value);
    }
    // Without QDir::Hidden the list leaves out names that start with a dot, so the temporary files
    // of unfinished saves are not counted as logs.
    QStringList LogFiles(const QString& folder) const {
        return QDir(folder).entryList({"*.log"}, QDir::Files, QDir::Name);
    }

    QTemporaryDir dir;
    QStringList messages;
};

// The file switch wins when both are on, and only the text "1" turns a switch on: "yes", "true"
// and a missing entry all count as off.
TEST_F(ServiceLog, SwitchesChooseOneTarget) {
    struct Case {
        const char* file;
        const char* database;
        TLoggingProxy::Target target;
    } cases[] = {
        {"1", "1", TLoggingProxy::Target::File},         {"1", "0", TLoggingProxy::Target::File},
        {"0", "1", TLoggingProxy::Target::Database},     {"0", "0", TLoggingProxy::Target::None},
        {nullptr, nullptr, TLoggingProxy::Target::None}, {"yes", "true", TLoggingProxy::Target::None},
    };
    for (const Case& c : cases) {
        // A nullptr case needs the entry to be absent, so whatever the case before wrote is erased
        // first.
        AppRegistry->eraseSection("LoggingDatabase");
        if (c.file)
            Set("LoggingDatabase", "logfileenabled", c.file);
        if (c.database)
            Set("LoggingDatabase", "databaseenabled", c.database);
        // A proxy built directly reads the registry afresh each time, which lets one test go
        // through all the cases without resetting the singleton.
        EXPECT_EQ(TLoggingProxy().target(), c.target)
            << (c.file ? c.file : "-") << (c.database ? c.database : "-");
    }

    // Read once: a later change waits for the next start.
    AppRegistry->eraseSection("LoggingDatabase");
    // The section has just been erased, so this instance settles on no target. The switch and
    // folder set afterwards must then change nothing: the pointer stays the same and no file
    // appears.
    TLoggingProxy* proxy = TLoggingProxy::GetInstance();
    Set("LoggingDatabase", "logfileenabled", "1");
    Set("LoggingDatabase", "logfilebasedir", dir.path());
    EXPECT_EQ(TLoggingProxy::GetInstance(), proxy);
    proxy->InsertStoneCounts("5", "6");
    EXPECT_TRUE(LogFiles(dir.path()).isEmpty());
}

TEST_F(ServiceLog, FileHoldsHeaderAndOneRecord) {
    Set("LoggingDatabase", "logfileenabled", "1");
    Set("LoggingDatabase", "databaseenabled", "1");
    // The trailing slash is deliberate: other tests give the folder without one, and both forms
    // must put the file directly inside it.
    Set("LoggingDatabase", "logfilebasedir", dir.path() + "/");
    Set("Administration", "MachineNumber", "M-17");
    // The prefixes are spelled out because they do not follow from the method names:
    // InsertFocusingLensExchange writes FocusLensExchange, and InsertBELL2Cleaning writes
    // BEL2Cleaning.
    struct Case {
        void (TLoggingProxy::*op)(const QString&, const QString&);
        const char* prefix;
    } cases[] = {
        {&TLoggingProxy::InsertTotalMachinePulses, "TotalMachinePulses"},
        {&TLoggingProxy::InsertFocusingLensExchange, "FocusLensExchange"},
        {&TLoggingProxy::InsertBELL2Cleaning, "BEL2Cleaning"},
        {&TLoggingProxy::InsertGasFilterRemainingLiftime, "GasFilterRemainingLifeTime"},
        {&TLoggingProxy::InsertCameraNotAvailable, "CameraNotAvailable"},
    };
    for (const Case& c : cases) {
        (TLoggingProxy::GetInstance()->*c.op)("act ä", "new");
        const QStringList files = QDir(dir.path()).entryList({QString(c.prefix) + "_*.log"}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << c.prefix;
        // The name carries the time down to the millisecond, with underscores in place of colons;
        // the LogDateTime field inside stops at the second.
        EXPECT_TRUE(QRegularExpression(R"(^\w+_\d{4}-\d\d-\d\d \d\d_\d\d_\d\d_\d{3}\.log$)")
                        .match(files[0])
                        .hasMatch())
            << files[0].toStdString();
        QFile f(dir.filePath(files[0]));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Both lines end in CRLF, so the split gives three pieces: the header, the record and an
        // empty rest. Reading with the local 8-bit encoding also checks that the "ä" survives.
        const QStringList lines = QString::fromLocal8Bit(f.readAll()).split("\r\n");
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "Action\tNewValue\tShotsCounts\tLogDateTime\tMachineId\tSWVersion\tUser");
        const QStringList fields = lines[1].split('\t');
        ASSERT_EQ(fields.size(), 7);
        EXPECT_EQ(fields[0], "act ä");
        EXPECT_EQ(fields[1], "new");
        EXPECT_EQ(fields[2], "1234");
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)").match(fields[3]).hasMatch());
        EXPECT_EQ(fields.mid(4), (QStringList{"M-17", "3.1.4.0", "OV"}));
        EXPECT_EQ(lines[2], "");
    }
    EXPECT_TRUE(messages.isEmpty());
}

// Values with tabs, line ends and backslashes keep the file at its header and one record of seven
// fields, and a reader of the file gets every value back as it was raised.
TEST_F(ServiceLog, FileValuesReadBackAsRaised) {
    Set("LoggingDatabase", "logfileenabled", "1");
    Set("LoggingDatabase", "logfilebasedir", dir.path());
    // A real tab and the two characters backslash and t must stay different after reading, so the
    // backslash needs escaping too. The value that ends in a backslash checks that it does not
    // swallow the tab separating it from the next field.
    const QString values[] = {"tab\there",     "line\nend",  "cr\r\nlf", "c:\\temp\\new",
                              "\\t is no tab", "ends in \\", "",         "plain ä"};
    for (const QString& action : values) {
        // The file of the value before is removed, so exactly one log is there to be found.
        for (const QString& name : LogFiles(dir.path()))
            QFile::remove(dir.filePath(name));
        TLoggingProxy::GetInstance()->InsertStoneCounts(action, "new\tvalue\\");
        const QStringList files = LogFiles(dir.path());
        ASSERT_EQ(files.size(), 1);
        QFile f(dir.filePath(files[0]));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLocal8Bit(f.readAll()).split("\r\n");
        // The raw text is counted before ReadRecord is used; a writer and reader that shared the
        // same mistake could otherwise agree with each other over a broken layout.
        ASSERT_EQ(lines.size(), 3) << action.toStdString();
        EXPECT_EQ(lines[1].split('\t').size(), 7) << action.toStdString();
        QString error;
        const QStringList record = TFileLogging::ReadRecord(f.fileName(), &error);
        ASSERT_EQ(record.size(), 7) << error.toStdString();
        EXPECT_EQ(record[0], action);
        EXPECT_EQ(record[1], "new\tvalue\\");
        EXPECT_EQ(record[2], "1234");
    }
    EXPECT_TRUE(messages.isEmpty());
}

// No event is lost to another: events of one kind in the same millisecond, or a name a file
// already holds, each get a file of their own under the next free millisecond, and files already
// there keep their content.
TEST_F(ServiceLog, EventsInOneMillisecondEachKeepTheirFile) {
    Set("LoggingDatabase", "logfileenabled", "1");
    Set("LoggingDatabase", "logfilebasedir", dir.path());
    // Names of the coming half second are taken already: the event must pass them by.
    const QDateTime now = QDateTime::currentDateTime();
    for (int ms = 0; ms < 500; ++ms) {
        QFile taken(
            dir.filePath("StoneCounts_" + now.addMSecs(ms).toString("yyyy-MM-dd HH_mm_ss_zzz") + ".log"));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    TLoggingProxy::GetInstance()->InsertStoneCounts("taken", "");
    int written = 0;
    // The placeholder files are empty, so size tells them from the event's file. One file with
    // content among 501 means that no placeholder was overwritten and the event was written once.
    for (const QString& name : LogFiles(dir.path())) {
        const qint64 size = QFileInfo(dir.filePath(name)).size();
        written += size > 0;
    }
    EXPECT_EQ(written, 1);
    EXPECT_EQ(LogFiles(dir.path()).size(), 501);

    // A burst of events of one kind, many in one millisecond.
    for (int i = 0; i < 200; ++i)
        TLoggingProxy::GetInstance()->InsertLimitSwitchesIssue(QString::number(i), "");
    // The loop raises events faster than the millisecond in the name changes, so 200 files for 200
    // events show that each clash moved on to a free name.
    const QStringList burst = QDir(dir.path()).entryList({"LimitSwitchesIssue_*.log"}, QDir::Files);
    EXPECT_EQ(burst.size(), 200);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// A save killed before its end leaves its hidden temporary file: the service log's start removes
// it, leaves alone the one a running save holds, and anything that is no log's. The events that
// follow do not list the folder again.
TEST_F(ServiceLog, TemporaryFilesOfKilledSavesGoAtTheStart) {
    Set("LoggingDatabase", "logfileenabled", "1");
    Set("LoggingDatabase", "logfilebasedir", dir.path());
    // The start looks for hidden names that end in .log.tmp. The .notes.txt.tmp file is hidden and
    // temporary too, but has no .log part and must stay.
    const QString killed = dir.filePath(".CavityTuning_2026-01-02 03_04_05_678.log.tmp");
    const QString running = dir.filePath(".StoneCounts_2026-01-02 03_04_05_679.log.tmp");
    const QString other = dir.filePath(".notes.txt.tmp");
    auto leave = [](const QString& name) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a record");
    };
    for (const QString& name : {killed, running, other})
        leave(name);
    // flock belongs to the open file description, not to the process. The lock taken here
    // therefore blocks the proxy's own open of the file, although both run in this process, and so
    // stands in for a save that is still running.
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The first event after the reset in SetUp builds the instance, and the cleaning happens with
    // it.
    TLoggingProxy::GetInstance()->InsertCavityTuning("x", "");
    EXPECT_FALSE(QFile::exists(killed));
    EXPECT_TRUE(QFile::exists(running));
    EXPECT_TRUE(QFile::exists(other));
    ::close(held);
    // The lock is gone and the killed file is back, so both could be removed now. That both
    // outlast the next event shows that cleaning belongs to the start alone; ResetInstances below
    // then makes a new start.
    leave(killed);
    TLoggingProxy::GetInstance()->InsertCavityTuning("y", "");
    EXPECT_TRUE(QFile::exists(killed) && QFile::exists(running));
    TLoggingProxy::ResetInstances();
    TLoggingProxy::GetInstance()->InsertCavityTuning("z", "");
    EXPECT_FALSE(QFile::exists(killed) || QFile::exists(running));
    EXPECT_TRUE(QFile::exists(other));
    // The three events x, y and z each left a finished log, so the cleaning took no complete file.
    EXPECT_EQ(QDir(dir.path()).entryList({"CavityTuning_*.log"}, QDir::Files).size(), 3);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(ServiceLog, UnwritableFolderIsReportedAndTheEventLost) {
    Set("LoggingDatabase", "logfileenabled", "1");
    // A configured folder that does not exist is not created. The event is lost, but the caller
    // sees no exception and gets a single report.
    Set("LoggingDatabase", "logfilebasedir", dir.filePath("missing"));
    EXPECT_NO_THROW(TLoggingProxy::GetInstance()->InsertNoConnectionToMovra("x", ""));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("EFCreateErrorlog error : ")) << messages[0].toStdString();
    EXPECT_FALSE(QDir(dir.filePath("missing")).exists());
}

// The default folder was the shared /tmp/, where other users can foresee the file names.
TEST_F(ServiceLog, DefaultFolderIsTheUsersStateFolder) {
    // A null QByteArray means that the variable was not set, which differs from set but empty; the
    // end of the test uses this to unset XDG_STATE_HOME again.
    const QByteArray oldState = qgetenv("XDG_STATE_HOME"), oldHome = qgetenv("HOME");
    struct Case {
        QString state; // XDG_STATE_HOME
        QString folder;
    } cases[] = {
        {dir.filePath("state"), dir.filePath("state/Orvendal")},
        {"", dir.filePath("home/.local/state/Orvendal")},
        {"relative/state", dir.filePath("home/.local/state/Orvendal")},
    };
    qputenv("HOME", QFile::encodeName(dir.filePath("home")));
    Set("LoggingDatabase", "logfileenabled", "1");
    for (const Case& c : cases) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(c.state));
        // The folder is worked out for an instance, so each case needs a new one to see the
        // changed environment.
        TLoggingProxy::ResetInstances();
        // The difference of the pointers is the case's index, giving Case0 to Case2. The last two
        // cases share a folder, and their own prefixes keep each count at one.
        const QString table = QString("Case%1").arg(&c - cases);
        TLoggingProxy::GetInstance()->InsertReg(table, "5", "6");
        EXPECT_EQ(QDir(c.folder).entryList({table + "_*.log"}, QDir::Files).size(), 1)
            << c.folder.toStdString();
        // Qt's permission flags use one hex digit for each class, so 0x0077 covers every group and
        // other bit. The folder must give none of them.
        EXPECT_EQ(QFile::permissions(c.folder).toInt() & 0x0077, 0) << c.folder.toStdString();
    }
    qputenv("XDG_STATE_HOME", oldState);
    qputenv("HOME", oldHome);
    if (oldState.isNull())
        qunsetenv("XDG_STATE_HOME");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// The statements are built without a server or registry, so no fixture is needed. The float
// variant differs from the other in its Action type, its quoting and its missing semicolon, and
// both are compared to the letter.
TEST(ServiceLogStatements, TableStatements) {
    EXPECT_EQ(TDataBaseLogging::CreateActionSQL("StoneCounts"),
              "CREATE TABLE IF NOT EXISTS `StoneCounts`(`Action` VARCHAR(100), `NewValue` VARCHAR(100), "
              "`ShotsCounts` VARCHAR(100), `LogDateTime` DATETIME, `MachineId` VARCHAR(255), "
              "`SWVersion` VARCHAR(255), `User` VARCHAR(255));");
    EXPECT_EQ(
        TDataBaseLogging::CreateFloatActionSQL("LaserEnergyAfterFocusingLens"),
        "CREATE TABLE IF NOT EXISTS LaserEnergyAfterFocusingLens(Action FLOAT, `NewValue` VARCHAR(100), "
        "`ShotsCounts` VARCHAR(100), LogDateTime DATETIME, MachineId VARCHAR(255), `SWVersion` "
        "VARCHAR(255), `User` VARCHAR(255))");
}

// Against the private MariaDB server that scripts/test.sh starts.
class ServiceLogDatabase : public ServiceLog {
protected:
    // Without a server the test is skipped before the base SetUp runs. GoogleTest still calls
    // TearDown after a skip, which is why that one checks socket as well.
    void SetUp() override {
        socket = qEnvironmentVariable("ORVENDAL_TEST_MYSQL_SOCKET");
        if (socket.isEmpty())
            GTEST_SKIP()
                << "no MariaDB server (ORVENDAL_TEST_MYSQL_SOCKET unset; scripts/test.sh starts one)";
        ServiceLog::SetUp();
        // The process id keeps test runs that share one server out of each other's database.
        dbname = QString("ovlog_test_%1").arg(QCoreApplication::applicationPid());
        Set("LoggingDatabase", "databaseenabled", "1");
        Set("LoggingDatabase", "drivername", "MariaDB ODBC 3.1 Driver");
        Set("LoggingDatabase", "hostname", socket);
        Set("LoggingDatabase", "username", qEnvironmentVariable("ORVENDAL_TEST_MYSQL_USER"));
        Set("LoggingDatabase", "password", qEnvironmentVariable("ORVENDAL_TEST_MYSQL_PASSWORD"));
        Set("LoggingDatabase", "dbname", dbname);
        Set("Administration", "MachineNumber", "M-9");
        // This connection selects no database. Rows therefore names the database in its query, and
        // the KILL test can find the writer's connections by their database.
        QSqlDatabase check = QSqlDatabase::addDatabase("QMYSQL", "check");
        check.setConnectOptions("UNIX_SOCKET=" + socket);
        check.setUserName(qEnvironmentVariable("ORVENDAL_TEST_MYSQL_USER"));
        check.setPassword(qEnvironmentVariable("ORVENDAL_TEST_MYSQL_PASSWORD"));
        ASSERT_TRUE(check.open());
        QSqlQuery(check).exec("DROP DATABASE IF EXISTS `" + dbname + "`");
    }
    void TearDown() override {
        if (socket.isEmpty())
            return;
        // The proxy is reset before its database is dropped.
        TLoggingProxy::ResetInstances();
        {
            // The inner block ends the life of this handle before removeDatabase; Qt warns that
            // the connection is still in use if a copy of it remains.
            QSqlDatabase check = QSqlDatabase::database("check");
            QSqlQuery(check).exec("DROP DATABASE IF EXISTS `" + dbname + "`");
            check.close();
        }
        QSqlDatabase::removeDatabase("check");
        ServiceLog::TearDown();
    }
    // The columns come in the same order as the fields of a log file. EXPECT is used since
    // GoogleTest's ASSERT macros work only in functions that return void.
    QList<QStringList> Rows(const QString& table) {
        QSqlQuery q(QSqlDatabase::database("check"));
        EXPECT_TRUE(
            q.exec("SELECT `Action`,`NewValue`,`ShotsCounts`,`LogDateTime`,`MachineId`,`SWVersion`,`User` "
                   "FROM `" +
                   dbname + "`.`" + table + "`"));
        return SqlRows(q, 7);
    }

    QString socket;
    QString dbname;
};

TEST_F(ServiceLogDatabase, EventsBecomeRowsWithValuesCutToTheirColumns) {
    TLoggingProxy* proxy = TLoggingProxy::GetInstance();
    ASSERT_EQ(proxy->target(), TLoggingProxy::Target::Database);
    proxy->InsertTotalMachinePulses("TotalMachinePulses", "987654321");
    // Quotes, a closing bracket, a comment sign and a final backslash would end or change a
    // statement pasted together from text. The value must come back unchanged.
    const QString tricky = "he said \"hi\"'); DROP TABLE StoneCounts; -- \\";
    // The column holds 100 characters, and "é" takes two bytes in UTF-8, so getting 100 of the 300
    // back shows that the cut counts characters and not bytes.
    proxy->InsertStoneCounts(tricky, QString(300, QChar(0x00e9)));
    // The emoji is one character for the column but two units in a QString. With the 99 letters
    // before it, it is the hundredth character and must stay whole, while the x after it is cut.
    proxy->InsertFocusingLensCleaning(QString(99, 'a') + QString::fromUtf8("😀x"), "");
    ASSERT_TRUE(TLoggingProxy::WaitUntilWritten(60000));

    QSqlQuery tables(QSqlDatabase::database("check"));
    ASSERT_TRUE(
        tables.exec("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='" + dbname + "'"));
    ASSERT_TRUE(tables.next());
    // Only three kinds of event were raised, so 30 tables mean that they are created up front and
    // not when an event first needs one.
    EXPECT_EQ(tables.value(0).toInt(), 30);

    const QList<QStringList> pulses = Rows("TotalMachinePulses");
    ASSERT_EQ(pulses.size(), 1);
    EXPECT_EQ(pulses[0].mid(0, 3), (QStringList{"TotalMachinePulses", "987654321", "1234"}));
    EXPECT_FALSE(pulses[0][3].isEmpty());
    EXPECT_EQ(pulses[0].mid(4), (QStringList{"M-9", "3.1.4.0", "OV"}));

    const QList<QStringList> stones = Rows("StoneCounts");
    ASSERT_EQ(stones.size(), 1);
    EXPECT_EQ(stones[0][0], tricky);
    EXPECT_EQ(stones[0][1], QString(100, QChar(0x00e9)));

    const QList<QStringList> lens = Rows("FocusLensCleaning");
    ASSERT_EQ(lens.size(), 1);
    EXPECT_EQ(lens[0][0], QString(99, 'a') + QString::fromUtf8("😀"));
}

TEST_F(ServiceLogDatabase, RefusedLoginIsReportedAndTheNextEventTriesAgain) {
    // The wrong password replaces the one from SetUp before the instance exists, so its first
    // login fails.
    Set("LoggingDatabase", "password", "wrong");
    TLoggingProxy* proxy = TLoggingProxy::GetInstance();
    EXPECT_NO_THROW(proxy->InsertLimitSwitchesIssue("a", "b"));
    ASSERT_TRUE(TLoggingProxy::WaitUntilWritten(60000));
    // The write is tried away from this thread; running the event loop lets the report arrive in
    // messages before it is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Service event LimitSwitchesIssue (a, b) could not be written: "))
        << messages[0].toStdString();
    // The same proxy is used on, so the password must be read again at the next attempt to
    // connect, unlike the target, which is fixed at the start.
    Set("LoggingDatabase", "password", qEnvironmentVariable("ORVENDAL_TEST_MYSQL_PASSWORD"));
    EXPECT_NO_THROW(proxy->InsertLimitSwitchesIssue("a", "b"));
    ASSERT_TRUE(TLoggingProxy::WaitUntilWritten(60000));
    // One row, not two: the event that failed was reported and is not written later.
    EXPECT_EQ(Rows("LimitSwitchesIssue").size(), 1);
}

// The server stalls (a global read lock holds every write): raising an event once waited on the
// GUI thread; now it only queues, and the row arrives once the server goes on.
// The server drops the connection (a restart, or here a KILL): every later event failed with
// "server has gone away" and was dropped silently; now the writer connects anew once and retries.
TEST_F(ServiceLogDatabase, EventsNeverWaitOnTheServerAndOutliveADroppedConnection) {
    TLoggingProxy* proxy = TLoggingProxy::GetInstance();
    proxy->InsertStoneCounts("1", "");
    ASSERT_TRUE(TLoggingProxy::WaitUntilWritten(60000));
    ASSERT_EQ(Rows("StoneCounts").size(), 1);

    // The read lock belongs to this connection. Rows uses it too and can still read while writes
    // wait, and only this connection can release the lock with UNLOCK TABLES.
    QSqlQuery admin(QSqlDatabase::database("check"));
    ASSERT_TRUE(admin.exec("FLUSH TABLES WITH READ LOCK"));
    // The count is 77 when the event is raised and 78 before its row can be written, so the row
    // shows which moment the value was taken from.
    Settings::PulseCount = 77;
    proxy->InsertStoneCounts("2", "");
    Settings::PulseCount = 78;
    EXPECT_EQ(Rows("StoneCounts").size(), 1); // the call came back before its row was written
    ASSERT_TRUE(admin.exec("UNLOCK TABLES"));
    ASSERT_TRUE(TLoggingProxy::WaitUntilWritten(60000));
    const QList<QStringList> rows = Rows("StoneCounts");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].mid(0, 3), (QStringList{"2", "", "77"})); // the count of the moment it was raised

    // Every connection of the writer goes, as at a server restart.
    ASSERT_TRUE(admin.exec("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + dbname +
                           "' AND ID <> CONNECTION_ID()"));
    // The ids are gathered first and killed afterwards. The list must not be empty: if the writer
    // kept no connection open, the events below would prove nothing about a dropped one.
    QStringList killed;
    while (admin.next())
        killed << admin.value(0).toString();
    ASSERT_FALSE(killed.isEmpty());
    for (const QString& id : killed)
        QSqlQuery(QSqlDatabase::database("check")).exec("KILL CONNECTION " + id);
    // The first event meets the dead connection and has to be retried; the second follows over the
    // new one. Four rows in total mean that none was lost and none written twice.
    proxy->InsertStoneCounts("3", "");
    proxy->InsertStoneCounts("4", "");
    ASSERT_TRUE(TLoggingProxy::WaitUntilWritten(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows("StoneCounts").size(), 4);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// A server that takes the connection and never answers: the writer gives up after its time-out
// and reports the event; the raiser never waited.
TEST_F(ServiceLog, StalledServerTimesOutAndTheEventIsReported) {
    // This server listens but sends nothing, so the client's login waits for a greeting that does
    // not come.
    QTcpServer stalled;
    ASSERT_TRUE(stalled.listen(QHostAddress::LocalHost));
    // The time-out is shared by the whole process, so it is cut to one second for this test and
    // put back before the checks, which may leave the test early.
    const int saved = TDataBaseLogging::TimeoutSeconds();
    TDataBaseLogging::TimeoutSeconds() = 1;
    Set("LoggingDatabase", "databaseenabled", "1");
    Set("LoggingDatabase", "hostname", QString("127.0.0.1:%1").arg(stalled.serverPort()));
    Set("LoggingDatabase", "username", "u");
    TLoggingProxy::GetInstance()->InsertNoConnectionToMovra("x", "y");
    // Each round waits up to 100 ms and then runs the event loop, 600 rounds or about a minute at
    // most. One long wait would keep this thread from serving the listener.
    for (int i = 0; i < 600 && !TLoggingProxy::WaitUntilWritten(100); ++i)
        QCoreApplication::processEvents(); // the listener takes the connection on this thread
    QCoreApplication::processEvents();
    TDataBaseLogging::TimeoutSeconds() = saved;
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Service event NoConnectionToMovra (x, y) could not be written: "))
        << messages[0].toStdString();
}

} // namespace

namespace {

// The debug log's configuration: a file in the working folder counts only when it is the user's own
// and nobody else may write it; else the one in the configuration folder (same rule), else none.
TEST(LoggingProperties, WorkingFolderFileCountsOnlyWhenTheUsersOwnAndPrivate) {
    QTemporaryDir work, config;
    ASSERT_TRUE(work.isValid() && config.isValid());
    const QByteArray oldConfig = qgetenv("ORVENDAL_CONFIG_DIR");
    qputenv("ORVENDAL_CONFIG_DIR", config.path().toLocal8Bit());
    const QString here = work.filePath("log4app.properties");
    const QString configured = config.filePath("log4app.properties");
    // The mode is set after writing because the permissions of a newly created file depend on the
    // umask.
    auto make = [](const QString& path, QFile::Permissions mode) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("log4j.rootLogger=DEBUG\n");
        f.close();
        ASSERT_TRUE(QFile::setPermissions(path, mode));
    };
    // Everyone may read this file and only its owner may write it; being readable by others does
    // not rule it out.
    const auto privateMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    make(configured, QFile::ReadOwner | QFile::WriteOwner);
    const struct {
        const char* what;
        QFile::Permissions mode;
        bool otherOwner;
        bool used;
    } cases[] = {
        {"own, written by its owner only", privateMode, false, true},
        {"group may write", privateMode | QFile::WriteGroup, false, false},
        {"others may write", privateMode | QFile::WriteOther, false, false},
        {"another user's", privateMode, true, false},
    };
    for (const auto& c : cases) {
        // Removing the old file first gives each case a fresh one that belongs to the user running
        // the test.
        QFile::remove(here);
        make(here, c.mode);
        if (c.otherOwner &&
            (::geteuid() != 0 || ::chown(QFile::encodeName(here).constData(), 65534, 65534) != 0)) {
            std::printf("skipped \"%s\": files of another user need root\n", c.what);
            continue;
        }
        // A file that is turned down in the working folder does not end the search: the one in the
        // configuration folder is used in its place.
        EXPECT_EQ(LoggingPropertiesFile(work.path()), c.used ? here : configured) << c.what;
    }
    // The configuration folder's file under the same rule; nothing fit: no configuration.
    QFile::setPermissions(configured, privateMode | QFile::WriteOther);
    EXPECT_EQ(LoggingPropertiesFile(work.path()), QString());
    QFile::remove(configured);
    EXPECT_EQ(LoggingPropertiesFile(work.path()), QString());
    // One that is there but unfit is said, a FIFO above all (it would hold the start if opened).
    QFile::remove(here);
    // Mode 0600 and the user's own file pass the ownership and write rules, so only the file type
    // can rule this one out. Opening a FIFO to read blocks until a writer comes, so the type has
    // to be checked before any open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(here).constData(), 0600), 0);
    // The capture covers this one call, so the text searched is what the refusal itself printed on
    // stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoggingPropertiesFile(work.path()), QString());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
    qputenv("ORVENDAL_CONFIG_DIR", oldConfig);
    if (oldConfig.isEmpty())
        qunsetenv("ORVENDAL_CONFIG_DIR");
}

} // namespace
