// Program, array and firmware transfer against the controller simulator.
#include "commlib/Movra.h"
#include "sim/MovraSim.h"
#include "sim/tests/support/SimAddress.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include "commlib/tests/support/ErrorOf.h"
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Sends programs and arrays through a Movra object to a simulated controller, then compares the
// commands that arrived, in order, with what the controller holds or gives back. open() starts the
// simulator, connects and clears the log, so sent() shows just the traffic a test causes. Failures
// are thrown as strings, which errorOf() turns into a text that is empty on success. Limits found
// by a program download stay with the connection, so tests that vary them drop the Movra object
// and stop the simulator before opening again.
class TransferSim : public ::testing::Test {
protected:
    // Declared before movra and so destroyed after it: the connection closes while the simulator
    // still exists.
    movrasim::MovraSim sim;
    std::unique_ptr<Movra> movra;
    QTemporaryDir dir;

    void open(const movrasim::SimProfile& profile, const std::string& options = "",
              const movrasim::SimOptions& simOptions = {}) {
        // The ports are known only once the simulator runs, so the address is built from them
        // afterwards. The log is cleared last, to leave out what connecting itself sent.
        const auto ports = sim.start(profile, simOptions);
        movra = std::make_unique<Movra>(simtest::simAddress(ports, options));
        sim.clearLog();
    }
    void open(const std::string& name, const std::string& options = "") {
        open(movrasim::profileByName(name), options);
    }

    // Commands the library sent since the log was last cleared, without the identification's.
    std::vector<std::string> sent() { return sim.commandTexts(); }
    // The same without the moving checks that compact controllers get before a download.
    std::vector<std::string> sentBesidesMovingChecks() {
        std::vector<std::string> out;
        // rfind() with position 0 can match only at the start of the text, which makes it a prefix
        // test.
        for (auto& c : sim.commandTexts())
            if (c.rfind("MG_BG", 0) != 0)
                out.push_back(c);
        return out;
    }

    // Makes sure the array does not exist, whatever the state before. Deleting a missing array is
    // refused with an exception, and that counts as done. The "DA" does reach the log, so clear
    // the log after this call.
    void dropArray(const std::string& name) {
        try {
            movra->command("DA " + name + "[]");
        } catch (const std::string&) { // there was none
        }
    }

    std::string path(const std::string& name) {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    // Binary mode keeps the line ends exactly as the test gives them. The stream is a temporary,
    // so the file is complete and closed before its path is returned.
    std::string write(const std::string& name, const std::string& content) {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    // A file that cannot be opened reads as an empty string, so a failed upload shows up as a
    // content mismatch.
    std::string read(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Picks out the "DL" commands that carry a number, such as "DL1050", and cuts each at its first
// CR. A real download has the CR straight after "DL" and is skipped, as is a bare "DL".
std::vector<std::string> dlProbes(const std::vector<std::string>& log) {
    std::vector<std::string> probes;
    for (const auto& c : log)
        if (c.rfind("DL", 0) == 0 && c.size() > 2 && c[2] != '\r')
            probes.push_back(c.substr(0, c.find('\r')));
    return probes;
}

// A "full36" controller with chosen limits. With answersQP false the library has to find the line
// limit by probing.
movrasim::SimProfile limited(int lines, int columns, bool answersQP) {
    movrasim::SimProfile p = movrasim::profileByName("full36");
    p.lineLimit = lines;
    p.columnLimit = columns;
    p.answersQP = answersQP;
    return p;
}

// Limits are found once per connection: from "QP", from the model, or by probing.
TEST_F(TransferSim, ProgramDownloadFindsLimitsAndRoundTrips) {
    struct Case {
        const char* label;
        movrasim::SimProfile profile;
        // The two probed cases fit steps of 50 starting at 100: (1050 - 100) / 50 + 1 is 20
        // probes, and (20000 - 100) / 50 + 1 is 399.
        size_t probes;
        std::string lastProbe;
    };
    const std::vector<Case> cases = {
        {"probed lines", movrasim::profileByName("full36"), 20, "DL1050"},
        {"limits reported", movrasim::profileByName("full28"), 0, ""},
        {"limits by model", movrasim::profileByName("compact"), 0, ""},
        {"a controller that takes every size stops at the bound", limited(1000000, 80, false), 399,
         "DL20000"},
    };
    // Holds what the download rewrites (a tab, an empty line, a final line end) beside what it
    // must keep, the indent and the double blank inside the quotes.
    const std::string program = "#A\n  MG \"x  y\"\n\tX = 1\n\nEN\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open(c.profile);
        movra->programDownload(program);
        const auto log = sentBesidesMovingChecks();
        const auto probes = dlProbes(log);
        EXPECT_EQ(probes.size(), c.probes);
        // back() on an empty vector is undefined, and two of the cases expect no probes.
        if (!probes.empty()) {
            EXPECT_EQ(probes.back(), c.lastProbe);
        }
        // "ST" goes out ahead of the probes too, not just ahead of the program.
        EXPECT_EQ(log.front(), "ST");
        // The tab became two blanks and the empty line a lone apostrophe. CR separates the lines,
        // the final line end is gone, and a backslash closes the text.
        EXPECT_EQ(log.back(), "DL\r#A\r  MG \"x  y\"\r  X = 1\r'\rEN\r\\");
        // The listing's last line end and acknowledgement are cut.
        EXPECT_EQ(movra->programUpload(), "#A\r\n  MG \"x  y\"\r\n  X = 1\r\n'\r\nEN");
        // The second download asks nothing more.
        sim.clearLog();
        movra->programDownload("EN");
        EXPECT_EQ(sentBesidesMovingChecks(), (std::vector<std::string>{"ST", "DL\rEN\r\\"}));
        // The limits belong to the connection, so the next case needs a new one to look for them
        // again.
        movra.reset();
        sim.stop();
    }
}

// What reaches the controller for a given editor text.
TEST_F(TransferSim, ProgramPayload) {
    open(limited(2000, 80, true));
    // This spends the one-time "QP" query, so each case below sends exactly "ST" and its payload.
    movra->programDownload("EN"); // limits found
    // A REM line vanishes together with its line end, and an empty program still sends one empty
    // line. An empty first line becomes "NO", while one further down becomes an apostrophe.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A\nREM x\nB", "DL\rA\rB\r\\"},
        {"", "DL\r\r\\"},
        {"\n  #L\n\tX = 1\n\nEN\n", "DL\rNO\r#L\r  X = 1\r'\rEN\r\\"},
        {"A\r\nB\r\n", "DL\rA\rB\r\\"},
    };
    for (const auto& [program, payload] : cases) {
        SCOPED_TRACE(program);
        sim.clearLog();
        movra->programDownload(program);
        EXPECT_EQ(sent(), (std::vector<std::string>{"ST", payload}));
    }
}

// A reply with the right start and enough pieces is final: a zero in it is an error and no probing
// follows. A reply that is too short or starts differently counts as no answer, and the 20 probes
// run instead.
TEST_F(TransferSim, ProgramLimitsFromQP) {
    struct Case {
        const char* label;
        std::string qp;
        std::string error;
        size_t probes;
    };
    const std::vector<Case> cases = {
        {"limits", "PR, 80, 2000", "", 0},
        {"a zero count", "PR, 0, 2000", "7062 INVALID LENGTH ERROR.  Unable to identify controller\n", 0},
        {"too few pieces is no answer", "PR, 80", "", 20},
        {"another answer", "XY, 80, 2000", "", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open("full36");
        // Scripted before the first download on this connection, since later ones would no longer
        // ask.
        sim.script("QP", movrasim::SimBehaviour::fixedReply(c.qp));
        EXPECT_EQ(errorOf([&] { movra->programDownload("EN"); }), c.error);
        EXPECT_EQ(dlProbes(sent()).size(), c.probes);
        movra.reset();
        sim.stop();
    }
}

// A connection opened silent has not identified the controller: the download asks the model.
TEST_F(TransferSim, SilentConnectionIdentifiesBeforeDownload) {
    open("compact", "-s");
    movra->programDownload("EN");
    // The identification comes first, then "ST". "QP" is still asked, but no probes follow, as the
    // model settles the limits.
    EXPECT_EQ(sent(), (std::vector<std::string>{"\x12\x16", "ST", "QP", "DL\rEN\r\\"}));

    movra.reset();
    sim.stop();
    open("compact", "-s");
    sim.script("\x12\x16", movrasim::SimBehaviour::fixedReply("ZRC?"));
    EXPECT_EQ(errorOf([&] { movra->programDownload("EN"); }),
              "7062 INVALID LENGTH ERROR.  Unable to identify controller\n");
    // Without a usable identity the download ends at once: not even "ST" is sent, so the
    // controller is left as it was.
    EXPECT_EQ(sent(), std::vector<std::string>{"\x12\x16"});
}

TEST_F(TransferSim, ProgramCompression) {
    open(limited(3, 40, true));
    // Four lines against a limit of three, so the text fits only after compression.
    const std::string fourLines = "X = 1\nY = 2\n#L\nZ = 3";
    // The warning is thrown although the program was stored. A caller must not read this exception
    // as a failed download.
    EXPECT_EQ(errorOf([&] { movra->programDownload(fourLines); }),
              "8060 COMPRESSION WARNING.  Movra::programDownload() modified program to fit in 3 lines by 40 "
              "columns "
              "(check LS)\n");
    // Blanks are removed and statements joined with ";", but a label has to begin a line: "#L"
    // starts the second one instead of following "Y=2".
    EXPECT_EQ(sim.programLines(), (std::vector<std::string>{"X=1;Y=2", "#L;Z=3"}));

    sim.clearLog();
    // The REM line is an instruction to the library. With compression forbidden the program is
    // refused after "ST", before any program text is sent.
    EXPECT_EQ(errorOf([&] { movra->programDownload("REM DISABLE COMPRESSION\n" + fourLines); }),
              "7063 INVALID LENGTH ERROR.  Movra::programDownload() can't download program with more than 3 "
              "lines by "
              "40 columns because compression is disabled\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"ST"});

    sim.clearLog();
    EXPECT_EQ(errorOf([&] { movra->programDownload("A=1\nB=2\nC=3\n#D\nE=4\n#F\nG=5"); }).substr(0, 4),
              "7062");
    // A backslash ends the download text, so one inside the program would cut it short.
    EXPECT_EQ(errorOf([&] { movra->programDownload("A\\B"); }).substr(0, 4), "7060");
    // Two refused downloads left a single "ST", so one of them was stopped before anything was
    // sent.
    EXPECT_EQ(sent(), std::vector<std::string>{"ST"});
}

TEST_F(TransferSim, ProgramRefusedWhileMovingAndShortUpload) {
    open("compact");
    // Any axis reporting a nonzero value counts as moving. Axis A keeps its normal answer, so the
    // check has to get past it first.
    sim.script("MG_BGB", movrasim::SimBehaviour::fixedReply(" 1.0000"));
    EXPECT_EQ(errorOf([&] { movra->programDownload("EN"); }),
              "7064 INVALID DOWNLOAD ERROR.  Download not valid while moving");
    // The axes are asked one by one and the first moving one ends the download. "ST" is missing
    // from the log, so the motion is not stopped by the attempt.
    EXPECT_EQ(sent(), (std::vector<std::string>{"MG_BGA", "MG_BGB"}));

    // A listing with nothing but its end mark and the acknowledgement is an empty program, not an
    // error.
    sim.script("UL", movrasim::SimBehaviour::fixedReply("\x1a:", true));
    EXPECT_EQ(movra->programUpload(), "");
}

// A program in Windows-1252 ("Größe"): the controller would give its upper bytes back as message
// text, so the download says so before anything goes out; a program that holds such bytes all the
// same (put there by other means) never uploads as a success without them.
TEST_F(TransferSim, ProgramTextAbove127NeverLosesBytesQuietly) {
    open("full28");
    // The literal is split because "e" is a hex digit: written in one piece, it would be taken as
    // part of the \xDF escape.
    const std::string program = "MG \"Gr\xF6\xDF"
                                "e\"\nEN\n";
    EXPECT_EQ(
        errorOf([&] { movra->programDownload(program); }),
        "7065 INVALID CHARACTER ERROR.  Movra::programDownload() can't download program with characters "
        "above 127 (0xF6 0xDF, first in line 0): the controller gives them back as message text.  Use {^n} "
        "in MG commands\n");
    // Even "ST" is absent, so the characters are checked before the controller is disturbed.
    EXPECT_EQ(sent(), std::vector<std::string>{});

    // The same bytes put into program memory around the check (another terminator than CR).
    movra->command("DL",
                   "\rMG \"Gr\xF6\xDF"
                   "e\"\rEN\r\\",
                   ":", true);
    EXPECT_EQ(
        errorOf([&] { movra->programUpload(); }),
        "7066 INVALID CHARACTER ERROR.  Movra::programUpload() got 2 bytes above 127, which the controller "
        "also uses for message text; they went to Movra::message() and the program is not complete\n");
    // Clearing the top bit turns 0xF6 into 0x76, "v", and 0xDF into 0x5F, "_".
    EXPECT_EQ(movra->message(0), "v_"); // not lost either: message text, 7-bit
}

// The line named is the one an editor's margin shows (numbered from 0), whichever line ends the
// text has.
TEST_F(TransferSim, ProgramTextAbove127NamesTheLineAsTheMarginNumbersIt) {
    open("full28");
    const struct {
        const char* ends;
        std::string program;
        const char* line;
    } cases[] = {
        {"LF", "#A\nMG \"\xE9\"\nEN\n", "line 1)"},
        {"CR", "#A\rMG \"\xE9\"\rEN\r", "line 1)"},
        {"CR LF", "#A\r\nMG \"\xE9\"\r\nEN\r\n", "line 1)"},
        {"mixed, blank lines", "#A\r\n\rWT 1\n\r\nMG \"\x80\"\nEN", "line 4)"},
        {"first line", "\xE9", "line 0)"},
    };
    for (const auto& c : cases) {
        const std::string error = errorOf([&] { movra->programDownload(c.program); });
        EXPECT_NE(error.find(c.line), std::string::npos) << c.ends << ": " << error;
    }
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

// Each array is a column under its name. B is shorter than A, so its column is filled up with
// empty cells: "2," and "3," carry no value for B.
TEST_F(TransferSim, ArrayFilesRoundTrip) {
    open("full36");
    sim.setArray("A", {1, 2, 3});
    sim.setArray("B", {5});
    const std::string expected = "A,B\n1,5\n2,\n3,\n";
    movra->arrayUploadFile(path("named.csv"), "A B");
    EXPECT_EQ(read("named.csv"), expected);
    // Without a list of names, all arrays on the controller are written, here the same two.
    movra->arrayUploadFile(path("all.csv"));
    EXPECT_EQ(read("all.csv"), expected);

    sim.clearLog();
    movra->arrayDownloadFile(path("all.csv"));
    // The empty cells are not sent as zeros: B gets its single value back. Each value is followed
    // by a comma, and a backslash ends the data.
    EXPECT_EQ(sent(), (std::vector<std::string>{"LA", "MG_RC", "QD A[]\r1,2,3,\\", "QD B[]\r5,\\"}));

    EXPECT_EQ(movra->arrayUpload("A"), (std::vector<double>{1, 2, 3}));
    // An empty list has to pass without an exception.
    movra->arrayDownload({}, "B");
    movra->arrayDownload({0.5, 1.0 / 3}, "A");
    // 0.5 is exact in binary, so it can be compared directly. The value of 1/3 is not compared.
    EXPECT_EQ(movra->arrayUpload("A")[0], 0.5);
}

// How the download treats the arrays the controller already has.
TEST_F(TransferSim, ArrayDownloadStates) {
    struct Case {
        const char* label;
        std::vector<double> existing; // empty: A does not exist
        bool recording;
        std::vector<std::string> commands;
        std::string error;
    };
    const std::string qd = "QD A[]\r1,2,3,\\";
    // "LA" tells which arrays exist and "MG_RC" whether recording runs. Three values fit an array
    // of 3 or 10, which is then filled in place. One of 2 is deleted and created anew, and a
    // missing one is just created. Recording blocks only the delete and create, so data for a
    // fitting array still goes.
    const std::vector<Case> cases = {
        {"fits", {9, 9, 9}, false, {"LA", "MG_RC", qd}, ""},
        {"larger keeps its tail", std::vector<double>(10, 9), false, {"LA", "MG_RC", qd}, ""},
        {"too small", {9, 9}, false, {"LA", "MG_RC", "DA A[]", "DM A[3]", qd}, ""},
        {"missing", {}, false, {"LA", "MG_RC", "DM A[3]", qd}, ""},
        {"fits while recording", {9, 9, 9}, true, {"LA", "MG_RC", qd}, ""},
        {"too small while recording",
         {9, 9},
         true,
         {"LA", "MG_RC"},
         "7121 INVALID ARRAY DOWNLOAD ERROR. Movra::arrayDownloadFile() does not modify A while RC is "
         "running."},
    };
    // The quotes around the name are removed, and the blank line is skipped rather than taken as
    // an element, so A needs 3 elements and not 4.
    const std::string file = write("a.csv", "\"A\"\r\n1\r\n2\r\n\r\n3\r\n");
    open("full36");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An "MG_RC" reply scripted by an earlier case would otherwise make the later ones look as
        // if recording were running.
        sim.clearScripts();
        dropArray("A");
        if (!c.existing.empty())
            sim.setArray("A", c.existing);
        if (c.recording)
            sim.script("MG_RC", movrasim::SimBehaviour::fixedReply("1.0000"));
        // Cleared after the setup, so the "DA" from dropArray() is not mistaken for one sent by
        // the download.
        sim.clearLog();
        EXPECT_EQ(errorOf([&] { movra->arrayDownloadFile(file); }), c.error);
        EXPECT_EQ(sent(), c.commands);
        if (c.error.empty()) {
            const auto a = sim.array("A");
            // The range built below reads three elements and would run past the end of a shorter
            // array.
            ASSERT_GE(a.size(), 3u);
            EXPECT_EQ(std::vector<double>(a.begin(), a.begin() + 3), (std::vector<double>{1, 2, 3}));
            // With ten elements the last one must still be the old 9. With exactly three, the last
            // is the new value 3.
            if (a.size() > 3) {
                EXPECT_EQ(a.back(), 9);
            }
        }
    }
}

TEST_F(TransferSim, ArrayFileFaults) {
    open("full36");
    struct Case {
        const char* label;
        std::string content;
        std::string error; // leading code
        std::vector<std::string> commands;
    };
    // Names become part of commands such as "DM A[3]", so a ";" or a line end in one could start a
    // second command. Such a file is refused before even "LA" is sent. Columns without values
    // create nothing, and their names may be empty.
    const std::vector<Case> cases = {
        {"command in a name", "A;XQ\n1\n", "7122", {}},
        {"line end in a name", "\"A\rMO\"\n1\n", "7122", {}},
        {"names only", "A,B\n", "", {"LA", "MG_RC"}},
        {"empty file", "", "", {"LA", "MG_RC"}},
        {"empty column needs no name", "A,,\n1,,\n", "", {"LA", "MG_RC", "DM A[1]", "QD A[]\r1,\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The last case expects "DM A[1]", which is sent only if A does not exist yet.
        dropArray("A");
        sim.clearLog();
        const std::string file = write("f.csv", c.content);
        // The first four characters are the error code. An empty text stays empty, so the same
        // comparison covers success.
        EXPECT_EQ(errorOf([&] { movra->arrayDownloadFile(file); }).substr(0, 4), c.error);
        EXPECT_EQ(sent(), c.commands);
    }
    EXPECT_EQ(errorOf([&] { movra->arrayDownloadFile(path("missing.csv")); }),
              "4112 FILE ERROR.  Movra::arrayDownloadFile() failed to open file " + path("missing.csv") +
                  ": No such file or directory\n");
    // A device picked by mistake is refused before it is read (it would never end).
    EXPECT_EQ(errorOf([&] { movra->arrayDownloadFile("/dev/zero"); }),
              "4112 FILE ERROR.  Movra::arrayDownloadFile() refused file /dev/zero: not a regular file\n");
    // Names given to an upload obey the same rule as those read from a file.
    EXPECT_EQ(errorOf([&] { movra->arrayUploadFile(path("x.csv"), "A;MO"); }).substr(0, 4), "7122");
    EXPECT_EQ(errorOf([&] {
                  movra->arrayUploadFile(dir.path().toStdString() + "/no/such/dir.csv", "B");
              }).substr(0, 4),
              "2010"); // B is gone: the upload fails before the file is touched
    // With B present the values arrive, so now the missing directory is what fails, with 4110
    // instead of 2010.
    sim.setArray("B", {1});
    EXPECT_EQ(errorOf([&] {
                  movra->arrayUploadFile(dir.path().toStdString() + "/no/such/dir.csv", "B");
              }).substr(0, 4),
              "4110");
}

} // namespace
