// Program text preparation and compression, array value and file formats.
#include "commlib/TextUtil.h"
#include "commlib/Transfer.h"

#include <gtest/gtest.h>

#include "platform/StdRegex.h"
#include <functional>
#include <random>

#include "commlib/tests/support/ErrorOf.h"
#include <string>
#include <vector>

using namespace transfer;

namespace {

// Runs prepareProgram over a table of texts, checking both results of each call: the returned text
// and the flag it writes through its last parameter. Texts with a backslash outside a REM line
// must be refused, which the second loop checks.
TEST(ProgramText, Preparation) {
    struct Case {
        std::string program;
        bool fillWithComment;
        std::string prepared;
        bool disabled;
    };
    // A line goes when it begins with the letters REM, so REMARK=2 goes too. It goes before the
    // backslash check, which is why a backslash inside it is accepted. An empty first line becomes
    // NO whichever filler is asked for, while later empty lines become ' or NO by fillWithComment.
    const std::vector<Case> cases = {
        {"A\nREM x\nB", false, "A\rB", false},
        {"REM first\nA\nREMARK=2", false, "A", false},
        {"REM DISABLE COMPRESSION\nA", false, "A", true},
        {"REM a \\ backslash\nA", false, "A", false},
        {"  #L\nX=1\n   #M", false, "#L\rX=1\r#M", false},
        {"\t#L", false, "  #L", false},
        {"\nA", true, "NO\rA", false},
        {"   \r\nA", true, "NO\rA", false},
        {"A\n\n\nB", true, "A\r'\r'\rB", false},
        {"A\n\n\nB", false, "A\rNO\rNO\rB", false},
        {"A\r\n   \r\nB\r\n", true, "A\r'\rB\r", false},
        {"A\rB", false, "A\rB", false},
        {"", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Starts as the opposite of the expected flag, so a call that left the flag unwritten
        // would fail in both directions.
        bool disabled = !c.disabled;
        EXPECT_EQ(prepareProgram(c.program, c.fillWithComment, disabled), c.prepared);
        EXPECT_EQ(disabled, c.disabled);
    }
    // A backslash is refused inside quotes, inside a ' comment and on its own. If nothing were
    // thrown, errorOf would give the empty text and the comparison would fail.
    for (const std::string bad : {"MG \"\\\"", "A\n' a \\ in a comment", "\\"}) {
        bool disabled;
        EXPECT_EQ(errorOf([&] { prepareProgram(bad, false, disabled); }).substr(0, 33),
                  "7060 INVALID CHARACTER ERROR.  Mo")
            << bad;
    }
}

// The program must end its last line before the closing backslash. A text already ending in \r
// gets the backslash alone, and an empty text still gets both characters.
TEST(ProgramText, DownloadTerminator) {
    EXPECT_EQ(downloadTerminator("A\rB"), "\r\\");
    EXPECT_EQ(downloadTerminator("A\r"), "\\");
    EXPECT_EQ(downloadTerminator(""), "\r\\");
}

// Puts sep between copies of line, with none before the first or after the last: three copies of
// A=1 with ; give A=1;A=1;A=1.
std::string joined(int count, const std::string& line, const std::string& sep) {
    std::string t;
    for (int i = 0; i < count; ++i)
        t += (i ? sep : "") + line;
    return t;
}
// Without finalEnd, 150 lines hold 149 \r characters. With it there are 150, and programFits then
// counts 151 lines.
std::string lines(int count, const std::string& line, bool finalEnd = false) {
    return joined(count, line, "\r") + (finalEnd ? "\r" : "");
}

// Checks for each text whether it fits the limits as it stands and, where it doesn't, what
// compressProgram makes of it or which error it throws.
TEST(ProgramText, FitAndCompression) {
    struct Case {
        const char* label;
        std::string text;
        // The two limits differ in kind: a text may have exactly lineLimit lines, but a line must
        // stay shorter than columnLimit.
        int lineLimit, columnLimit;
        bool fits;
        std::string compressed; // or the leading code of the error
    };
    // These sit on either side of a column limit of 80: 79 columns fit, 80 don't.
    const std::string col79(79, 'X'), col80(80, 'X');
    // Two ten-character lines joined with ; take 21 columns. That is allowed under a limit of 25
    // and refused under 21, where each line then stays alone. A # label begins a new output line
    // even when there is room left on the one before.
    const std::vector<Case> cases = {
        {"labels start lines", "X = 1\rY = 2\r#L\rZ = 3", 3, 40, false, "X=1;Y=2\r#L;Z=3\r"},
        {"exactly at the line limit", lines(150, "A=1"), 150, 80, true, ""},
        // 151 three-character lines pack 20 to a line of 79 characters.
        {"one line over", lines(151, "A=1"), 150, 80, false,
         lines(7, joined(20, "A=1", ";"), true) + joined(11, "A=1", ";") + "\r"},
        {"final line end counts as a line", lines(150, "A=1", true), 150, 80, false, ""},
        {"longest line that fits", col79, 100, 80, true, ""},
        {"line at the column limit", col80, 100, 80, false, "7061"},
        {"joined lines stay under the column limit", "AAAAAAAAAA\rBBBBBBBBBB\rCCCCCCCCCC\rDDDDDDDDDD", 3, 25,
         false, "AAAAAAAAAA;BBBBBBBBBB\rCCCCCCCCCC;DDDDDDDDDD\r"},
        {"a join reaching the column limit starts a new line",
         "' a comment wider than the limit\rAAAAAAAAAA\rBBBBBBBBBB\rCCCCCCCCCC\rDDDDDDDDDD", 5, 21, false,
         "AAAAAAAAAA\rBBBBBBBBBB\rCCCCCCCCCC\rDDDDDDDDDD\r"},
        {"output lines equal to the limit leave no room for the final end",
         "AAAAAAAAAA\rBBBBBBBBBB\rCCCCCCCCCC\rDDDDDDDDDD", 2, 25, false, "7062"},
        {"comments go, quoted text keeps its blanks", "' head\rMG \"a  b\" \r X = 1 ;  ' note\rY = 2;' tail",
         2, 80, false, "MG \"a  b\";X=1;Y=2\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(programFits(c.text, c.lineLimit, c.columnLimit), c.fits);
        // Compression isn't run on a text that fits, nor where the table leaves the expected
        // result empty.
        if (c.fits || c.compressed.empty())
            continue;
        // Four characters beginning with a digit are an error code. The expected texts in the
        // table can't be mistaken for one, as they are longer and end in \r.
        if (c.compressed.size() == 4 && std::isdigit(static_cast<unsigned char>(c.compressed[0]))) {
            EXPECT_EQ(errorOf([&] { compressProgram(c.text, c.lineLimit, c.columnLimit); }).substr(0, 4),
                      c.compressed);
        } else {
            const std::string out = compressProgram(c.text, c.lineLimit, c.columnLimit);
            EXPECT_EQ(out, c.compressed);
            // The output ends in \r, which programFits counts as one more line, so the check
            // allows one line above the limit.
            EXPECT_TRUE(programFits(out, c.lineLimit + 1, c.columnLimit));
        }
    }
    EXPECT_EQ(errorOf([&] { compressProgram(col80, 100, 80); }),
              "7061 INVALID LENGTH ERROR.  Movra::programDownload() can't compress line \"" + col80 +
                  "\" of 80 columns or more\n");
}

// The text preparation and comment removal scan the text once; they must give what the regular
// expressions they replace gave, on any text. The expressions serve as the reference here, on
// texts short enough for their recursion.
std::string preparedByExpressions(const std::string& program, bool fillWithComment) {
    // Takes each later REM line together with the \n before it, so no empty line is left behind.
    // This must come before the line ends are converted, because the pattern finds lines by \n.
    std::string t = std::regex_replace(program, std::regex("\nREM[^\n]*"), "");
    // The first line has no \n before it and is missed by the step above, so here it goes with the
    // \n after it: "REM first\nA" becomes "A".
    t = std::regex_replace(t, std::regex("^REM[^\n]*\n?"), "", std::regex_constants::format_first_only);
    // Returns just the code, which the comparison below sets against the first four characters of
    // the thrown text.
    if (t.find('\\') != std::string::npos)
        return "7060";
    // The pairs must go first. If single \n were converted before them, "\r\n" would become "\r\r"
    // and add an empty line.
    t = std::regex_replace(t, std::regex("\r\n"), "\r");
    t = std::regex_replace(t, std::regex("\n"), "\r");
    // Blanks before a # go while tabs are still tabs, so a label indented by a tab isn't moved to
    // the line start: "\t#L" ends as two blanks and #L.
    t = std::regex_replace(t, std::regex("\r +#"), "\r#");
    t = std::regex_replace(t, std::regex("^ +#"), "#");
    t = std::regex_replace(t, std::regex("\t"), "  ");
    t = std::regex_replace(t, std::regex("^ *\r"), "NO\r");
    // Matches don't overlap, so the second of two neighbouring blank lines keeps its blanks: "A\r
    // \r \rB" becomes "A\r\r \rB". The single scan has to give the same.
    t = std::regex_replace(t, std::regex("\r +\r"), "\r\r");
    std::string filled;
    // Each \r directly followed by another gets a filler line between them. With NO, "A\r\r\rB"
    // becomes "A\rNO\rNO\rB".
    for (size_t i = 0; i < t.size(); ++i) {
        filled += t[i];
        while (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\r') {
            filled += fillWithComment ? "'\r" : "NO\r";
            ++i;
        }
    }
    return filled;
}

// Compression with limits that never bind: every source line joined with ";" into one line.
std::string compressedByExpression(const std::string& text) {
    // A comment is a ' that starts a command, and it runs up to the next ; or \r. The separator
    // before it goes too and the one after it stays, so "A;' c\rB" becomes "A\rB". A ' after other
    // text on the command is kept.
    const std::string stripped = std::regex_replace(text, std::regex("(^|;|\r)\\s*'[^;\r]*"), "");
    std::string out, piece;
    bool any = false;
    // The added \r closes the last piece, which would otherwise never reach out.
    for (char c : stripped + "\r") {
        if (c != '\r') {
            piece += c;
            continue;
        }
        // An empty line is skipped without a separator. A line of blanks isn't empty, so it adds a
        // ; with nothing behind it: "A\r  \rB" gives "A;;B".
        if (!piece.empty()) {
            std::string compact;
            // One quote anywhere in the line keeps all its inner blanks, and only its ends are
            // trimmed. Other lines lose each blank, but not their tabs.
            if (piece.find('"') != std::string::npos)
                compact = movratext::trimmed(piece);
            else
                for (char k : piece)
                    if (k != ' ')
                        compact += k;
            out += (any ? ";" : "") + compact;
            any = true;
        }
        piece.clear();
    }
    return any ? out + "\r" : std::string();
}

TEST(ProgramText, SingleScanGivesWhatTheExpressionsGave) {
    // The alphabets hold the characters that the steps treat specially, so even short random texts
    // often combine them.
    const std::string prepAlphabet = "\n\r \t#REMX'\\;";
    const std::string commentAlphabet = "\r\n\t ;'\"X";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(2718);
    auto text = [&](const std::string& alphabet) {
        // Lengths run from 0 to 23, so the empty text is tried as well.
        std::string t(random() % 24, ' ');
        for (char& c : t)
            c = alphabet[random() % alphabet.size()];
        return t;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string program = text(prepAlphabet);
        const bool fill = i % 2 == 0;
        bool disabled = false;
        // The first call finds out whether the text is refused. Only when it isn't does the
        // comparison call again for the prepared text.
        const std::string got = errorOf([&] { prepareProgram(program, fill, disabled); }).substr(0, 4);
        ASSERT_EQ(got.empty() ? prepareProgram(program, fill, disabled) : got,
                  preparedByExpressions(program, fill))
            << testing::PrintToString(program);

        const std::string source = text(commentAlphabet);
        if (compressedByExpression(source).empty())
            continue; // nothing left to compress
        ASSERT_EQ(compressProgram(source, 1000, 1000), compressedByExpression(source))
            << testing::PrintToString(source);
    }
}

// Lines far longer than any controller takes are prepared without recursing per character, and
// end in the length error rather than a crash.
TEST(ProgramText, VeryLongLinesEndInTheLengthError) {
    const std::string line(200000, 'A');
    // The second text adds a REM line, an indented label and empty lines, and the third a comment
    // as long as the line after it. In each, a line of 200000 characters survives preparation and
    // is too long to send.
    for (const std::string& program : {line, "REM x\n" + line + "\n  #L\n\n", "A;' " + line + "\n" + line}) {
        bool disabled = false;
        const std::string prepared = prepareProgram(program, false, disabled);
        EXPECT_FALSE(programFits(prepared, 100, 80));
        EXPECT_EQ(errorOf([&] { compressProgram(prepared, 100, 80); }).substr(0, 5), "7061 ");
    }
    // Here the long parts are a comment and a run of empty lines. Both vanish, so the rest fits
    // within the limits.
    EXPECT_EQ(compressProgram("A=1;'" + std::string(200000, 'c') + "\r" + std::string(100000, '\r') + "B=2",
                              100, 80),
              "A=1;B=2\r");
}

TEST(ArrayFormat, ValuesAndCells) {
    // Values are written with up to 14 significant digits, so 1e13 still appears in full while
    // 1e14, which needs 15, turns to exponent form.
    const std::vector<std::pair<double, std::string>> formatted = {
        {2, "2"},           {0.5, "0.5"},       {1.0 / 3, "0.33333333333333"}, {-2.5, "-2.5"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1e13, "10000000000000"},      {1e14, "1e+14"},
    };
    for (const auto& [v, text] : formatted)
        EXPECT_EQ(formatValue(v), text);

    // Values are separated by white space, and reading stops at the first piece that isn't a
    // number, keeping what came before. A comma ends the reading too.
    EXPECT_EQ(parseValues("1.0000\r\n2.5000"), (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(parseValues("1.0000,2.5000"), (std::vector<double>{1.0}));
    EXPECT_EQ(parseValues(" -3 +4e2 x 5"), (std::vector<double>{-3, 400}));
    EXPECT_TRUE(parseValues("").empty());
    EXPECT_TRUE(parseValues("?").empty());
    // Not-a-number and infinite pieces end the values as any other non-number does.
    EXPECT_EQ(parseValues("1 nan 2"), (std::vector<double>{1}));
    EXPECT_EQ(parseValues("-inf 2"), (std::vector<double>{}));
    EXPECT_EQ(parseValues("3 1e400"), (std::vector<double>{3}));

    // A cell counts only as a whole: blanks around the number are accepted, but 3x gives 0, not 3.
    EXPECT_EQ(parseCell(" 7 "), 7);
    EXPECT_EQ(parseCell("x"), 0);
    EXPECT_EQ(parseCell("1.5e1"), 15);
    EXPECT_EQ(parseCell("3x"), 0);
    EXPECT_EQ(parseCell("nan"), 0);
    EXPECT_EQ(parseCell(" inf "), 0);

    EXPECT_EQ(arrayDownloadCommand("A", {1, 2.5}), "QD A[]\r1,2.5,");
    EXPECT_EQ(arrayDownloadCommand("A", {}), "QD A[]\r");
}

TEST(ArrayFormat, FileReadAndWrite) {
    // The longest column sets the number of rows, and a shorter one leaves its cells empty.
    EXPECT_EQ(formatArrayFile({"A", "B"}, {{1, 2, 3}, {5}}), "A,B\n1,5\n2,\n3,\n");
    EXPECT_EQ(formatArrayFile({}, {}), "\n");

    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::vector<double>>> columns;
        std::vector<size_t> notNumbers = {}; // of each column; none when empty
    };
    // An empty cell adds no value, while one that isn't a number adds 0 and is counted. In the
    // fifth text column B skips its empty third cell, so 1e400 becomes its third value. Cells
    // beyond the named columns are ignored.
    const std::vector<Case> cases = {
        {"A,B\n1,5\n2,\n3,\n", {{"A", {1, 2, 3}}, {"B", {5}}}},
        {"A,B\r\n1,5\r\n2,\r\n", {{"A", {1, 2}}, {"B", {5}}}},
        {"\"A\",\"B\"\n1,,3\n", {{"A", {1}}, {"B", {}}}},
        {"A\n,\n 7 \nx\n\n4", {{"A", {7, 0, 4}}}, {1}},
        {"A,B\n1,x\n3x, 2\n nan ,\n-inf,1e400\n", {{"A", {1, 0, 0, 0}}, {"B", {0, 2, 0}}}, {3, 2}},
        {"A, B \n1,2", {{"A", {1}}, {" B ", {2}}}},
        {"A", {{"A", {}}}},
        {"", {{"", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto columns = parseArrayFile(c.text);
        ASSERT_EQ(columns.size(), c.columns.size());
        for (size_t k = 0; k < columns.size(); ++k) {
            EXPECT_EQ(columns[k].name, c.columns[k].first);
            EXPECT_EQ(columns[k].values, c.columns[k].second);
            EXPECT_EQ(columns[k].notNumbers, c.notNumbers.empty() ? 0 : c.notNumbers[k]);
        }
    }
}

TEST(ArrayFormat, ListingAndNames) {
    // A size that isn't a number, or no brackets at all, still gives an entry.
    const auto entries = parseArrayListing(" A[3]\r\n B[10]  C[x]\r\nD");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "A");
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_EQ(entries[1].size, 10u);
    EXPECT_EQ(entries[2].name, "C");
    EXPECT_EQ(entries[2].size, 0u);
    EXPECT_EQ(entries[3].name, "D");
    EXPECT_TRUE(parseArrayListing("  ").empty());

    EXPECT_EQ(arrayNamesOfListing(" A[3]\r\n B[1]:"), (std::vector<std::string>{"A", "B"}));

    for (const std::string good : {"A", "ab_1", "Z9"})
        EXPECT_NO_THROW(checkArrayName(good, "arrayDownloadFile"));
    // Besides wrong first characters, these hold ; and \r, which would break up the command line
    // that the name is written into.
    for (const std::string bad : {"", "1A", "_A", "A;XQ", "A\rMO", "A B", "A[]", "A\\"})
        EXPECT_EQ(errorOf([&] { checkArrayName(bad, "arrayDownloadFile"); }).substr(0, 54),
                  "7122 INVALID ARRAY NAME ERROR.  Movra::arrayDownloadFi")
            << bad;
    // The refused name on one line, its control bytes named.
    EXPECT_EQ(
        errorOf([&] { checkArrayName(std::string("A\rM\x00\x06", 5), "arrayUpload"); }),
        "7122 INVALID ARRAY NAME ERROR.  Movra::arrayUpload() refuses array name \"A^MM^@^F\": a name is a "
        "letter followed by letters, digits or underscores\n");
}

} // namespace
