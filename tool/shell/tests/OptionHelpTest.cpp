#include "tool/shell/OptionHelp.h"
#include "commlib/ConnectionSettings.h"
#include "commlib/Movra.h"

#include <gtest/gtest.h>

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
}

TEST(OptionHelpTest, HelpNamesVersionsAndEveryOption) {
    const QString text = OptionHelp::text();
    EXPECT_TRUE(text.startsWith("<p><a href=\""));
    EXPECT_TRUE(text.contains(">1.6.4.578 May 15 2015 09:20:58 MovraTools</a>"));
    EXPECT_TRUE(text.contains(">" + QString::fromStdString(Movra::libraryVersion()) + "</a>"));
    EXPECT_TRUE(text.contains(QString(">") + qVersion() + " Qt</a>"));
    EXPECT_TRUE(text.contains("<hr><table><tr><th>Option</th><th>Syntax</th><th>Default</th><th>Bus</th></tr>"
                              "<tr><td>show this dialog</td><td>-?</td><td></td><td></td></tr>"
                              "<tr><td></td><td></td><td></td><td></td></tr>"
                              "<tr><td>baud rate</td><td>   n</td><td>115200</td><td><font color=blue>RS-232"
                              "</font></td></tr>"));
    EXPECT_TRUE(text.contains("<tr><td>silent connect</td><td>-s</td><td>chatty connect</td><td><font "
                              "color=magenta>Ethernet</font> <font color=blue>RS-232</font> <font "
                              "color=green>PCI</font></td></tr>"));
    EXPECT_TRUE(
        text.endsWith("<tr><td>no messages MG</td><td>-mg 0</td><td> send CFh</td><td><font "
                      "color=magenta>Ethernet</font> <font color=blue>RS-232</font></td></tr></table>"));
    EXPECT_EQ(text.count("<tr>"), 17);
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
