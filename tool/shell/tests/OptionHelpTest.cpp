#include "tool/shell/OptionHelp.h"
#include "commlib/ConnectionSettings.h"
#include "commlib/Movra.h"
#include "commlib/MovraBus.h"
#include "platform/testing/PrintQString.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(OptionHelpTest, OnlyALoneHelpSwitchShowsTheHelp) {
    const struct {
        QStringList arguments;
        bool help;
    } cases[] = {
        {{"-?"}, true},
        {{"-H"}, true},
        {{"/v"}, true},
        {{"/h"}, true},
        {{"-V"}, true},
        {{"/?"}, true},
        {{"-?", "127.0.0.1"}, false}, // an address after it: the window opens
        {{"-x"}, false},
        {{"--h"}, false},
        {{"h"}, false},
        {{" -h"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OptionHelp::isHelpRequest(OptionHelp::joinArguments(c.arguments)), c.help)
            << c.arguments.join('|').toStdString();
}

TEST(OptionHelpTest, JoiningKeepsEmptyArguments) {
    EXPECT_EQ(OptionHelp::joinArguments({"127.0.0.1", "", "-p1", "23"}), "127.0.0.1  -p1 23");
    // An argument with blanks (quoted in the engineer's shell) stays one word of the address text.
    EXPECT_EQ(OptionHelp::joinArguments({"127.0.0.1", "-d", "/w/Рабочая папка/t.log"}),
              "127.0.0.1 -d \"/w/Рабочая папка/t.log\"");
    EXPECT_EQ(OptionHelp::joinArguments({"/w/my programs/a b.zrc"}), "\"/w/my programs/a b.zrc\"");
    // The whole address as one argument, as the README writes it, is words of the address text.
    EXPECT_EQ(OptionHelp::joinArguments({"127.0.0.1 -p1 5000 -t 3000"}), "127.0.0.1 -p1 5000 -t 3000");
}

TEST(OptionHelpTest, HelpNamesVersionsAndEveryOption) {
    const QString text = OptionHelp::text();
    EXPECT_TRUE(text.startsWith("<p><a href=\""));
    EXPECT_TRUE(text.contains(">1.6.4.578 May 15 2015 09:20:58 MovraTools</a>"));
    EXPECT_TRUE(text.contains(">" + QString::fromStdString(Movra::libraryVersion()) + "</a>"));
    EXPECT_TRUE(text.contains(QString(">") + qVersion() + " Qt</a>"));
    // Rows as a reader sees them on the buses there are now (a new bus only adds its name).
    for (const char* row :
         {"<tr><td>baud rate</td><td>   n</td><td>115200</td><td>", "<font color=blue>RS-232</font>",
          "<font color=magenta>Ethernet</font>", "<font color=green>PCI</font>",
          "<tr><td>no messages MG</td><td>-mg 0</td><td> send CFh</td><td>"})
        EXPECT_TRUE(text.contains(row)) << row;

    // The table: its head, the help's own row, then every option that has a place in the help, in
    // the order of the places, a blank row before each group of ten; each row names the buses whose
    // rows have the traits the option needs, in the buses' order.
    const QString head = "<hr><table><tr><th>Option</th><th>Syntax</th><th>Default</th><th>Bus</th></tr>";
    ASSERT_TRUE(text.contains(head));
    ASSERT_TRUE(text.endsWith("</table>"));
    const QString table = text.mid(text.indexOf(head) + head.size()).chopped(QString("</table>").size());
    QStringList rows;
    static const QRegularExpression rowPattern("<tr>.*?</tr>");
    for (const QRegularExpressionMatch& m : rowPattern.globalMatch(table))
        rows << m.captured();
    EXPECT_EQ(rows.join(QString()), table) << "text between the rows";

    std::vector<const ConnectionOption*> shown;
    for (const ConnectionOption& o : connectionOptions())
        if (o.helpRow > 0)
            shown.push_back(&o);
    std::stable_sort(shown.begin(), shown.end(), [](const ConnectionOption* a, const ConnectionOption* b) {
        return a->helpRow < b->helpRow;
    });
    struct Expected {
        QString start, end;
    };
    const QString blank = "<tr><td></td><td></td><td></td><td></td></tr>";
    std::vector<Expected> expected{{"<tr><td>show this dialog</td><td>-?</td><td></td><td></td></tr>", ""}};
    int group = -1;
    for (const ConnectionOption* o : shown) {
        if (o->helpRow / 10 != group)
            expected.push_back({blank, ""});
        group = o->helpRow / 10;
        QStringList buses;
        for (const MovraBusKind& kind : movraBusKinds())
            if (kind.has(o->appliesTo))
                buses << QString("<font color=%1>%2</font>").arg(kind.colour, kind.name);
        expected.push_back({QString("<tr><td>%1</td><td>%2</td><td>").arg(o->helpName, o->helpSyntax),
                            "</td><td>" + buses.join(' ') + "</td></tr>"});
    }
    ASSERT_EQ(rows.size(), qsizetype(expected.size())) << rows.join(QChar(10)).toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(rows[qsizetype(i)].startsWith(expected[i].start)) << rows[qsizetype(i)].toStdString();
        EXPECT_TRUE(rows[qsizetype(i)].endsWith(expected[i].end)) << rows[qsizetype(i)].toStdString();
    }
}

// The defaults shown are the ones a connection gets when the option is left out.
TEST(OptionHelpTest, DefaultsAreTheLibrarys) {
    const QString text = OptionHelp::text();
    const ConnectionSettings defaults;
    EXPECT_EQ(defaults.longTimeout_ms, 10000);
    for (const QString& row : {"<td>-t n</td><td>-t " + QString::number(defaults.timeout_ms) + "</td>",
                               "<td>-l n</td><td>-l " + QString::number(defaults.longTimeout_ms) + "</td>",
                               "<td>-p1 n</td><td>-p1 " + QString::number(defaults.commandPort) + "</td>"})
        EXPECT_TRUE(text.contains(row)) << row.toStdString();
}

} // namespace
