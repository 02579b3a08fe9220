/*
 * Checks how the terminal's command help is chosen, read and looked up. rebuildDictionary takes
 * the folder from QSettings, picks a reference file by the controller's model text and reads its
 * index; lookupUnknown then answers by signal, with HTML for an exact key and plain text for a
 * list or a message. The fixture writes small reference files to a temporary folder and points the
 * setting there, and signal spies collect the answers. A last test runs the same lookups on the
 * reference made by the build.
 */
#include "tool/shell/terminal/LookupProvider.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A reference file: its head names where the index begins, the help sections lie before it.
QByteArray referenceFile(const QList<QByteArray>& sections, const QList<QByteArray>& index) {
    // No other digit may stand in the first 50 characters.
    const QByteArray head =
        QByteArray("<html><!-- index at 0000000000 -->").leftJustified(60, ' ') + "<body>\n";
    QByteArray body;
    QList<QByteArray> lines;
    for (int i = 0; i < sections.size(); ++i) {
        // Offsets count bytes from the start of the file, head included. The head is 60 + 7 = 67
        // bytes long, so the first section starts at 67; if that is <h1>AB</h1>Abort, 16 bytes,
        // the second starts at 83.
        const int start = int(head.size() + body.size());
        body += sections.at(i);
        lines << index.at(i) + "\t" + QByteArray::number(start) + "\t" +
                     QByteArray::number(sections.at(i).size());
    }
    QByteArray text = head + body + "</body></html>\n";
    const QByteArray position = QByteArray::number(text.size()).rightJustified(10, '0');
    // Ten digits replace ten zeros, so the text keeps its length and the section offsets already
    // written into the index lines stay right.
    text.replace(head.indexOf("0000000000"), 10, position);
    for (const QByteArray& line : lines)
        text += line + "\n";
    // Has two columns where a proper index line has five; the tests expect such a line to be left
    // out of the commands.
    text += "broken\tline\n";
    return text;
}

class LookupProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        write("commall.html",
              referenceFile({"<h1>AB</h1>Abort", "<h1>AC</h1>Acceleration", "<h1>BG</h1>Begin"},
                            {"AB\tAB\tAbort", "AC\tAC\tAcceleration", "BG\tBG\tBegin"}));
        write("zrc40_0.html", referenceFile({"<h1>KP</h1>Gain"}, {"KP\tKP\tProportional gain"}));
        // The provider member was constructed before SetUp ran, so it has to read this setting in
        // rebuildDictionary, not in its constructor.
        QSettings().setValue("Terminal/CommandDictionaryDir", folder.path());
    }
    void write(const QString& name, const QByteArray& content) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The text of the latest signal, or a null string when none has come.
    QString lastResult(QSignalSpy& spy) { return spy.isEmpty() ? QString() : spy.last().at(0).toString(); }

    QTemporaryDir folder;
    LookupProvider provider;
};

TEST_F(LookupProviderTest, ModelTextChoosesTheLongestMatchingPattern) {
    const QStringList files{"commall.html", "zrc4.html", "zrc40_0.html", "zrc40_0x.html", "zrc_9.html"};
    // Case, blanks and punctuation don't count, _ stands for one character, and the pattern must
    // fit from the start of the model. ZRC 4.0 80 reads as zrc4080 and fits zrc40_0 with _ as 8,
    // which is longer than zrc4. XZRC-4040 starts differently, so it gets the fallback
    // commall.html, as does a model that no pattern fits.
    const struct {
        const char* model;
        const char* file;
    } cases[] = {
        {"ZRC-4040", "zrc40_0.html"},  {"ZRC 4.0 80", "zrc40_0.html"},
        {"ZRC-4123", "zrc4.html"},     {"ZRC-5123", "commall.html"},
        {"XZRC-4040", "commall.html"}, {"fake-name-to-trigger-comall", "commall.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookupProvider::chooseFile(files, c.model).toStdString(), c.file) << c.model;
    // Equally long patterns: the first in name order wins.
    EXPECT_EQ(LookupProvider::chooseFile({"zrc_1.html", "zrca1.html"}, "zrca1"), "zrc_1.html");
}

TEST_F(LookupProviderTest, ExactKeyShowsHelpOtherTextListsMatches) {
    QSignalSpy text(&provider, &LookupProvider::lookupResult);
    QSignalSpy html(&provider, &LookupProvider::lookupResultHtml);
    provider.rebuildDictionary("fake-name-to-trigger-comall");
    EXPECT_EQ(provider.dictionaryFile(), QDir(folder.path()).absoluteFilePath("commall.html"));
    EXPECT_EQ(provider.dictionaryFolder(), QDir(folder.path()).absolutePath());
    EXPECT_EQ(provider.commands(), (QStringList{"AB - Abort", "AC - Acceleration", "BG - Begin"}));

    provider.lookupUnknown("AC");
    ASSERT_EQ(html.size(), 1);
    EXPECT_EQ(html.last().at(0).toString(), "<h1>AC</h1>Acceleration");

    // The typed text works as a case-sensitive pattern for the start of an entry: B. finds BG, ab
    // finds nothing, and the unfinished pattern A[ counts as no match. "AC " with its blank is not
    // the exact key, so it gets a list and not the help page.
    const struct {
        const char* typed;
        const char* result;
    } cases[] = {
        {"A", "Commands starting with \"A\"\n\nAB - Abort\nAC - Acceleration\n"},
        {"AC ", "Commands starting with \"AC \"\n\nAC - Acceleration\n"},
        {"ab", "No matching commands found."},
        {"A[", "No matching commands found."},
        {"B.", "Commands starting with \"B.\"\n\nBG - Begin\n"},
    };
    for (const auto& c : cases) {
        provider.lookupUnknown(c.typed);
        EXPECT_EQ(lastResult(text).toStdString(), c.result) << c.typed;
    }
    // Still the one signal from AC: none of the texts in the table brought up a help page.
    EXPECT_EQ(html.size(), 1);
}

TEST_F(LookupProviderTest, ModelFileIsReadForItsController) {
    QSignalSpy html(&provider, &LookupProvider::lookupResultHtml);
    provider.rebuildDictionary("ZRC-4040");
    // The entries of commall.html are absent, so the model's file takes the place of the fallback
    // and is not merged with it.
    EXPECT_EQ(provider.commands(), QStringList{"KP - Proportional gain"});
    provider.lookupUnknown("KP");
    ASSERT_EQ(html.size(), 1);
    EXPECT_EQ(html.last().at(0).toString(), "<h1>KP</h1>Gain");
}

TEST_F(LookupProviderTest, MissingFolderOrFileLeavesAnEmptyDictionary) {
    QSignalSpy text(&provider, &LookupProvider::lookupResult);
    // The folder doesn't exist and its path takes a detour. It is still written back in its
    // shortest form, and its absence brings no message, just an empty dictionary.
    QSettings().setValue("Terminal/CommandDictionaryDir", folder.filePath("none/../missing"));
    provider.rebuildDictionary("ZRC-4040");
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(provider.commands().isEmpty());
    EXPECT_EQ(QSettings().value("Terminal/CommandDictionaryDir").toString(), folder.filePath("missing"));
    provider.lookupUnknown("A");
    EXPECT_EQ(lastResult(text), "No matching commands found.");

    // A folder with reference files but no fallback: the chosen file cannot be opened.
    QFile::remove(folder.filePath("commall.html"));
    QSettings().setValue("Terminal/CommandDictionaryDir", folder.path());
    // The remaining zrc40_0.html doesn't fit this model, so the choice falls on commall.html,
    // which was just removed. Unlike a missing folder, this is reported.
    provider.rebuildDictionary("ZRC-9000");
    EXPECT_EQ(lastResult(text), "Could not open the command completion dictionary!");
}

TEST_F(LookupProviderTest, DefaultFolderIsWrittenBackAbsolute) {
    QSettings().remove("Terminal/CommandDictionaryDir");
    provider.rebuildDictionary("ZRC-4040");
    const QString written = QSettings().value("Terminal/CommandDictionaryDir").toString();
    // absolutePath() resolves the .. in the path, so the setting must hold the folded form too.
    EXPECT_EQ(written, QDir(QCoreApplication::applicationDirPath() + "/../doc").absolutePath());
}

} // namespace

// The reference the build makes from the simulator's command table: double-Tab on a start lists the
// commands that begin with it, a whole name shows that command's page.
TEST(LookupProviderReference, BuiltReferenceListsAndShowsCommands) {
    // The folder is a macro set when the tests are compiled. A build without the reference skips
    // the test instead of failing it.
    const QDir folder(MOVRATOOLS_REFERENCE_DIR);
    if (!folder.exists("commall.html"))
        GTEST_SKIP() << "no command reference in this build";
    QSettings().setValue("Terminal/CommandDictionaryDir", folder.absolutePath());
    LookupProvider provider;
    QSignalSpy text(&provider, &LookupProvider::lookupResult);
    QSignalSpy html(&provider, &LookupProvider::lookupResultHtml);
    provider.rebuildDictionary("fake-name-to-trigger-comall");
    EXPECT_TRUE(text.isEmpty());

    provider.lookupUnknown("M");
    ASSERT_EQ(text.size(), 1);
    const QString list = text.last().at(0).toString();
    EXPECT_TRUE(list.startsWith("Commands starting with \"M\"\n\n")) << list.toStdString();
    for (const char* entry : {"MC - Motion complete\n", "MG - Message\n", "MO - Motor off\n"})
        EXPECT_TRUE(list.contains(entry)) << entry;
    // TP starts with another letter, so its presence would mean that the list isn't limited to
    // what was typed.
    EXPECT_FALSE(list.contains("TP - ")) << list.toStdString();

    provider.lookupUnknown("MG");
    ASSERT_EQ(html.size(), 1);
    const QString page = html.last().at(0).toString();
    // The page must begin and end exactly with its own div; a wrong offset or length in the index
    // would cut into it or take in part of a neighbour.
    EXPECT_TRUE(page.startsWith("<div class=\"command\" id=\"MG\">")) << page.toStdString();
    EXPECT_TRUE(page.trimmed().endsWith("</div>")) << page.toStdString();
    EXPECT_TRUE(QFile::exists(folder.filePath("style.css")));
    EXPECT_TRUE(QFile::exists(folder.filePath("index.html")));
}
