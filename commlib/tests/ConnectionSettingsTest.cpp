/*
 * Checks how a connection text is parsed into settings and how the settings are written back as an
 * option string. Most tests walk a table of cases or the library's own option table, and
 * SCOPED_TRACE names the case that failed. Refusals arrive as thrown std::string values and are
 * compared with the numbered error texts, so rewording an error means changing these tables too.
 * Connection files are written to temporary folders, while the chooser test changes a process-wide
 * hook and environment variables that later tests in the same program would see.
 */
#include "commlib/ConnectionSettings.h"
#include "commlib/ErrorMessage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <fstream>

namespace {

// The text to parse and what must come out of it. An option that the text leaves out keeps its
// default: 115200 baud, 500 ms, no UDP commands, interrupts on. "COM3 9600" therefore differs from
// the defaults in address and baud rate alone.
struct AddressCase {
    const char* text;
    const char* optionString;
    const char* address;
    int baud;
    int timeout;
    bool udp;
    bool interrupts;
};

TEST(ConnectionSettings, AddressStringsParseAndPrintCanonically) {
    // The odd inputs fix how forgiving the parser is. A "-t" with no number after it reads as 0,
    // yet a bare "-ei" leaves interrupts on and a bare "-d" sets no trail. A plain number is the
    // baud rate even beside a network address, and further plain words after the address are
    // dropped.
    const AddressCase cases[] = {
        {"192.168.0.5", "192.168.0.5", "192.168.0.5", 115200, 500, false, true},
        {"-t 2000 192.168.0.5 -udp", "192.168.0.5 -t 2000 -udp", "192.168.0.5", 115200, 2000, true, true},
        {"COM3 9600", "COM3 9600", "COM3", 9600, 500, false, true},
        {"COM3 0", "COM3", "COM3", 115200, 500, false, true}, // 0 is neither a rate nor an address
        {"-T 100 -UDP 10.0.0.1", "10.0.0.1 -t 100 -udp", "10.0.0.1", 115200, 100, true, true},
        {"10.0.0.1 -ei 1", "10.0.0.1", "10.0.0.1", 115200, 500, false, true},
        {"10.0.0.1 -ei 0", "10.0.0.1 -ei 0", "10.0.0.1", 115200, 500, false, false},
        {"10.0.0.1 -ei", "10.0.0.1", "10.0.0.1", 115200, 500, false, true},
        {"10.0.0.1 -t", "10.0.0.1 -t 0", "10.0.0.1", 115200, 0, false, true},
        {"10.0.0.1 -t abc", "10.0.0.1 -t 0", "10.0.0.1", 115200, 0, false, true},
        {"10.0.0.1 -d", "10.0.0.1", "10.0.0.1", 115200, 500, false, true},
        {"10.0.0.1 other words", "10.0.0.1", "10.0.0.1", 115200, 500, false, true},
        {"10.0.0.1 19200", "10.0.0.1 19200", "10.0.0.1", 19200, 500, false, true},
        {"COM1 19200 -s", "COM1 19200 -s", "COM1", 19200, 500, false, true},
        {"192.168.1.10 -udp -dr 0", "192.168.1.10 -udp -dr 0", "192.168.1.10", 115200, 500, true, true},
        {"h -bootps 1067 -bootpc 1068 -l 9 -p1 24 -p2 7 -mg 0 -d log.txt",
         "h -d log.txt -l 9 -p1 24 -p2 7 -mg 0", "h", 115200, 500, false, true},
        {"a.con ", "a.con", "a.con", 115200, 500, false, true}, // trailing blank: no file, an address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConnectionSettings s;
        s.parse(c.text);
        EXPECT_EQ(s.optionString(), c.optionString);
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.timeout_ms, c.timeout);
        EXPECT_EQ(s.udpCommands, c.udp);
        EXPECT_EQ(s.interrupts, c.interrupts);
    }
}

// A trail path with blanks: quoted it is one word (and written back quoted); typed without quotes,
// the words after the part taken as the path refuse it, unless no trail file is opened for it.
TEST(ConnectionSettings, TrailPathsWithBlanks) {
    // The blank is the point: without quotes only "/w/Рабочая" is taken as the path, and
    // "папка/trail.log" is left over as the word the refusal names. The Cyrillic letters also have
    // to come through parsing and printing unchanged.
    const std::string path = "/w/Рабочая папка/trail.log";
    const struct {
        std::string text;
        // Passed on to parse(). The same unquoted text is accepted with true, leaving the trail
        // empty and the address intact, and refused with false.
        bool document;
        // The words named run up to the next option, so a following "-udp" is not among them,
        // while an address typed after the path is.
        std::string address, trail, error; // error: the words the refusal names, "" for none
    } cases[] = {
        {"10.0.0.1 -d \"" + path + "\"", false, "10.0.0.1", path, ""},
        {"-d \"" + path + "\" -udp 10.0.0.1", false, "10.0.0.1", path, ""},
        {"-d \"/w/a\"b 10.0.0.1", false, "10.0.0.1", "/w/ab", ""},
        {"-d /w/trail.log 10.0.0.1 -udp", false, "10.0.0.1", "/w/trail.log", ""},
        {"10.0.0.1 -d 1 more words", false, "10.0.0.1", "1", ""}, // standard output: no file
        {"10.0.0.1 -d " + path, true, "10.0.0.1", "", ""},        // a document's trail is never opened
        {"10.0.0.1 -d " + path, false, "", "", "папка/trail.log"},
        {"10.0.0.1 -d " + path + " -udp", false, "", "", "папка/trail.log"},
        {"-d " + path + " 10.0.0.1", false, "", "", "папка/trail.log 10.0.0.1"},
        {"-d " + path + " -udp", false, "", "", "папка/trail.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConnectionSettings s;
        if (!c.error.empty()) {
            try {
                s.parse(c.text, c.document);
                ADD_FAILURE() << "not refused";
            } catch (const std::string& e) {
                // Compares the beginning only; whatever the message says after "follow it." is
                // free to change.
                EXPECT_EQ(
                    e.rfind(
                        "4000 FILE ERROR.  Movra::Movra() refused debug file \"/w/Рабочая\": the words \"" +
                            c.error + "\" follow it.",
                        0),
                    0u)
                    << e;
            }
            // A refused text leaves no settings to compare, so the address and trail columns do
            // not count for these rows.
            continue;
        }
        s.parse(c.text, c.document);
        EXPECT_EQ(s.address, c.address);
        EXPECT_EQ(s.debugTarget, c.trail);
        ConnectionSettings again;
        // The path must be written back in quotes when it holds a blank, or this second parse
        // would refuse it like the unquoted cases above.
        again.parse(s.optionString());
        EXPECT_EQ(again.debugTarget, s.debugTarget) << s.optionString();
    }
}

// Each declared option, set away from its default, is read back by the parser from the text that
// states it: the option string for a written one, its word and value for the others.
TEST(ConnectionSettings, EveryOptionIsReadBackFromTheTextThatStatesIt) {
    using T = ConnectionOption::Takes;
    // Driven by the library's table, so a new option is covered without a line here. A new kind of
    // value does need its own case in the switch, since that is where the text to parse is built.
    for (const ConnectionOption& o : connectionOptions()) {
        SCOPED_TRACE(*o.word ? o.word : "baud rate");
        ConnectionSettings set;
        set.address = "x";
        QString stated;
        switch (o.takes) {
        case T::Baud:
        case T::Number:
            // The value has to differ from the option's default, or the option string would leave
            // it out. The baud rate has an empty word, so its text is "x  4321" and the number is
            // read as a plain word.
            set.*o.number = 4321;
            stated = QString("x %1 4321").arg(o.word);
            break;
        case T::Flag:
            set.*o.flag = !(set.*o.flag);
            stated = QString("x %1").arg(o.word);
            break;
        case T::OffSwitch:
            // Turned over before the text is built, so the number stated is the new value: a
            // switch that is on by default is stated as its word and 0.
            set.*o.flag = !(set.*o.flag);
            stated = QString("x %1 %2").arg(o.word).arg(int(set.*o.flag));
            break;
        case T::Text:
            // Free of blanks, so the text built by hand needs no quotes.
            set.*o.text = "trail.txt";
            stated = QString("x %1 trail.txt").arg(o.word);
            break;
        case T::Refusal:
            // Such an option has no value to read back; naming it is enough to make parse() throw,
            // and the rest of the loop body is skipped.
            EXPECT_THROW(ConnectionSettings().parse(std::string("x ") + o.word), std::string);
            continue;
        }
        // A written option is read back from the library's own output rather than from the text
        // built above, so printing and parsing are held to each other. The others must leave the
        // option string at the bare address.
        if (o.written) {
            EXPECT_NE(set.optionString(), "x");
            stated = QString::fromStdString(set.optionString());
        } else {
            EXPECT_EQ(set.optionString(), "x");
        }
        ConnectionSettings back;
        back.parse(stated.toStdString());
        // An option points at the one setting it fills, and the pointers that do not apply to it
        // are null, hence a check before each comparison.
        if (o.number) {
            EXPECT_EQ(back.*o.number, set.*o.number) << stated.toStdString();
        }
        if (o.flag) {
            EXPECT_EQ(back.*o.flag, set.*o.flag) << stated.toStdString();
        }
        if (o.text) {
            EXPECT_EQ(back.*o.text, set.*o.text) << stated.toStdString();
        }
        // Also catches an option whose reading disturbs some other setting that gets printed.
        EXPECT_EQ(back.optionString(), set.optionString());
        // Holds in both directions: a row in the help needs a name, a syntax and at least one bus,
        // and an option with all three needs a row.
        EXPECT_EQ(o.helpRow > 0, o.helpName && o.helpSyntax && o.buses()) << "help row half said";
    }
}

// The server port is given here as "-bootp", where other cases write "-bootps"; both words fill
// the same setting. "-dr 0" is there to show that only the ports stay out of the option string.
TEST(ConnectionSettings, PortsAndBootpNeverPrintedButKept) {
    ConnectionSettings s;
    s.parse("-bootp 2067 -bootpc 2068 -dr 0 x");
    EXPECT_EQ(s.bootpServerPort, 2067);
    EXPECT_EQ(s.bootpClientPort, 2068);
    EXPECT_FALSE(s.records);
    EXPECT_EQ(s.optionString(), "x -dr 0");
}

TEST(ConnectionSettings, ErrorTextsAreExact) {
    // The word is refused in either case and at any place, even when the text also holds a usable
    // address.
    for (const char* text : {"OFFLINE", "offline", "10.0.0.1 OffLine", "-t 5 OFFLINE 10.0.0.1"}) {
        ConnectionSettings s;
        try {
            s.parse(text);
            FAIL() << text;
        } catch (const std::string& e) {
            EXPECT_EQ(e, "5001 OPEN ERROR.  OFFLINE specified to Movra::Movra()\n");
        }
    }
    ConnectionSettings s;
    try {
        // The upper-case ending counts as a connection file too. The end of the expected message
        // is the system's own text for a missing file.
        s.parse("/nonexistent/dir/x.CON");
        FAIL();
    } catch (const std::string& e) {
        EXPECT_EQ(
            e, "4000 FILE ERROR.  Movra::Movra() failed to open file /nonexistent/dir/x.CON: No such file or "
               "directory\n");
    }
}

TEST(ConnectionSettings, ConnectionFileIsReadWholeAndMayNameAnother) {
    QTemporaryDir dir;
    const std::string inner = dir.filePath("inner.con").toStdString();
    const std::string outer = dir.filePath("outer.CON").toStdString();
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before parse() opens it. The blanks and line ends around the contents must not become part
    // of the address or the file name.
    std::ofstream(inner) << "  10.0.0.2 -s \n";
    std::ofstream(outer) << inner << "\n";
    ConnectionSettings s;
    s.parse("  " + outer); // blanks before the name are trimmed; options before it are not seen
    EXPECT_EQ(s.address, "10.0.0.2");
    EXPECT_TRUE(s.silent);
    EXPECT_EQ(s.optionString(), "10.0.0.2 -s");
}

// Files that lead back to themselves, and chains too deep to be meant, are refused at once with
// the files named; a debug target holding a NUL is refused (it could not be written back).
TEST(ConnectionSettings, ConnectionFileLoopsAndNulTargetsAreRefused) {
    QTemporaryDir dir;
    // Gives absolute paths, since the expected errors repeat the file names exactly as the files
    // state them.
    auto path = [&](const std::string& name) {
        return QDir(dir.path()).absoluteFilePath(QString::fromStdString(name)).toStdString();
    };
    std::ofstream(path("self.con")) << path("self.con");
    std::ofstream(path("a.con")) << path("b.con");
    std::ofstream(path("b.con")) << path("a.con");
    // deep0 to deep11 each name the next file and deep12 holds the address, a chain of 13.
    // Starting at deep0, the ninth file is deep8, which is the one refused; starting at deep5, the
    // chain is eight files long and is followed to its end.
    for (int i = 0; i < 12; ++i)
        std::ofstream(path("deep" + std::to_string(i) + ".con"))
            << path("deep" + std::to_string(i + 1) + ".con");
    std::ofstream(path("deep12.con")) << "10.0.0.9";
    std::ofstream(path("nul.con")) << std::string("10.0.0.1 -d log\0x", 17);
    // A device that can be read without end: it must be turned away for its kind, not by reading
    // it until a limit is reached.
    QFile::link("/dev/zero", QString::fromStdString(path("device.con")));
    // 100008 bytes, above the limit of 65536. The size alone decides, although trimming the blanks
    // would leave a short address.
    std::ofstream(path("huge.con")) << "10.0.0.2" << std::string(100000, ' ');
    const struct {
        std::string text, error;
    } cases[] = {
        {path("self.con"), "4000 FILE ERROR.  Movra::Movra() refused connection file " + path("self.con") +
                               ": connection files name each other in a loop (" + path("self.con") + " -> " +
                               path("self.con") + ")\n"},
        {path("a.con"), "4000 FILE ERROR.  Movra::Movra() refused connection file " + path("a.con") +
                            ": connection files name each other in a loop (" + path("a.con") + " -> " +
                            path("b.con") + " -> " + path("a.con") + ")\n"},
        {path("deep0.con"), "4000 FILE ERROR.  Movra::Movra() refused connection file " + path("deep8.con") +
                                ": connection files nest deeper than 8 ("},
        {path("nul.con"),
         "4000 FILE ERROR.  Movra::Movra() refused debug file \"log\\0x\": the name holds a NUL character\n"},
        {path("device.con"), "4000 FILE ERROR.  Movra::Movra() refused connection file " +
                                 path("device.con") + ": not a regular file of at most 65536 bytes\n"},
        {path("huge.con"), "4000 FILE ERROR.  Movra::Movra() refused connection file " + path("huge.con") +
                               ": not a regular file of at most 65536 bytes\n"},
        {std::string("10.0\0.1 -t 5", 13), "5004 OPEN ERROR.  Movra::Movra() failed to open Ethernet host "
                                           "\"10.0\\0.1\": the address holds a NUL "
                                           "character\n"},
        {std::string("10.0.0.1 -d a\0b", 15),
         "4000 FILE ERROR.  Movra::Movra() refused debug file \"a\\0b\": the name holds a NUL character\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConnectionSettings s;
        try {
            s.parse(c.text);
            ADD_FAILURE() << "no error";
        } catch (const std::string& e) {
            // Compares only as much as the case spells out, so the deep chain's row can stop at
            // the bracket and leave out the list of files.
            EXPECT_EQ(e.substr(0, c.error.size()), c.error);
        }
    }
    ConnectionSettings fine;
    fine.parse(path("deep5.con")); // eight files, the most followed
    EXPECT_EQ(fine.address, "10.0.0.9");
}

// What the accepting chooser answers and how often it was asked, shared between the test and the
// plain functions it installs as hooks.
std::string g_chosen;
int g_calls = 0;
// Puts the two ports it was given into its answer. The test can then tell from the parsed settings
// that options typed before the chooser opened were handed on to it, and its answer is parsed like
// any other connection text.
bool acceptingChooser(int server, int client, std::string& chosen) {
    ++g_calls;
    chosen = g_chosen + " -bootps " + std::to_string(server) + " -bootpc " + std::to_string(client);
    return true;
}
// False means the user cancelled; it is not counted in g_calls.
bool cancellingChooser(int, int, std::string&) {
    return false;
}

TEST(ConnectionSettings, EmptyAddressAsksTheChooserOrEndsAsCancelled) {
    // The hook belongs to the class, not to one object, so it is kept here and put back at the end
    // for the tests that follow.
    const ConnectionSettings::ChooserHook saved = ConnectionSettings::chooserHook();
    for (const char* text : {"", "   ", "-t 10"}) {
        // With no chooser installed, a text without an address ends as if the user had cancelled,
        // even when it holds options, as "-t 10" does.
        ConnectionSettings::setChooserHook(nullptr);
        ConnectionSettings s;
        try {
            s.parse(text);
            FAIL();
        } catch (const std::string& e) {
            EXPECT_EQ(e, "5000 OPEN ERROR.  User cancelled connection from dialog in Movra::Movra()\n");
        }
    }

    // With a display the installed chooser decides.
    setenv("DISPLAY", ":99", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ConnectionSettings::setChooserHook(&cancellingChooser);
    ConnectionSettings s1;
    EXPECT_THROW(s1.parse(""), std::string);

    ConnectionSettings::setChooserHook(&acceptingChooser);
    g_chosen = "10.1.1.1 -udp";
    ConnectionSettings s2;
    s2.parse("-t 77 -bootps 600");
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(s2.address, "10.1.1.1");
    EXPECT_EQ(s2.timeout_ms, 77); // earlier options stay in force
    EXPECT_TRUE(s2.udpCommands);
    // 600 was typed before the chooser was asked, went to it as an argument and came back as
    // "-bootps 600" in its answer.
    EXPECT_EQ(s2.bootpServerPort, 600);

    // Without a display the chooser is never shown.
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ConnectionSettings s3;
    EXPECT_THROW(s3.parse(""), std::string);
    // Still 1: the accepting chooser is installed and would have supplied an address, so the error
    // above shows that it was not asked.
    EXPECT_EQ(g_calls, 1);
    ConnectionSettings::setChooserHook(saved);
}

} // namespace
