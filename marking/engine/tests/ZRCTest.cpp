/*
 * Checks the layer that talks to the motion controller, and the debug log it writes to. Opening a
 * TZRC connects it at once with the address stored in the registry; commands then go out in
 * capitals, and their reply and error code are kept until the next one. Tests with the recording
 * rig script the library's answers, so these must be set before the TZRC is made. Others use a
 * simulated controller to check timing and the spelling of addresses. The logging tests write
 * property files and check that unfit ones are refused before they can hold or end the program.
 */
#include "marking/engine/EngineServices.h"
#include "marking/engine/Logging.h"
#include "marking/engine/MovraZRC.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <gtest/gtest.h>

TEST(SeparateValue, TakesNumbersOffAReplyInTurn) {
    struct Case {
        const char* reply;
        std::vector<double> values; // successive calls
        const char* rest;           // text left after the last call
    } cases[] = {
        {" 12.5, -3.0000\r\n", {12.5, -3, 0}, ""},
        {"?", {0}, ""},
        {"1,2\r3,4", {1, 2, 0}, ""},
        {"", {0}, ""},
        {" 1.5E+3 , 7", {1500}, " 7"},
        {"abc,4", {0, 4}, ""},
        {"-", {0}, ""},
        {"2,5", {2}, "5"}, // a comma is never a decimal separator
    };
    for (const Case& c : cases) {
        // One string goes through all calls of a case, as SeparateValue shortens it in place. A
        // carriage return ends the reply: after "1,2" the "3,4" behind it is dropped. Text that is
        // no number gives 0 but is still taken off, so the 4 after "abc" is found.
        QString s = c.reply;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_DOUBLE_EQ(TZRC::SeparateValue(s), c.values[i]) << c.reply << " call " << i;
        EXPECT_EQ(s, QString(c.rest)) << c.reply;
    }
}

TEST(PollingFilter, LeavesOutPollingQueriesCaseSensitively) {
    // The form of the arguments decides, not just the first letters: "IP ,,500" is polling and "IP
    // 5" is not, "PA ?,?,?" asks while "PA 1,2,3" moves.
    for (const char* c : {"TPXYZW", "RPXYZW", "MG _BGS", "MG _BGE", "LM?", "RPXYZ", "SP 100,100,100",
                          "IP ,,500", "PA ?,?,?", "MG _BGD"})
        EXPECT_TRUE(IsPollingCommand(c)) << c;
    for (const char* c : {"MG _BGN", "sp 100", "IP 5", "PA 1,2,3", "BGS", "LI 1,2 <3 >4", ""})
        EXPECT_FALSE(IsPollingCommand(c)) << c;
}

TEST(LineTimeout, CoversControllerWaits) {
    // The time of a WT is added to the base: 500 + 20 = 520. It is found in small letters as well.
    // A wait for the end of motion has no known length, so it gets at least 30 seconds.
    EXPECT_EQ(TMovra::LineTimeout("SB5;WT20;CB5", 500), 520);
    EXPECT_EQ(TMovra::LineTimeout("wt 300", 500), 800);
    EXPECT_GE(TMovra::LineTimeout("MCXZ", 500), 30000);
    EXPECT_EQ(TMovra::LineTimeout("MG _BGX", 500), 500);
}

class ZRCFixture : public ::testing::Test {
protected:
    EngineRig rig;
    QStringList log;
    void SetUp() override {
        SetLogCapture([this](const QString& l) { log << l; });
        auto shared = rig.shared();
        // Every TZRC made in a test gets a new RecordingMovra, but all of them work on the rig's
        // shared record, where the test sets answers and reads what was sent.
        TZRC::MovraFactory = [shared] { return std::make_unique<RecordingMovra>(shared); };
    }
    // The capture writes to this fixture's list and must not outlive it.
    void TearDown() override { SetLogCapture(nullptr); }
};

TEST_F(ZRCFixture, MissingAddressStoresTheDefaultAndConnects) {
    TZRC zrc;
    EXPECT_TRUE(zrc.Connected);
    // The default is written back to the registry as well as used.
    EXPECT_EQ(rig.registry().readString("Hardware", "MovraIP"), TMovra::DefaultAddress);
    EXPECT_EQ(rig.shared()->lastAddress, TMovra::DefaultAddress);
    EXPECT_TRUE(log.contains("Opening controller: 0"));
    EXPECT_TRUE(log.contains("Opening controller succeeded."));
}

// Present is what the library opened and identified, however the stored address is spelled: the
// connection text names the address in the library's own form, then the model.
TEST_F(ZRCFixture, ConnectedOnlyWhenTheLibraryOpenedAndIdentifiedAController) {
    // Options and a blank at the end, unlike the connection texts below. One of these even names
    // another address and still counts as connected: the text is not compared with what is stored.
    rig.registry().writeString("Hardware", "MovraIP", "10.0.0.1 -p1 23 -t 3000 ");
    struct Case {
        const char* text;
        bool fails;
        bool connected;
    } cases[] = {{"10.0.0.1 -t 3000, ZRCM4080, 2840", false, true},
                 {"10.0.0.12, ZRCM4080", false, true},
                 {"10.0.0.1 -t 3000, , ", false, false}, // opened, but no identification came
                 {"No Controller", false, false},
                 {"", true, false}};
    for (const Case& c : cases) {
        // Set before the TZRC is made, because its constructor already connects and judges the
        // text.
        rig.shared()->connectionText = c.text;
        rig.shared()->connectFails = c.fails;
        log.clear();
        TZRC zrc;
        EXPECT_EQ(zrc.Connected, c.connected) << c.text;
        // The message for the operator appears exactly when the controller is not present.
        EXPECT_EQ(
            log.contains("Communication with the motion controller could not be established. Please check "
                         "that the inscribing machine is powered"),
            !c.connected);
    }
}

TEST_F(ZRCFixture, CommandsGoInCapitalsAndTheTrailSkipsPolling) {
    rig.replies([](const QString& c) -> QString {
        // The library throws its errors as text with the code in front; 2010 is expected in
        // LastErrorCode and the reply is then empty.
        if (c == "BAD")
            throw std::string("2010 COMMAND ERROR.  Movra::command(\"BAD\") got ? instead of : response.\n");
        return c == "MG _BGN" ? "1.0000" : "";
    });
    TZRC zrc;
    // Drops the lines about opening the controller, so that the list below holds only those of the
    // commands.
    log.clear();
    EXPECT_EQ(zrc.CommandReply("sp 100,200"), "");
    EXPECT_EQ(zrc.CommandReply("MG _BGN"), "1.0000");
    EXPECT_EQ(zrc.ReplyStr, "1.0000");
    EXPECT_EQ(zrc.CommandReply("bad"), "");
    EXPECT_EQ(zrc.LastErrorCode, 2010);
    zrc.FastCommand("LM?");
    EXPECT_EQ(rig.sent(), QStringList({"SP 100,200", "MG _BGN", "BAD", "LM?"}));
    // The first line of a command keeps the spelling of the caller. A second line with the result
    // follows only if there is a reply or the command failed; it shows the capitals that were
    // sent.
    EXPECT_EQ(log, QStringList({"Sending command: sp 100,200", "Sending command: MG _BGN",
                                "Sending command: MG _BGN with result 1.0000", "Sending command: bad",
                                "Sending command: BAD with result ", "Sending fast command: LM?"}));
}

TEST_F(ZRCFixture, UnconnectedSendsNothingButLogs) {
    rig.shared()->connectFails = true;
    TZRC zrc;
    log.clear();
    // Without a controller the reply is empty and no error is thrown; the command still leaves its
    // line in the log.
    EXPECT_EQ(zrc.CommandReply("RS"), "");
    EXPECT_TRUE(rig.sent().isEmpty());
    EXPECT_EQ(log, QStringList({"Sending command: RS"}));
}

#include "commlib/tests/support/ReplyTimeout.h"
#include "marking/engine/tests/support/SimRig.h"

TEST(ZRCOnSimulator, RepliesStayWithTheirCommands) {
    SimRig sim;
    if (!sim.available())
        GTEST_SKIP() << "simulator built without its machine";
    EngineRig rig;
    TLaser& l = rig.make(sim.address());
    ASSERT_TRUE(l.HardwareFound);
    // If the wait for this answer ended too early, "2.0000" would be taken as the reply to "MG 3"
    // and all later ones would be one behind.
    sim.delayReply("MG 2", 200); // a slow acknowledgement
    struct Case {
        const char* command;
        const char* reply;
        int error;
    } cases[] = {
        {"SB5;WT20;CB5", "", 0}, {"MG 1", "1.0000", 0}, {"MG 2", "2.0000", 0}, {"MG 3", "3.0000", 0},
        {"WT600", "", 0},        {"MG 4", "4.0000", 0}, {"XYZZY", "", 2010},   {"MG 5", "5.0000", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l.ZRC->CommandReply(c.command), c.reply) << c.command;
        EXPECT_EQ(l.ZRC->LastErrorCode, c.error) << c.command;
    }
}

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <sys/stat.h>

// The stored address as people write it (MovraTools takes every one of these): the controller
// opens, answers its identification and counts as present, and commands reach it.
TEST(ZRCOnSimulator, EverySpellingOfTheAddressThatOpensCountsAsPresent) {
    SimRig sim;
    if (!sim.available())
        GTEST_SKIP() << "simulator built without its machine";
    QTemporaryDir dir;
    const QString port = QString::number(sim.port());
    const QString timeout = QString::number(commtest::replyTimeoutMs());
    const QString connectionFile = dir.filePath("machine.con");
    QFile con(connectionFile);
    ASSERT_TRUE(con.open(QIODevice::WriteOnly));
    con.write(("127.0.0.1 -p1 " + port + " -t " + timeout + "\r\n").toLatin1());
    // Closed before the first connection, so that the whole line is on disk when the library reads
    // it.
    con.close();
    const QString spellings[] = {
        sim.address(),                                                  // the library's own form
        "127.0.0.1 -p1 " + port + " -t " + timeout,                     // options in another order
        "127.0.0.1 -t " + timeout + " -p1 " + port + " -l 10000 -ei 1", // defaults written out
        "127.0.0.1 -p1 " + port + " -t " + timeout + " ",               // a trailing blank
        " 127.0.0.1  -P1 " + port + "  -T " + timeout,                  // blanks and capitals
        connectionFile,                                                 // a connection file
        connectionFile + " ",
    };
    for (const QString& address : spellings) {
        SCOPED_TRACE(address.toStdString());
        // Rig and connection live for one spelling only: each address starts with a registry of
        // its own, and its connection is gone before the next one opens.
        EngineRig rig;
        rig.registry().writeString("Hardware", "MovraIP", address);
        TZRC zrc;
        EXPECT_TRUE(zrc.Connected) << zrc.ConnectionString.toStdString();
        // Being present is not enough; the answer proves that commands get through on this
        // connection.
        EXPECT_EQ(zrc.CommandReply("MG 7"), "7.0000");
        // The address stays as the operator wrote it.
        EXPECT_EQ(rig.registry().readString("Hardware", "MovraIP"), address);
    }
    // Nothing listening at the port: not present.
    EngineRig rig;
    rig.registry().writeString("Hardware", "MovraIP", "127.0.0.1 -p1 1 -t " + timeout);
    TZRC zrc;
    EXPECT_FALSE(zrc.Connected);
}

TEST(LoggingSetUp, MissingFileLeavesLoggingOffAndAFileTurnsItOn) {
    QTemporaryDir dir;
    EXPECT_FALSE(ConfigureLogging(dir.filePath("log4app.properties")));
    EXPECT_FALSE(LoggingEnabled());
    // Logging while the log is off must do nothing and come back.
    LogDebug("nowhere");
    // Only a regular file within its bound is read: a FIFO would hold the start for ever, a file
    // of gigabytes (sparse here) fill the memory before the first window.
    const QString fifo = dir.filePath("fifo.properties"), huge = dir.filePath("huge.properties");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile big(huge);
    // 3 << 29 is 1610612736 bytes, or 1.5 GiB; the 64-bit type is needed because this does not fit
    // in a signed 32-bit number without care for what is added to it.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(3) << 29));
    big.close();
    for (const QString& refused : {fifo, huge}) {
        EXPECT_FALSE(ConfigureLogging(refused)) << refused.toStdString();
        EXPECT_FALSE(LoggingEnabled());
    }

    QFile props(dir.filePath("log4app.properties"));
    ASSERT_TRUE(props.open(QIODevice::WriteOnly));
    // arg fills only %1. The %m and %n have no digit after the sign and reach the logging library
    // as they are: the message, then a line end.
    props.write(QString("log4j.rootLogger=DEBUG, F\n"
                        "log4j.appender.F=org.apache.log4j.FileAppender\n"
                        "log4j.appender.F.File=%1\n"
                        "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                        "log4j.appender.F.layout.ConversionPattern=%m%n\n")
                    .arg(dir.filePath("orvendal.log"))
                    .toUtf8());
    props.close();
    ASSERT_TRUE(ConfigureLogging(props.fileName()));
    LogDebug("Sending command: RS");
    QFile log(dir.filePath("orvendal.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "Sending command: RS\n");
}

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {
// A root logger at DEBUG with one file appender, whose pattern writes the bare message and a line
// end. Tests change single options by replacing text in the result, so the spelling of the lines
// matters to them.
QByteArray LogProperties(const QString& logFile) {
    return QString("log4j.rootLogger=DEBUG, F\n"
                   "log4j.appender.F=org.apache.log4j.FileAppender\n"
                   "log4j.appender.F.File=%1\n"
                   "log4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                   "log4j.appender.F.layout.ConversionPattern=%m%n\n")
        .arg(logFile)
        .toUtf8();
}
} // namespace

// The debug log never ends or holds the program: a log file that is a FIFO or a device is refused
// with words before the library opens it, and a line the disk cannot take turns the log off with
// one line on standard error (here a file-size limit stands for the full disk).
TEST(LoggingSetUp, AnUnfitLogFileIsRefusedAndAFailedWriteTurnsTheLogOff) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.log");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO, a device and a folder: none is a regular file, and each must be refused with the
    // same words and leave the log off.
    for (const QString& target : {fifo, QString("/dev/full"), dir.path()}) {
        QFile props(dir.filePath("unfit.properties"));
        ASSERT_TRUE(props.open(QIODevice::WriteOnly | QIODevice::Truncate));
        props.write(LogProperties(target));
        props.close();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ConfigureLogging(props.fileName())) << target.toStdString();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
        EXPECT_FALSE(LoggingEnabled());
    }

    QFile props(dir.filePath("log4app.properties"));
    ASSERT_TRUE(props.open(QIODevice::WriteOnly));
    props.write(LogProperties(dir.filePath("orvendal.log")));
    props.close();
    const QString errors = dir.filePath("stderr.txt");
    // The signal setting, the size limit and the redirected error output hold for a whole process,
    // so they are made in a child and the test itself goes on without them.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends a process that writes beyond its limit; ignored, the write
        // fails with an error instead, which is the case to be tested.
        std::signal(SIGXFSZ, SIG_IGN);
        // A log line here takes 27 bytes while the number has one digit, so the fourth one passes
        // 100. The limit counts for each file, stderr.txt included, so the line said there must be
        // short as well.
        const rlimit limit{100, 100};
        const int err = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Logging is set up before the limit, so that only the writing of lines can fail. Exit
        // code 2 stands for a preparation that failed, 3 for an exception that came out of
        // LogDebug, 4 for a log still on at the end. _exit leaves without the exit handlers and
        // buffers copied from the test program.
        if (err < 0 || ::dup2(err, 2) < 0 || !ConfigureLogging(props.fileName()) ||
            ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        try {
            for (int i = 0; i < 50; ++i)
                LogDebug(QString("Sending command: MG _BGX %1").arg(i));
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(LoggingEnabled() ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there would be no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QFile said(errors);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    const QByteArray text = said.readAll();
    // 50 lines were tried, but the failure may be told only once.
    EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("debug log")) << text.toStdString();
}

// Every name a configured appender would open goes through the same refusal as a File option: the
// other spelling of the option, a rolling policy's file-name pattern (the active file of a packed
// pattern too), a folder the pattern names by date, and a daily appender's rolled names. Each FIFO
// has a reader held open here, so that a configuration let through shows as accepted instead of
// holding the test.
TEST(LoggingSetUp, EveryFileARollingAppenderCanOpenIsRefusedWhenItIsAFifo) {
    QTemporaryDir dir;
    // The folder ends in a slash so that names can be put straight behind it. The date is in the
    // form the patterns below use for the active file.
    const QString d = dir.path() + '/', today = QDate::currentDate().toString("yyyy-MM-dd");
    const QString rolling = "log4j.rootLogger=DEBUG, R\n"
                            "log4j.appender.R=org.apache.log4j.rolling.RollingFileAppender\n"
                            "log4j.appender.R.layout=org.apache.log4j.PatternLayout\n"
                            "log4j.appender.R.layout.ConversionPattern=%m%n\n";
    const QString timeBased =
        "log4j.appender.R.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n";
    // A row gives a configuration and the one name under the folder that is made a FIFO. Some are
    // names the appender would open at once, others only after rolling; a match with the pattern
    // is enough, as the dates 2999 and 2001 show.
    const struct {
        const char* name;
        QString properties, fifo;
    } rows[] = {
        {"FileName", QString(LogProperties(d + "named.log")).replace(".File=", ".FileName="), "named.log"},
        {"today's file of a date pattern",
         rolling + timeBased + "log4j.appender.R.rollingPolicy.FileNamePattern=" + d +
             "day.%d{yyyy-MM-dd}.log\n",
         "day." + today + ".log"},
        {"a later day's name of it",
         rolling + timeBased + "log4j.appender.R.rollingPolicy.FileNamePattern=" + d +
             "old.%d{yyyy-MM-dd}.log\n",
         "old.2999-01-01.log"},
        {"the active file of a packed pattern",
         rolling + timeBased + "log4j.appender.R.rollingPolicy.FileNamePattern=" + d + "packed.%d.log.gz\n",
         "packed." + today + ".log"},
        {"a folder by date",
         rolling + timeBased + "log4j.appender.R.rollingPolicy.FileNamePattern=" + d + "%d{yyyy}/year.log\n",
         "2999/year.log"},
        {"a numbered window",
         rolling + "log4j.appender.R.File=" + d + "active.log\n" +
             "log4j.appender.R.rollingPolicy=org.apache.log4j.rolling.FixedWindowRollingPolicy\n"
             "log4j.appender.R.rollingPolicy.FileNamePattern=" +
             d + "window.%i.log.gz\n",
         "window.1.log.gz"},
        {"a daily appender's rolled name",
         QString(LogProperties(d + "daily.log"))
                 .replace("org.apache.log4j.FileAppender", "org.apache.log4j.DailyRollingFileAppender") +
             "log4j.appender.F.DatePattern='.'yyyy-MM-dd\n",
         "daily.log.2001-02-03"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString fifo = d + row.fifo;
        // Needed for the row whose pattern names a folder: 2999 has to exist before the FIFO can
        // be made in it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(fifo).path()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Without O_NONBLOCK this open would itself wait for a writer.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        QFile props(d + "rows.properties");
        ASSERT_TRUE(props.open(QIODevice::WriteOnly | QIODevice::Truncate));
        props.write(row.properties.toUtf8());
        props.close();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ConfigureLogging(props.fileName()));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
        EXPECT_FALSE(LoggingEnabled());
        ::close(reader);
        // Removed so that the next rows are refused for their own FIFO. The last part of the test
        // also needs the name of today's file free for a regular one.
        ASSERT_TRUE(QFile::remove(fifo));
    }

    // The same rolling configuration with regular files only is taken, and writes to today's name.
    QFile props(d + "rows.properties");
    ASSERT_TRUE(props.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // No File option is given, so the active file takes its name from the pattern with today's
    // date.
    props.write((rolling + timeBased + "log4j.appender.R.rollingPolicy.FileNamePattern=" + d +
                 "day.%d{yyyy-MM-dd}.log\n")
                    .toUtf8());
    props.close();
    ASSERT_TRUE(ConfigureLogging(props.fileName()));
    LogDebug("Sending command: RS");
    QFile log(d + "day." + today + ".log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), "Sending command: RS\n");
}
