// Opening and closing a controller: transcripts, failures, the subnet note.
#include "commlib/ConnectionSettings.h"
#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"
#include "commlib/tests/support/FakeController.h"
#include "platform/FileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <sys/stat.h>

namespace {

// A fake controller's address with a generous timeout for the opening exchanges (the library's own
// default is short for a loaded machine), written as the connection text writes it.
std::string opened(const FakeController& fake, const std::string& options = "") {
    return "127.0.0.1 -t 10000 -p1 " + std::to_string(fake.commandPort()) + " -p2 " +
           std::to_string(fake.dataPort()) + (options.empty() ? "" : " " + options);
}

std::string errorOf(const std::string& address) {
    try {
        Movra m(address);
    } catch (const std::string& e) {
        return e;
    }
    return "(opened)";
}

uint32_t ip(const char* text) {
    return ntohl(inet_addr(text));
}

TEST(OpenClose, TranscriptOfAnIdentifiedEthernetController) {
    FakeController fake;
    fake.identifyAs("ZRC4040", "1,2,3");
    const std::string address = opened(fake);
    std::string connection;
    {
        Movra m(address);
        connection = m.connection();
        EXPECT_FALSE(m.slowLink());
        EXPECT_EQ(fake.log(),
                  (std::vector<std::string>{"", "MG_TM", "", "CW1", "\x12\x16", "QZ", "MG_BN{Z10}", "WH",
                                            "MG_IHA1", "CW1", "EI,,0", "CFA", "DR,0"}));
        fake.clearLog();
    }
    EXPECT_EQ(connection, address + ", ZRC4040, 1234, IHA IHA");
    EXPECT_EQ(fake.log(), (std::vector<std::string>{"MG_IHA1", "EI,,-1", "DR0"}));
}

// A debug trail writes a file: only one the engineer typed is started, and only into a new or a
// regular file. A trail that a project or a connection file names leaves its file as it was, and
// the connection text (which projects keep) no longer names it.
TEST(OpenClose, ADebugTrailIsStartedOnlyWhereTheEngineerTypedIt) {
    FakeController fake;
    fake.identifyAs("ZRC4040", "1,2,3");
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string kept = folder + "/kept.txt";
    std::ofstream(kept) << "mine";
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = folder + "/null";
    ASSERT_TRUE(QFile::link("/dev/null", QString::fromStdString(device)));
    const std::string con = folder + "/saved.con";
    std::ofstream(con) << opened(fake, "-d " + kept);
    const std::string trail = folder + "/trail.txt";

    struct Case {
        std::string address, document, note; // note: what the note holds, "" for none
    } cases[] = {
        {opened(fake, "-d " + kept), "/work/a.project", "named in \"/work/a.project\""},
        {con, "", "named in a connection file"},
        {con, "/work/b.project", "named in \"/work/b.project\""},
        {opened(fake, "-d " + fifo), "", "it is not a regular file"},
        {opened(fake, "-d " + device), "", "it is not a regular file"},
        {opened(fake, "-d " + folder + "/none/trail.txt"), "", "No such file or directory"},
        {opened(fake, "-d 2"), "/work/a.project", ""}, // standard error is no file
    };
    for (const Case& c : cases) {
        Movra m(c.address, c.document);
        EXPECT_EQ(m.connection().find(" -d " + kept), std::string::npos) << c.address;
        if (c.note.empty()) {
            EXPECT_EQ(m.trailNote(), "") << c.address;
        } else {
            EXPECT_NE(m.trailNote().find(c.note), std::string::npos) << c.address << ": " << m.trailNote();
            // A trail not started is no option of the connection: a project saves no address with it.
            EXPECT_EQ(m.connection().find(" -d "), std::string::npos) << m.connection();
        }
    }
    QFile file(QString::fromStdString(kept));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "mine");
    EXPECT_FALSE(QFileInfo(QString::fromStdString(fifo)).isFile());

    // Typed, it is written: the name is the file system's bytes, whatever its letters.
    const QString named = dir.filePath(QString::fromUtf8("Рабочая-ü.txt"));
    for (const std::string& name : {trail, FileName::toNative(named)}) {
        {
            Movra m(opened(fake, "-d " + name));
            EXPECT_EQ(m.trailNote(), "");
            EXPECT_NE(m.connection().find("-d " + name), std::string::npos);
        }
        EXPECT_GT(QFileInfo(FileName::fromNative(name)).size(), 0) << name;
    }
}

// A trail path with a blank: quoted, the file goes into the folder named; unquoted, the open is
// refused with words, and no file is made beside that folder (where the part before the blank
// names one), nor anywhere else.
TEST(OpenClose, ATrailPathWithABlankIsTakenWholeOrRefused) {
    FakeController fake;
    fake.identifyAs("ZRC4040", "1,2,3");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QString::fromUtf8("Рабочая папка"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string trail = FileName::toNative(folder + "/trail.log");
    const std::string head = FileName::toNative(dir.filePath(QString::fromUtf8("Рабочая")));
    const std::string tail = FileName::toNative(QString::fromUtf8("папка/trail.log"));
    const std::string refused = "4000 FILE ERROR.  Movra::Movra() refused debug file \"" + head + "\"";
    const struct {
        std::string address, error; // error: what the refusal starts with, "" for an open
    } cases[] = {
        {opened(fake, "-d " + trail), refused + ": the words \"" + tail + "\" follow it."},
        {"-d " + trail + " " + opened(fake), refused + ": the words \"" + tail + " 127.0.0.1\" follow it."},
        {"-d " + trail + " -p1 " + std::to_string(fake.commandPort()), refused},
        {opened(fake, "-d \"" + trail + "\""), ""},
        {"-d \"" + trail + "\" " + opened(fake), ""},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            Movra m(c.address);
            EXPECT_EQ(m.trailNote(), "") << c.address;
            EXPECT_GT(QFileInfo(FileName::fromNative(trail)).size(), 0) << c.address;
            // The connection text reads back whole: a project reopens the trail it names.
            ConnectionSettings again;
            again.parse(m.connection().substr(0, m.connection().find(',')));
            EXPECT_EQ(again.debugTarget, trail) << m.connection();
        } else {
            EXPECT_EQ(errorOf(c.address).rfind(c.error, 0), 0u) << c.address << ": " << errorOf(c.address);
        }
        QFile::remove(FileName::fromNative(trail));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{QString::fromUtf8("Рабочая папка")})
            << c.address;
    }
    // A connection that does not open leaves no trail file it made (a path cut at a blank before a
    // word that reads as an address makes one).
    const std::string cut = FileName::toNative(dir.filePath("cut"));
    EXPECT_NE(errorOf("-d " + cut + " 127.0.0.1 -t 10000 -p1 1"), "(opened)");
    EXPECT_FALSE(QFileInfo::exists(FileName::fromNative(cut)));
}

TEST(OpenClose, SilentConnectionsSendNothing) {
    FakeController fake;
    const std::string address = fake.address("-s");
    {
        Movra m(address);
        EXPECT_EQ(m.connection(), "127.0.0.1 -s -p1 " + std::to_string(fake.commandPort()) + " -p2 " +
                                      std::to_string(fake.dataPort()));
        EXPECT_TRUE(m.sources().empty());
    }
    EXPECT_TRUE(fake.log().empty());
    EXPECT_EQ(fake.dataPeerPort(), 0); // no data channel was opened
}

TEST(OpenClose, WithoutUnsolicitedChannelsNoHandleIsSearched) {
    FakeController fake;
    fake.identifyAs("ZRC4040", "1,2,3");
    {
        Movra m(opened(fake, "-ei 0 -mg 0 -dr 0"));
        EXPECT_EQ(m.connection(), opened(fake, "-ei 0 -mg 0 -dr 0") + ", ZRC4040, 1234, IHA");
    }
    EXPECT_EQ(fake.dataPeerPort(), 0);
    const auto log = fake.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "MG_IHA1"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "DR0"), 0);
}

TEST(OpenClose, CommandAndMonitorErrorsOfTheFirstExchangeAreTolerated) {
    for (const char* firstReply : {"?", "boot\r\n>"}) {
        FakeController fake;
        fake.set("", firstReply);
        fake.set("TC1", "1 Unrecognized command\r\n:");
        Movra m(opened(fake));
        EXPECT_NE(m.connection().find(opened(fake)), std::string::npos) << firstReply;
    }
    // A timeout is not: the open fails with its text.
    FakeController fake;
    fake.setPieces("", {}, 0);
    EXPECT_EQ(errorOf(fake.address("-t 100")).substr(0, 5), "1011 ");
}

TEST(OpenClose, BootMonitorAnswersInPlaceOfTheModel) {
    FakeController fake; // a controller in its boot monitor: ">" to everything but Ctrl-R
    fake.setHandler([](const std::string& line) {
        return line == "\x12" ? std::string("ZRC Boot Monitor Rev 1.1\r\n>") : std::string(">");
    });
    Movra m(opened(fake));
    EXPECT_TRUE(m.sources().empty());
    EXPECT_EQ(m.connection(), opened(fake) + ", ZRC Boot Monitor Rev 1.1");
    EXPECT_EQ(MovraPrivate::of(m)->modelText, "ZRC Boot Monitor Rev 1.1");
}

TEST(OpenClose, OpenFailuresNameTheBus) {
    // The bus an address names is the one opening tries.
    for (const auto& [address, bus] :
         std::initializer_list<std::pair<const char*, MovraBus>>{{"MOVRAPCI1", MovraBus::Pci},
                                                                 {"movrapci1", MovraBus::Pci},
                                                                 {"com7", MovraBus::Serial},
                                                                 {"COMPUTER1", MovraBus::Serial},
                                                                 {"localhost", MovraBus::Ethernet},
                                                                 {"127.0.0.1 -p1 23", MovraBus::Ethernet}})
        EXPECT_EQ(Movra::busOf(address), bus) << address;
    setenv("MOVRA_PCI_DIR", "/nonexistent", 1);
    EXPECT_EQ(errorOf("MOVRAPCI1"), "5002 OPEN ERROR.  Movra::Movra() failed to open PCI device MOVRAPCI1\n");
    EXPECT_EQ(errorOf("movrapci1"), "5002 OPEN ERROR.  Movra::Movra() failed to open PCI device movrapci1\n");
    setenv("MOVRA_SERIAL_COM7", "/nonexistent/tty", 1);
    EXPECT_EQ(errorOf("com7"), "5003 OPEN ERROR.  Movra::Movra() failed to open RS-232 port com7\n");
    EXPECT_EQ(errorOf("COMPUTER1"),
              "5003 OPEN ERROR.  Movra::Movra() failed to open RS-232 port COMPUTER1\n");

    EXPECT_EQ(errorOf("localhost -t 200 -p1 1"),
              "5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host localhost\n");
    EXPECT_EQ(errorOf("no-such-host.invalid -t 200"),
              "5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host no-such-host.invalid\n");
}

TEST(OpenClose, SubnetNoteListsTheLocalEntriesWhenNoneFits) {
    const std::vector<std::pair<uint32_t, uint32_t>> one = {{ip("192.168.1.20"), ip("255.255.255.0")}};
    const std::vector<std::pair<uint32_t, uint32_t>> two = {{ip("192.168.1.20"), ip("255.255.255.0")},
                                                            {ip("10.1.2.3"), ip("255.0.0.0")}};
    EXPECT_EQ(MovraPrivate::subnetNote("10.0.0.5", one),
              " which isn't on a valid subnet:\n192.168.1.20/255.255.255.0\n");
    EXPECT_EQ(MovraPrivate::subnetNote("10.0.0.5", two), "");
    EXPECT_EQ(MovraPrivate::subnetNote("192.168.1.77", one), "");
    EXPECT_EQ(MovraPrivate::subnetNote("controller.local", one), "");
    EXPECT_EQ(MovraPrivate::subnetNote("10.0.0.5", {}), " which isn't on a valid subnet:\n");
    // Loopback lies on no interface's subnet and needs none.
    for (const char* loopback : {"127.0.0.1", "127.3.4.5"})
        EXPECT_EQ(MovraPrivate::subnetNote(loopback, one), "") << loopback;
}

TEST(OpenClose, TimeoutChangedAfterOpeningApplies) {
    FakeController fake;
    Movra m(fake.address("-s -t 5000"));
    EXPECT_EQ(m.timeout_ms, 5000);
    fake.setPieces("XX", {}, 0);
    m.timeout_ms = 50;
    try {
        m.command("XX");
        FAIL();
    } catch (const std::string& e) {
        EXPECT_EQ(
            e, "1011 TIMEOUT ERROR.  Movra::command(\"XX\") took longer than 50 ms to read : response.  The "
               "command may still run when the controller answers.\n");
    }
}

TEST(OpenClose, VersionAndNoController) {
    EXPECT_EQ(Movra::libraryVersion(), "MovraTools 1.6.4.578");
}

} // namespace
