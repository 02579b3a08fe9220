/*
 * Runs the whole TerminalWidget, with its view, controller, history and message log, mostly
 * against a simulated controller. Keys are typed into the view, and the tests compare what the
 * simulator received with what the terminal shows. The connection is shared through the global
 * currentController, so it is opened before initializeTerminal() and has to outlive the widget
 * that uses it. Messages end up in the log pane or inline in the terminal depending on the
 * splitter, which the tests move by hand. Offline behaviour is tested with the global left null.
 */
#include "tool/shell/terminal/TerminalWidget.h"
#include "platform/SettingsFile.h"
#include "platform/testing/MessageBoxCloser.h"
#include "platform/testing/PrintQString.h"
#include "tool/shell/terminal/CommandHistory.h"
#include "tool/shell/terminal/MessageLogView.h"
#include "tool/shell/terminal/TerminalController.h"
#include "tool/shell/terminal/TerminalView.h"
#include "tool/shell/tests/support/SimController.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace {

// Works for the view and the log alike. The first occurrence counts, so the text searched for must
// not appear earlier in another colour.
QString colourOf(QTextEdit* edit, const QString& text) {
    const int at = static_cast<int>(edit->toPlainText().indexOf(text));
    if (at < 0)
        return "missing";
    QTextCursor c(edit->document());
    // One past the match, since charFormat() reports on the character before the cursor.
    c.setPosition(at + 1);
    const QBrush brush = c.charFormat().foreground();
    return brush.style() == Qt::NoBrush ? QString("default") : brush.color().name();
}

// A shown terminal with its settings from a file of the test's own.
struct Terminal {
    // The order of the members matters: the settings file lies in the directory and the widget
    // reads from the settings. Destruction runs the other way, so the directory is removed last.
    QTemporaryDir dir;
    SettingsFile settings{dir.filePath("terminal.ini")};
    TerminalWidget widget;
    explicit Terminal(int repeatMs = 1000) {
        // The rate must be stored before readSettings(), which hands it to the widget.
        settings.setValue("Terminal/AutoRepeatRateInMs", repeatMs);
        widget.readSettings(&settings);
        widget.resize(600, 400);
        widget.show();
        // Gives both panes room, so that the log counts as shown. QSplitter does not emit
        // splitterMoved for setSizes(), so the handler is called directly to make the widget take
        // note of the new sizes.
        widget.terminalSplitter()->setSizes({400, 200});
        widget.processSplitterMove();
    }
    void type(const QString& text) { QTest::keyClicks(widget.view(), text); }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(widget.view(), Qt::Key(key), modifiers);
    }
    QString shown() const { return widget.view()->toPlainText(); }
};

TEST(TerminalWidgetTest, TypedCommandReachesTheControllerAndItsReplyIsShown) {
    SimController controller;
    controller.sim.script("MG 42", movrasim::SimBehaviour::fixedReply(" 4242.0000"));
    controller.open();
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    // The first word of the address is enough; the options behind it are not compared.
    EXPECT_TRUE(terminal.shown().contains(controller.address().section(' ', 0, 0)));
    EXPECT_TRUE(controller.received("\x12\x16")); // the model query of a chatty connection

    terminal.type("MG 42");
    terminal.key(Qt::Key_Return);
    EXPECT_TRUE(controller.received("MG 42"));
    const QString text = terminal.shown();
    // The reply is looked for from the echoed command onwards, so that text printed at start-up
    // cannot satisfy the check.
    const int echo = static_cast<int>(text.lastIndexOf("MG 42"));
    ASSERT_GE(echo, 0) << text.toStdString();
    EXPECT_EQ(colourOf(terminal.widget.view(), "MG 42"), "#0000ff");
    EXPECT_TRUE(text.mid(echo).contains("4242.0000")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(":")) << text.toStdString();
    EXPECT_EQ(terminal.widget.history()->commands(), QStringList{"MG 42"});

    // The next command is typed behind the controller's own prompt.
    terminal.type("TP");
    // Everything from the command's start to the end of the text must be the typed line, with no
    // second prompt or leftover in between.
    EXPECT_EQ(terminal.shown().mid(terminal.widget.view()->commandStartPosition()), "TP");
}

// Blanks, leading blanks and HTML characters typed on the line go out and show exactly as typed,
// behind the controller's prompt and behind the terminal's own prompt after an inline message.
TEST(TerminalWidgetTest, TypedLineIsSentAndShownExactlyAsTyped) {
    SimController controller;
    controller.open();
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    // Text treated as HTML on its way into the view would fold the double and trailing blanks,
    // swallow "<b>" and turn "&amp;" into "&"; these lines reveal each of those changes.
    const QStringList lines = {"MG  \"A  B\"", " TP", "MG \"<b>&amp;</b>\"  "};
    for (bool afterMessage : {false, true}) {
        for (const QString& line : lines) {
            if (afterMessage) {
                // With no width left the log counts as hidden, so the message of kind 3 goes
                // inline and the line that follows is typed behind the terminal's own prompt.
                terminal.widget.terminalSplitter()->setSizes({600, 0});
                terminal.widget.processSplitterMove();
                terminal.widget.processMVTMessage("limit reached", 3);
            }
            terminal.type(line);
            TerminalView* view = terminal.widget.view();
            EXPECT_EQ(terminal.shown().mid(view->commandStartPosition()), line) << line.toStdString();
            terminal.key(Qt::Key_Return);
            EXPECT_TRUE(controller.received(line.toStdString())) << line.toStdString();
        }
    }
    // Editing in the middle of such a line lands where the caret is shown.
    terminal.type("MG  \"AB\"");
    // The line has 8 characters, so two steps left put the caret at 6, between A and B. A blank
    // typed there gives "A B"; a folded double blank would make shown and real offsets differ.
    terminal.key(Qt::Key_Left);
    terminal.key(Qt::Key_Left);
    terminal.type(" ");
    terminal.key(Qt::Key_Return);
    EXPECT_TRUE(controller.received("MG  \"A B\""));
}

// Whatever was selected, deleted or recalled before, every typed key reaches the line, and the line
// the terminal shows is the one sent.
TEST(TerminalWidgetTest, NoTypedKeyIsLostThroughSelectionDeletionOrHistory) {
    enum Step {
        Type,
        CtrlA,
        Backspace,
        Delete,
        Up,
        Paste,
        SelectInOutput,
        SelectFirstTwo,
        SelectAcrossPrompt,
        Select // anchor and caret, relative to the command's start
    };
    // A selection is limited to its part in the command line. Across the prompt only "MG" of "MG
    // 1" is replaced: pasting "ZZ" gives "ZZ 1" with the caret at 2, and W makes it "ZZW 1". For
    // "2 5" the paste replaces CDE, so the caret belongs at 2 + 3 = 5, or at 7 after the longer
    // paste.
    const struct {
        const char* name;
        std::vector<std::pair<Step, QString>> steps;
        QString line;
    } cases[] = {
        {"select all, Backspace, type", {{Type, "MG 1"}, {CtrlA, ""}, {Backspace, ""}, {Type, "XY"}}, "XY"},
        {"select all, Delete, type", {{Type, "MG 1"}, {CtrlA, ""}, {Delete, ""}, {Type, "XY"}}, "XY"},
        {"select all, type", {{Type, "MG 1"}, {CtrlA, ""}, {Type, "XY"}}, "XY"},
        {"selection in the output, type", {{Type, "MG 1"}, {SelectInOutput, ""}, {Type, "XY"}}, "MG 1XY"},
        {"selection in the output, paste", {{Type, "MG 1"}, {SelectInOutput, ""}, {Paste, "ZZ"}}, "MG 1ZZ"},
        {"selection across the prompt, paste, type",
         {{Type, "MG 1"}, {SelectAcrossPrompt, ""}, {Paste, "ZZ"}, {Type, "W"}},
         "ZZW 1"},
        // The next key goes right behind the pasted text, whichever way the selection was made.
        {"selection left to right, paste, type",
         {{Type, "ABCDEFGH"}, {Select, "2 5"}, {Paste, "QQQ"}, {Type, "W"}},
         "ABQQQWFGH"},
        {"selection right to left, paste, type",
         {{Type, "ABCDEFGH"}, {Select, "5 2"}, {Paste, "QQQ"}, {Type, "W"}},
         "ABQQQWFGH"},
        {"selection left to right, longer paste, type",
         {{Type, "ABCDEFGH"}, {Select, "2 5"}, {Paste, "QQQQQ"}, {Type, "W"}},
         "ABQQQQQWFGH"},
        {"caret inside, paste, type",
         {{Type, "ABCD"}, {Select, "2 2"}, {Paste, "QQ"}, {Type, "W"}},
         "ABQQWCD"},
        {"selection across the prompt, Backspace, type",
         {{Type, "MG 1"}, {SelectAcrossPrompt, ""}, {Backspace, ""}, {Type, "XY"}},
         "XY 1"},
        {"selection, history, type", {{Type, "MG 1"}, {SelectFirstTwo, ""}, {Up, ""}, {Type, "X"}}, "TPX"},
    };
    for (const auto& c : cases) {
        // A new controller and terminal for each row keep history, selection and text from
        // carrying over to the next.
        SimController controller;
        controller.open();
        Terminal terminal;
        terminal.widget.initializeTerminal(true);
        // Sending "TP" first gives the Up step a command to recall and puts some output above the
        // line.
        terminal.type("TP");
        terminal.key(Qt::Key_Return);
        TerminalView* view = terminal.widget.view();
        // Anchor and caret are passed separately so that a selection can run either way; equal
        // values just place the caret.
        const auto select = [&](int anchor, int position) {
            QTextCursor cursor = view->textCursor();
            cursor.setPosition(anchor);
            cursor.setPosition(position, QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
        };
        for (const auto& [step, text] : c.steps) {
            // Read again before each step, as the selection offsets are relative to where the
            // command starts at that moment.
            const int s = view->commandStartPosition();
            switch (step) {
            case Type:
                terminal.type(text);
                break;
            case CtrlA:
                terminal.key(Qt::Key_A, Qt::ControlModifier);
                break;
            case Backspace:
                terminal.key(Qt::Key_Backspace);
                break;
            case Delete:
                terminal.key(Qt::Key_Delete);
                break;
            case Up:
                terminal.key(Qt::Key_Up);
                break;
            case Paste:
                // The clipboard belongs to the whole application, so it is filled right before the
                // key that pastes from it.
                QGuiApplication::clipboard()->setText(text);
                terminal.key(Qt::Key_V, Qt::ControlModifier);
                break;
            case SelectInOutput:
                select(0, 3);
                break;
            case SelectFirstTwo:
                // Made from right to left, so the caret ends at the start of the command. After Up
                // the caret must be behind the recalled "TP" with the selection gone, otherwise X
                // would land elsewhere or replace text.
                select(s + 2, s);
                break;
            case SelectAcrossPrompt:
                // Starts two characters before the command, thus in the prompt and what precedes
                // it, and ends two characters into it.
                select(s - 2, s + 2);
                break;
            case Select:
                // The text holds anchor and caret separated by a blank, such as "5 2".
                select(s + text.section(' ', 0, 0).toInt(), s + text.section(' ', 1, 1).toInt());
                break;
            }
        }
        EXPECT_EQ(terminal.shown().mid(view->commandStartPosition()), c.line) << c.name;
        // The controller keeps its own copy of the line, and that copy must match the text on
        // screen.
        EXPECT_EQ(terminal.widget.controller()->currentCommandText(), c.line) << c.name;
        // Drops the model query and the first "TP", so that the first entry is the line sent by
        // the Return below.
        controller.sim.clearLog();
        terminal.key(Qt::Key_Return);
        // (a line the controller does not know is followed by the library's "TC1")
        const auto sent = controller.sim.commandTexts();
        ASSERT_FALSE(sent.empty()) << c.name;
        EXPECT_EQ(sent.front(), c.line.toStdString()) << c.name;
    }
}

// A command's help page and back: the terminal's text comes back exactly, blanks included, and the
// line being typed goes on where it was.
TEST(TerminalWidgetTest, HelpRoundTripGivesBackTheTextAsItWas) {
    QTemporaryDir reference;
    {
        const QByteArray page = "<html><body><h1>SH</h1><p>Servo Here</p></body></html>";
        // The file starts with a 60-byte field holding the offset of the index, padded with
        // blanks. The page follows at 60 and is 54 bytes long, so the field reads 114. The index
        // row then names the page by its offset, 60, and its length.
        const QByteArray head = QByteArray::number(60 + page.size());
        QFile file(reference.filePath("commall.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head + QByteArray(60 - head.size(), ' ') + page + "SH\tSH\tServo Here\t60\t" +
                   QByteArray::number(page.size()) + "\n");
    }
    // The folder comes from the application's default settings, not from the settings file of the
    // Terminal struct, so it has to be removed again at the end. The inner block destroys the
    // terminal before that happens.
    QSettings().setValue("Terminal/CommandDictionaryDir", reference.path());
    {
        SimController controller;
        controller.sim.script("MG 7", movrasim::SimBehaviour::fixedReply(" 1.0000 2.0000"));
        controller.open();
        Terminal terminal;
        terminal.widget.initializeTerminal(true);
        // The same command with and without leading blanks, so that the round trip has blanks to
        // lose in the echoed lines as well as in the reply.
        for (const char* line : {"  MG 7", "MG 7"}) {
            terminal.type(line);
            terminal.key(Qt::Key_Return);
        }
        terminal.type("SH");
        // Taken with "SH" already typed, so the comparison after Escape covers the command line as
        // well as the output.
        const QString before = terminal.shown();
        ASSERT_TRUE(before.contains("\n 1.0000 2.0000")) << before.toStdString();

        // The second Tab asks for help. "SH" names exactly one command, so its page opens instead
        // of a list.
        terminal.key(Qt::Key_Tab);
        terminal.key(Qt::Key_Tab);
        ASSERT_TRUE(terminal.widget.view()->isHelpMode());
        EXPECT_TRUE(terminal.shown().contains("Servo Here"));
        terminal.key(Qt::Key_Escape);
        ASSERT_FALSE(terminal.widget.view()->isHelpMode());
        EXPECT_EQ(terminal.shown(), before);
        EXPECT_EQ(colourOf(terminal.widget.view(), "  MG 7"), "#0000ff");

        // Shows that the caret is back behind "SH" and that the view accepts input again.
        terminal.type("A");
        EXPECT_EQ(terminal.shown().mid(terminal.widget.view()->commandStartPosition()), "SHA");
    }
    QSettings().remove("Terminal/CommandDictionaryDir");
}

// A connection whose data port no handle of the controller holds gets program messages, interrupts
// and records nowhere: the terminal says so with the connection, once; one that has its handle, or
// asked for none of them, hears nothing of it.
TEST(TerminalWidgetTest, ConnectionWithoutADataHandleSaysWhatWillNotArrive) {
    const QString note = "Program messages (MG), interrupts (EI, UI) and data records (DR) will not arrive";
    SimController controller;
    QUdpSocket elsewhere; // a data port that reaches no controller
    // Port 0 lets the system pick a free port. The socket stays bound for the whole test, so the
    // number stays taken.
    ASSERT_TRUE(elsewhere.bind(QHostAddress::LocalHost, 0));
    const struct {
        QString options;
        Movra::DataRoute route;
        bool said;
    } cases[] = {
        {"", Movra::DataRoute::Handle, false},
        {QString(" -p2 %1").arg(elsewhere.localPort()), Movra::DataRoute::NoHandle, true},
        {" -ei 0 -mg 0 -dr 0", Movra::DataRoute::NotAsked, false},
    };
    for (const auto& c : cases) {
        // Connected by hand instead of through open(), because the data options differ per row. An
        // empty string stands for the simulator's own data port, the one case with a working
        // handle.
        currentController = new Movra(
            toController(QString("127.0.0.1 -p1 %1 -t 10000").arg(controller.ports.command) +
                         (c.options.isEmpty() ? QString(" -p2 %1").arg(controller.ports.data) : c.options)));
        EXPECT_EQ(currentController->dataRoute(), c.route) << c.options.toStdString();
        {
            Terminal terminal;
            terminal.widget.initializeTerminal(true);
            // Counting after clear() means the note must stand exactly once in the text a cleared
            // terminal shows: neither lost with the old text nor printed twice.
            terminal.widget.clear();
            const QString shown = terminal.shown();
            EXPECT_EQ(shown.count(note), c.said ? 1 : 0) << shown.toStdString();
            if (c.said) {
                EXPECT_TRUE(shown.contains("no handle of the controller holds")) << shown.toStdString();
                EXPECT_EQ(colourOf(terminal.widget.view(), note), "#ff0000");
                // The note must not take the place of the prompt; the terminal stays ready for
                // input below it.
                EXPECT_TRUE(shown.endsWith("\n:")) << shown.toStdString();
            }
        }
        // Deleted after the inner block, so the widget is gone before its connection. Setting the
        // pointer to null leaves the global clean for tests that expect no connection.
        delete currentController;
        currentController = nullptr;
    }
}

TEST(TerminalWidgetTest, ControlChordsReachTheControllerAsBytes) {
    SimController controller;
    controller.open();
    const QString model = QString::fromStdString(controller.sim.profile().modelText);
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    // initializeTerminal() has already sent the same two bytes as its model query; without
    // clearing, the exact comparison below would find an extra entry.
    controller.sim.clearLog();
    terminal.key(Qt::Key_R, Qt::ControlModifier);
    // Right after Ctrl+R this chord has to enter a control character, whereas the table test above
    // uses it to paste.
    terminal.key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(terminal.shown().mid(terminal.widget.view()->commandStartPosition()), "^R^V");
    terminal.key(Qt::Key_Return);
    // Four characters are shown, but two bytes go out: each caret pair stands for a single control
    // character.
    EXPECT_EQ(controller.sim.commandTexts(), std::vector<std::string>{"\x12\x16"});
    EXPECT_TRUE(terminal.shown().endsWith(model + "\n:")) << terminal.shown().toStdString();
}

TEST(TerminalWidgetTest, ControllerErrorIsShownInRedWithANewPrompt) {
    SimController controller;
    controller.sim.script("XX", movrasim::SimBehaviour::error(1, "Unrecognized command"));
    controller.open();
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    terminal.type("XX");
    terminal.key(Qt::Key_Return);
    // The number looked for is the library's error code, not the code 1 that the simulator was
    // scripted with.
    EXPECT_EQ(colourOf(terminal.widget.view(), "2010"), "#ff0000") << terminal.shown().toStdString();
    EXPECT_TRUE(terminal.shown().endsWith("\n:"));
}

TEST(TerminalWidgetTest, SilentConnectionIsNotAskedForItsModel) {
    SimController controller;
    currentController = new Movra(toController(controller.address() + " -s -t 10000"));
    // Forgets whatever connecting has sent, so an empty list below speaks for initializeTerminal()
    // alone.
    controller.sim.clearLog();
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    EXPECT_TRUE(controller.sim.commandTexts().empty());
    EXPECT_TRUE(terminal.shown().contains(" -s")) << terminal.shown().toStdString();
    EXPECT_TRUE(terminal.shown().endsWith("\n:"));
}

TEST(TerminalWidgetTest, OfflineTerminalSendsNothing) {
    // Being offline means that the global is null, so this also fails if an earlier test left a
    // connection behind.
    ASSERT_EQ(currentController, nullptr);
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    EXPECT_TRUE(terminal.shown().endsWith("OFFLINE:")) << terminal.shown().toStdString();
    terminal.type("MG 1");
    terminal.key(Qt::Key_Return);
    // A command entered offline is not recorded, and no failed sending is reported either.
    EXPECT_TRUE(terminal.widget.history()->commands().isEmpty());
    EXPECT_FALSE(terminal.shown().contains("Can't send"));
}

TEST(TerminalWidgetTest, DoubleTabListsCommandsFromTheReference) {
    QTemporaryDir reference;
    {
        QFile file(reference.filePath("commall.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The 60-byte field says that the index starts at 60, right behind it, as there are no
        // pages. Of each row the name and description appear in the list.
        file.write("60" + QByteArray(58, ' ') + "AB\tAB\tAbort\t0\t2\nAC\tAC\tAcceleration\t0\t2\n");
    }
    QSettings().setValue("Terminal/CommandDictionaryDir", reference.path());
    {
        Terminal terminal;
        terminal.widget.initializeTerminal(true);
        // "A" is the start of both names in the index, so the double Tab lists them instead of
        // opening a page.
        terminal.type("A");
        terminal.key(Qt::Key_Tab);
        terminal.key(Qt::Key_Tab);
        // The answer starts on a line of its own, below the command line it answers.
        EXPECT_TRUE(
            terminal.shown().contains("A\nCommands starting with \"A\"\n\nAB - Abort\nAC - Acceleration\n"))
            << terminal.shown().toStdString();
    }
    QSettings().remove("Terminal/CommandDictionaryDir");
}

TEST(TerminalWidgetTest, InterruptsReachTheLogWhileShown) {
    SimController controller;
    controller.open();
    Terminal terminal;
    // initializeTerminal() is not called here: a shown widget with an open connection is enough
    // for interrupts to be logged.
    controller.sim.injectInterrupt(0xD8);
    // The interrupt arrives asynchronously, so the test waits for its text instead of checking at
    // once.
    ASSERT_TRUE(waitUntil([&] { return terminal.widget.log()->toPlainText().contains("All axes"); }));
    EXPECT_EQ(colourOf(terminal.widget.log(), "All axes"), QColor("orange").name());
}

// The number given with a message selects its colour: 3 is unsolicited text, 2 an interrupt, 0 a
// status and 1 an error. Another number, such as 7, still reaches the log. No connection is
// needed, since the messages are handed in directly.
TEST(TerminalWidgetTest, MessagesGoToTheLogOrInlineByWhetherTheLogIsShown) {
    Terminal terminal;
    TerminalWidget& w = terminal.widget;
    ASSERT_TRUE(w.log()->isVisible());

    w.processMVTMessage("unsolicited in log\n", 3);
    w.processMVTMessage("interrupt in log\n", 2);
    w.processMVTMessage("other kind\n", 7);
    EXPECT_EQ(colourOf(w.log(), "unsolicited in log"), "#008000");
    EXPECT_EQ(colourOf(w.log(), "interrupt in log"), "#ffa500");
    EXPECT_TRUE(w.log()->toPlainText().contains("other kind"));
    // While the log is shown, messages must not appear in the terminal a second time.
    EXPECT_FALSE(terminal.shown().contains("in log"));

    // Squeezing the log to nothing and running the handler hides it, which redirects the same
    // kinds into the view.
    w.terminalSplitter()->setSizes({600, 0});
    w.processSplitterMove();
    ASSERT_FALSE(w.log()->isVisible());
    w.processMVTMessage("unsolicited inline", 3);
    w.processMVTMessage("interrupt inline\n", 2);
    w.processMVTMessage("status line", 0);
    w.processMVTMessage("error line", 1);
    EXPECT_EQ(colourOf(w.view(), "unsolicited inline"), "#008000");
    EXPECT_EQ(colourOf(w.view(), "interrupt inline"), "#ffa500");
    EXPECT_EQ(colourOf(w.view(), "status line"), "#696969");
    EXPECT_EQ(colourOf(w.view(), "error line"), "#ff0000");

    // An error for a hidden terminal is not lost.
    MessageBoxCloser boxes;
    w.hide();
    w.processMVTMessage("error while hidden", 1);
    EXPECT_EQ(boxes.seen, QStringList{"An error occured while processing your request|error while hidden"});
}

TEST(TerminalWidgetTest, UnsolicitedTextArrivesThroughThePoll) {
    SimController controller;
    controller.open();
    Terminal terminal;
    terminal.widget.initializeTerminal(true);
    // The text is queued in the simulator and reaches the log when the widget next polls, hence
    // the wait.
    controller.sim.injectMessage("limit reached\r\n");
    EXPECT_TRUE(waitUntil([&] { return terminal.widget.log()->toPlainText().contains("limit reached"); }));
}

TEST(TerminalWidgetTest, HidingEndsAnAutoRepeat) {
    SimController controller;
    controller.open();
    // A rate of 10 ms instead of the usual 1000 lets two repeats come quickly; the same number
    // shows up in the status line checked below.
    Terminal terminal(10);
    terminal.widget.initializeTerminal(true);
    terminal.type("MG 5");
    terminal.key(Qt::Key_Return);
    // The line is empty after Return, so the repeat takes the command that was just sent, "MG 5".
    terminal.key(Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(terminal.widget.controller()->isAutoRepeating());
    // Two results prove that the command is really repeated and not just sent once more.
    ASSERT_TRUE(waitUntil([&] { return terminal.shown().count("MG 5: ") >= 2; }))
        << terminal.shown().toStdString();
    EXPECT_EQ(colourOf(terminal.widget.view(), "Auto Repeat 10ms"), "#696969");

    terminal.widget.hide();
    // Polling ends as soon as the widget is hidden, while the notice that the repeat has stopped
    // may follow later and is waited for.
    EXPECT_FALSE(terminal.widget.isPolling());
    ASSERT_TRUE(waitUntil([&] { return terminal.shown().contains("Auto Repeat stopped"); }));
    EXPECT_FALSE(terminal.widget.controller()->isAutoRepeating());
    terminal.widget.show();
    EXPECT_TRUE(terminal.widget.isPolling());
}

TEST(TerminalWidgetTest, SettingsArrangeThePanesAndComeBack) {
    QTemporaryDir dir;
    SettingsFile settings(dir.filePath("t.ini"));
    settings.setValue("Terminal/TerminalFirst", false);
    settings.setValue("Terminal/ShowUnsolicitedTimeStamps", true);
    settings.setValue("Terminal/AutoRepeatRateInMs", 250);
    TerminalWidget widget;
    widget.readSettings(&settings);
    // With the terminal second, the two panes trade containers. The checks on collapsing follow
    // from that: index 1 now holds the terminal, which must stay visible, and index 0 the log,
    // which may be closed.
    EXPECT_EQ(widget.log()->parentWidget()->objectName(), "LayoutWidget");
    EXPECT_EQ(widget.view()->parentWidget()->objectName(), "VerticalLayoutWidget");
    EXPECT_FALSE(widget.terminalSplitter()->isCollapsible(1));
    EXPECT_TRUE(widget.terminalSplitter()->isCollapsible(0));

    // At the side of the window the panes are stacked; at the bottom they stand next to each
    // other.
    widget.processDockLocationChanged(Qt::LeftDockWidgetArea);
    EXPECT_EQ(widget.terminalSplitter()->orientation(), Qt::Vertical);
    widget.processDockLocationChanged(Qt::BottomDockWidgetArea);
    EXPECT_EQ(widget.terminalSplitter()->orientation(), Qt::Horizontal);

    // Time stamps: hour and minute without leading zeros, seconds with two digits, AM or PM.
    widget.log()->appendMessage("stamped\n");
    // For example "9:5:07 AM - stamped" matches, while a seconds field of one digit does not.
    EXPECT_TRUE(QRegularExpression("^\\d{1,2}:\\d{1,2}:\\d\\d (AM|PM) - stamped")
                    .match(widget.log()->toPlainText())
                    .hasMatch())
        << widget.log()->toPlainText().toStdString();

    // Written to a second, empty file, so the values found there must come from the widget and not
    // from the file it was read from.
    SettingsFile out(dir.filePath("out.ini"));
    widget.writeSettings(&out);
    EXPECT_FALSE(out.value("Terminal/TerminalFirst").toBool());
    EXPECT_TRUE(out.value("Terminal/ShowUnsolicitedTimeStamps").toBool());
    EXPECT_EQ(out.value("Terminal/AutoRepeatRateInMs").toInt(), 250);
    EXPECT_FALSE(out.value("Terminal/SplitterState").toByteArray().isEmpty());
    // Saving must not create this key, which lies outside the Terminal group.
    EXPECT_FALSE(out.contains("MovraTools/EnableExtendedKeys"));
}

} // namespace
