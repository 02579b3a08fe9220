// Every interruption at every step of a pass, as one table generated from the pass's own command
// list: a clean pass of a label on the controller simulator is recorded, its commands are sorted
// into step classes (set-up, enable, the contours, their drain, the enable-off, the return, the
// shut-down of the form's close after the pass), and for each class and each interruption (Esc,
// the window closed, SIGTERM, the controller closing the connection or falling silent) the pass
// runs again with the interruption at the class's first command. Each row checks the record
// (present exactly when every contour was confirmed), the objects' processed marks, the gate and
// the enable off at the end, and the words shown; then the next F9 after it: Continue on the
// reference the pass started from, refused with words once the machine was homed again, and
// Restart after aligning.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/TaskTree.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/MovraZRC.h"
#include "marking/engine/Settings.h"
#include "platform/EndSignals.h"
#include "platform/IniStore.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include "SimulatedLaser.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Sees every line sent to the controller before it goes out (queries included).
std::function<void(const QString&)> g_beforeCommand;

class WatchedMovra : public TMovra {
public:
    QString command(const QString& command, const QString& terminator, const QString& ack,
                    bool trim) override {
        if (g_beforeCommand)
            g_beforeCommand(command);
        return TMovra::command(command, terminator, ack, trim);
    }
};

// Queries read the machine's state; they are no step of the pass.
bool IsQuery(const QString& c) {
    static const QRegularExpression query("^(MG |LM\\?|RP|TP|TC1|PA \\?)");
    return query.match(c).hasMatch();
}

enum class Interruption {
    Esc,
    WindowClosed,
    Sigterm,
    ControllerClosed,
    ControllerSilent,
    // The controller hangs past what Orvendal waits for (as for 10 s), then it comes back and runs
    // what waited: with Orvendal running, with Orvendal closed during the silence, and with the
    // box at the end of the failed pass ended by a signal once it answers again.
    ControllerBack,
    ControllerBackAfterClose,
    SignalAtEndBox,
};

const char* Name(Interruption i) {
    switch (i) {
    case Interruption::Esc:
        return "Esc";
    case Interruption::WindowClosed:
        return "window closed";
    case Interruption::Sigterm:
        return "SIGTERM";
    case Interruption::ControllerClosed:
        return "controller closed";
    case Interruption::ControllerSilent:
        return "controller silent";
    case Interruption::ControllerBack:
        return "controller silent then back";
    case Interruption::ControllerBackAfterClose:
        return "controller silent then back after the close";
    case Interruption::SignalAtEndBox:
        return "SIGTERM at the end of pass box";
    }
    return "";
}

bool ControllerGoes(Interruption i) {
    return i == Interruption::ControllerClosed || i == Interruption::ControllerSilent;
}

bool ControllerComesBack(Interruption i) {
    return i == Interruption::ControllerBack || i == Interruption::ControllerBackAfterClose ||
           i == Interruption::SignalAtEndBox;
}

// What the program says on its error output (qWarning), kept while an instance lives.
class ErrorOutput {
public:
    ErrorOutput() {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type >= QtWarningMsg)
                lines() << text;
        });
    }
    ~ErrorOutput() { qInstallMessageHandler(previous); }
    static QStringList& lines() {
        static QStringList l;
        return l;
    }

private:
    QtMessageHandler previous = nullptr;
};

bool FormCloses(Interruption i) {
    return i == Interruption::WindowClosed || i == Interruption::Sigterm;
}

// One step class of the pass: its first command's place in the pass's command list. The shut-down
// of the form's close after the pass counts on from the pass's last command.
struct Step {
    QString name;
    int at = -1;
    bool atClose = false;
};

// The clean pass as the controller saw it: its commands without the queries, and for every object
// of the job the place of the last contour end (LE) it needs confirmed.
struct CleanPass {
    QStringList commands;
    QStringList shutDown;         // the form's close after the pass
    QMap<QString, int> lastEndOf; // node text -> place of its last "LE"
};

// The reply timeout of the rows whose controller goes silent: every exchange with it costs that
// long, and the pass, its clean-up and the next F9s make dozens of them. Short, but scaled to the
// build: the controller answers everything before the silence in time all the same.
const int kSilentRowsReplyMs = testtime::scaled(100);

// A shown main form with the one laser on the controller simulator (at 20 times real time, no
// homing: the start-up position is the reference), a label of two characters of several contours.
class Stand {
public:
    explicit Stand(Interruption kind = Interruption::Esc, int replyTimeoutMs = commtest::replyTimeoutMs()) {
        qputenv("ORVENDAL_CONFIG_DIR", config.path().toLocal8Bit());
        Settings::ResetToDefaults();
        Settings::ResetAppDefaults();
        MarkingAborted = DebugMode = false;
        NoHoming = true;
        Laser = nullptr;
        ContourResolution = 6 * M_PI / 180;
        ContourBuffering = 20;
        form = std::make_unique<TfrmMain>();
        form->FormCreate();
        form->ShowError = [this](const QString& e) { errors << e; };
        form->AskOkCancel = [this](const QString& q) {
            asked << q;
            return okAnswer;
        };
        form->AskContinueRestart = [this](const QString& refused) {
            asked << "Engrave";
            continueRefused << refused;
            return choice;
        };
        form->FormShow();
        form->SetAIMSState(aimsAligning);
        AppRegistry->writeInteger("AxesHandling", "ResetAndFreeEnable", 0);
        TZRC::MovraFactory = [] { return std::make_unique<WatchedMovra>(); };
        laser = startSimulatedLaser(sim, *AppRegistry, machine, replyTimeoutMs);
        GirdleHeight = 0.4;
        TfrmMain& f = *form;
        f.Workflow->InsertRecord = [this](const QString& r, const QString&) {
            records << r;
            return QString();
        };
        f.Workflow->NodeMarked = [this, formMarked = f.Workflow->NodeMarked](QTreeWidgetItem* n) {
            marked << qMakePair(n->text(0), sent.size());
            formMarked(n);
        };
        g_beforeCommand = [this](const QString& c) {
            if (IsQuery(c))
                return;
            sent << c;
            if (sent.size() - 1 == armedAt && arm) {
                auto act = std::exchange(arm, nullptr);
                act();
            }
        };
        if (kind == Interruption::Sigterm || kind == Interruption::SignalAtEndBox)
            endSignals = InstallEndSignals([&f](int) { f.CloseWithoutAsking(); });
    }
    ~Stand() {
        g_beforeCommand = nullptr;
        if (endSignals)
            RemoveEndSignals();
        form.reset();
        Laser = nullptr;
        laser.reset();
        sim.stop();
        TZRC::MovraFactory = nullptr;
        MarkingAborted = false;
        NoHoming = false;
    }
    ::testing::AssertionResult ShowWithLabel() {
        TfrmMain& f = *form;
        f.show();
        if (!QTest::qWaitForWindowExposed(&f))
            return ::testing::AssertionFailure() << "the form was never shown";
        f.activateWindow();
        if (!QTest::qWaitForWindowActive(&f, testtime::scaled(30000)))
            return ::testing::AssertionFailure() << "the form never became active";
        if (!laser->Initialized)
            return ::testing::AssertionFailure()
                   << "the machine was not set up: " << errors.join("|").toStdString();
        f.BitBtnAddRichEditClick();
        f.RichEditGlyphLabel->setPlainText("O1");
        // The reference where the set-up left the stage (the axes timer takes it while aligning).
        f.TimerLaserTimer();
        return ::testing::AssertionSuccess();
    }
    void F9() { QTest::keyClick(form->windowHandle(), Qt::Key_F9); }
    // The leaves of the job (the characters) and whether each is engraved.
    QMap<QString, bool> Processed() const {
        QMap<QString, bool> p;
        for (QTreeWidgetItem* n : NodesInOrder(form->TreeViewGlyphs))
            if (n->childCount() == 0)
                if (TGlyph* g = GlyphOfNode(n))
                    p[n->text(0)] = g->Processed;
        return p;
    }
    bool GateOrEnableOn() { return (machine->outputBits() & 3u) != 0; }

    QTemporaryDir config;
    movrasim::MovraSim sim;
    movrasim::SimMachine* machine = nullptr;
    std::unique_ptr<TLaser> laser;
    std::unique_ptr<TfrmMain> form;
    QStringList errors, asked, continueRefused, records, sent;
    QList<QPair<QString, qsizetype>> marked;
    bool okAnswer = true;
    TEngraveChoice choice = TEngraveChoice::Cancel;
    bool endSignals = false;
    qsizetype armedAt = -1;
    std::function<void()> arm;
};

// The step classes, each by its first command in the clean pass and its close. Each is a test of
// its own with each interruption (a row of the whole table takes a pass and its close).
constexpr int kStepClasses = 14;
std::array<Step, kStepClasses> StepClasses(const QStringList& c, const QStringList& shutDown) {
    auto after = [&c](const QRegularExpression& re, qsizetype from, qsizetype before = -1) -> int {
        if (from < 0)
            return -1;
        for (qsizetype i = from; i < (before < 0 ? c.size() : before); ++i)
            if (re.match(c[i]).hasMatch())
                return int(i);
        return -1;
    };
    auto re = [](const char* p) { return QRegularExpression(p); };
    const int enable = after(re("^SB2$"), 0);
    const int firstStream = after(re("^CS$"), enable);
    QList<int> ends;
    for (int i = 0; i < c.size(); ++i)
        if (c[i] == "LE")
            ends << i;
    // The first sequence that starts while segments are still queued.
    int runningSegment = -1, startOfMotion = -1;
    for (int s = firstStream; s >= 0 && runningSegment < 0; s = after(re("^CS$"), s + 1)) {
        const int end = after(re("^LE$"), s);
        const int bgs = after(re("^BGS$"), s, end);
        if (bgs >= 0) {
            startOfMotion = bgs;
            runningSegment = after(re("^LI "), bgs, end);
        }
    }
    const int enableOff = int(c.lastIndexOf("CB2"));
    return {{
        {"the stop before the pass", after(re("^ST "), 0)},
        {"the enable switched on", enable},
        {"the move to the label", after(re("^PA "), enable)},
        {"the vector sequence set up", firstStream},
        {"a segment queued before the motion starts", after(re("^LI "), firstStream)},
        {"the motion started", startOfMotion},
        {"a segment queued while the motion runs", runningSegment},
        {"the end of a contour before the last", ends.value(0, -1)},
        {"the move to the next contour", after(re("^PA [^,]*,[^,]*$"), ends.value(0, -1) + 1)},
        {"the end of the last contour (its drain)", ends.isEmpty() ? -1 : ends.last()},
        {"the gate closed after the last contour", after(re("^CB1$"), ends.isEmpty() ? -1 : ends.last())},
        {"the enable switched off", enableOff},
        {"the return to the reference", after(re("^PA "), enableOff)},
        {"the shut-down of the close after the pass", shutDown.isEmpty() ? -1 : int(c.size()), true},
    }};
}

class PassInterruptions : public ::testing::TestWithParam<std::tuple<Interruption, int>> {
protected:
    static void SetUpTestSuite() { EnsureApplicationInOwnFolder(); }
    // The clean pass, once per test.
    void SetUp() override {
        Stand stand(Interruption::Esc);
        ASSERT_TRUE(stand.ShowWithLabel());
        stand.sent.clear();
        stand.F9();
        ASSERT_EQ(stand.records.size(), 1) << stand.errors.join("|").toStdString();
        ASSERT_TRUE(stand.errors.isEmpty()) << stand.errors.join("|").toStdString();
        clean.commands = stand.sent;
        for (const auto& [node, at] : stand.marked) {
            const int end = int(clean.commands.mid(0, at).lastIndexOf("LE"));
            if (end >= 0 && stand.Processed().contains(node))
                clean.lastEndOf[node] = end;
        }
        ASSERT_GE(clean.lastEndOf.size(), 2);
        // The form closed after it, as a signal closes it: the machine is shut down.
        stand.form->CloseWithoutAsking();
        clean.shutDown = stand.sent.mid(clean.commands.size());
        ASSERT_FALSE(stand.form->isVisible());
        ASSERT_TRUE(clean.shutDown.contains("AB")) << clean.shutDown.join(" ").toStdString();
        // The contour moves of the pass: where a Continue on the same reference moves too.
        for (const QString& cmd : clean.commands)
            if (QRegularExpression("^PA [^,]*,[^,]*$").match(cmd).hasMatch())
                contourMoves << cmd;
    }

    // Runs one row: the pass with `kind` at `step`, then what the next F9s do.
    void Row(Interruption kind, const Step& step) {
        const QStringList passAndClose = clean.commands + clean.shutDown;
        SCOPED_TRACE(std::string(Name(kind)) + " at " + step.name.toStdString() + " (" +
                     passAndClose.value(step.at).toStdString() + ")");
        ASSERT_GE(step.at, 0) << "the clean pass has no such step";
        Stand s(kind,
                kind == Interruption::ControllerSilent ? kSilentRowsReplyMs : commtest::replyTimeoutMs());
        ASSERT_TRUE(s.ShowWithLabel());
        TfrmMain& f = *s.form;
        // Confirmed whole: the interruption comes after the last contour's end was seen.
        const bool whole = step.at > clean.commands.lastIndexOf("LE");
        s.sent.clear();
        s.armedAt = step.at;
        s.arm = [&s, &f, kind] {
            switch (kind) {
            case Interruption::Esc:
                QTimer::singleShot(0, &f, [&f] { QTest::keyClick(f.windowHandle(), Qt::Key_Escape); });
                break;
            case Interruption::WindowClosed:
                QTimer::singleShot(0, &f, [&f] { f.close(); });
                break;
            case Interruption::Sigterm:
                ::raise(SIGTERM);
                break;
            case Interruption::ControllerClosed:
                s.sim.script("*", movrasim::SimBehaviour::drop());
                break;
            case Interruption::ControllerSilent:
                s.sim.script("*", movrasim::SimBehaviour::noReply());
                break;
            case Interruption::ControllerBack:
            case Interruption::ControllerBackAfterClose:
            case Interruption::SignalAtEndBox:
                break; // BackRow's
            }
        };
        s.F9();
        if (step.atClose) {
            // The pass went through and is recorded; the close after it is interrupted in its
            // shut-down.
            ASSERT_EQ(s.records.size(), 1);
            ASSERT_EQ(s.sent, clean.commands);
            f.CloseWithoutAsking();
            ASSERT_TRUE(waitUntil([&f] { return !f.isVisible(); }, 20000));
            // What the interruption left for the event loop (a second close, the signal) runs now.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(s.arm) << "the step was never reached";
        if (step.atClose) {
            ShutDownRow(s, kind, step);
            return;
        }
        if (FormCloses(kind)) {
            ASSERT_TRUE(waitUntil([&f] { return !f.isVisible(); }, 20000));
        }

        // The record and the marks.
        EXPECT_EQ(s.records.size(), whole ? 1 : 0);
        const QMap<QString, bool> processed = s.Processed();
        for (auto it = clean.lastEndOf.begin(); it != clean.lastEndOf.end(); ++it) {
            EXPECT_EQ(processed.value(it.key()), step.at > it.value()) << it.key().toStdString();
        }
        // After the interruption nothing of a pass goes out but what stops it.
        const QStringList rest = s.sent.mid(step.at + 1);
        if (!ControllerGoes(kind)) {
            EXPECT_FALSE(s.GateOrEnableOn()) << rest.join(" ").toStdString();
            if (!whole && step.at > clean.commands.indexOf("SB2")) {
                const qsizetype stop = rest.indexOf(QRegularExpression("^(STS|CB1|AB)$"));
                ASSERT_GE(stop, 0) << rest.join(" ").toStdString();
                EXPECT_TRUE(rest.mid(stop + 1).filter(QRegularExpression("^(LI |BGS|SB1|SB2)")).isEmpty())
                    << rest.join(" ").toStdString();
            }
        }
        if (FormCloses(kind)) {
            // The machine was shut down on the way out; no box held the close up.
            EXPECT_TRUE(rest.contains("AB")) << rest.join(" ").toStdString();
            EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("|").toStdString();
            EXPECT_TRUE(s.asked.isEmpty()) << s.asked.join("|").toStdString();
            return;
        }

        // The words.
        if (!ControllerGoes(kind)) {
            EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("|").toStdString();
        } else {
            ASSERT_EQ(s.errors.size(), 1) << s.errors.join("|").toStdString();
            const QString& told = s.errors[0];
            EXPECT_TRUE(
                told.contains(kind == Interruption::ControllerClosed ? "closed the connection" : "answer"))
                << told.toStdString();
            EXPECT_TRUE(told.contains(whole ? "is recorded" : "not recorded")) << told.toStdString();
        }
        EXPECT_EQ(f.AIMState, aimsInspecting);

        s.errors.clear();
        s.sent.clear();
        if (ControllerGoes(kind)) {
            // Still gone: the next F9 starts nothing and says so.
            s.F9();
            ASSERT_EQ(s.errors.size(), 1) << s.errors.join("|").toStdString();
            EXPECT_TRUE(s.errors[0].startsWith("The motion controller does not answer: nothing was started."))
                << s.errors[0].toStdString();
            EXPECT_TRUE(s.sent.filter(QRegularExpression("^(LI |BGS|SB1|SB2)")).isEmpty());
            // Back: connected anew and homed, the stone to be aligned again.
            s.sim.clearScripts();
            s.errors.clear();
            s.F9();
            // Gone from the enable on, it was owed the stop, which went first on the new connection.
            const QString back =
                "The motion controller is connected again and the machine was homed. Align the "
                "stone, then start again.";
            if (step.at >= clean.commands.indexOf("SB2")) {
                EXPECT_EQ(s.errors, QStringList{back + " " + kStoppedAfterLoss});
            } else {
                ASSERT_EQ(s.errors.size(), 1);
                EXPECT_TRUE(s.errors[0].startsWith(back)) << s.errors[0].toStdString();
            }
            EXPECT_FALSE(s.GateOrEnableOn());
            s.errors.clear();
            s.sent.clear();
        }
        if (whole) {
            // Everything is engraved and recorded: the next F9 asks to engrave it all once more.
            s.okAnswer = false;
            s.F9();
            EXPECT_EQ(s.asked, QStringList{"Engrave all objects once more?"});
            EXPECT_TRUE(s.sent.filter(QRegularExpression("^(LI |SB2)")).isEmpty());
            EXPECT_EQ(s.records.size(), 1);
            return;
        }
        // Continue.
        s.choice = TEngraveChoice::Continue;
        s.F9();
        ASSERT_EQ(s.asked, QStringList{"Engrave"});
        if (ControllerGoes(kind)) {
            // Homed since: Continue is refused with words, and nothing is engraved.
            ASSERT_EQ(s.continueRefused.size(), 1);
            EXPECT_TRUE(s.continueRefused[0].startsWith("Continue is not possible: the machine was homed"))
                << s.continueRefused[0].toStdString();
            EXPECT_EQ(s.errors, s.continueRefused);
            EXPECT_TRUE(s.sent.filter(QRegularExpression("^(LI |SB2)")).isEmpty())
                << s.sent.join(" ").toStdString();
            EXPECT_TRUE(s.records.isEmpty());
            // Aligned again (the reference follows the axes), then Restart engraves the whole job.
            s.asked.clear();
            s.errors.clear();
            f.SpeedButtonAIMClick(f.SpeedButtonAlign);
            s.choice = TEngraveChoice::Restart;
            s.F9();
            EXPECT_EQ(s.asked, QStringList{"Engrave"});
        } else {
            // On the reference the pass started from: the rest goes where the clean pass put it.
            EXPECT_EQ(s.continueRefused, QStringList{QString()});
            for (const QString& cmd : s.sent) {
                if (QRegularExpression("^PA [^,]*,[^,]*$").match(cmd).hasMatch()) {
                    EXPECT_TRUE(contourMoves.contains(cmd))
                        << cmd.toStdString() << " not in " << contourMoves.join(" ").toStdString();
                }
            }
        }
        EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("|").toStdString();
        EXPECT_EQ(s.records.size(), 1);
        for (bool p : s.Processed()) {
            EXPECT_TRUE(p);
        }
        EXPECT_FALSE(s.GateOrEnableOn());
    }

    // The close's shut-down interrupted: the record and the marks stay, the gate and the enable are
    // off, no box holds the close up, and a controller gone in it is not waited for through every
    // further command.
    void ShutDownRow(Stand& s, Interruption kind, const Step& step) {
        const QStringList rest = s.sent.mid(step.at + 1);
        const std::string said = s.sent.mid(step.at).join(" ").toStdString();
        EXPECT_EQ(s.records.size(), 1);
        for (bool p : s.Processed()) {
            EXPECT_TRUE(p);
        }
        EXPECT_FALSE(s.GateOrEnableOn()) << said;
        EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("|").toStdString();
        EXPECT_TRUE(s.asked.isEmpty()) << s.asked.join("|").toStdString();
        if (ControllerGoes(kind)) {
            // A silent one is sent the stop once more, without waiting for an answer.
            EXPECT_EQ(rest, kind == Interruption::ControllerSilent ? QStringList{s.laser->StopLine()}
                                                                   : QStringList{})
                << said;
        } else {
            // Every switch-off of the shut-down reached the controller.
            for (const QString& c : clean.shutDown)
                EXPECT_TRUE(s.sent.mid(step.at).contains(c)) << c.toStdString() << " not in " << said;
        }
    }

    // The controller hangs at the step past what Orvendal waits for, then answers again and runs
    // what waited in its input. The first thing it runs of Orvendal's after it resumes is the stop
    // (abort, gate closed, enable off), whether Orvendal still runs or was closed during the
    // silence: the gate and the enable are off within a bound after it resumes. The operator is
    // told of the loss in the words of the line, and of the stop; Continue is refused.
    void BackRow(Interruption kind, const Step& step) {
        SCOPED_TRACE(std::string(Name(kind)) + " at " + step.name.toStdString() + " (" +
                     clean.commands.value(step.at).toStdString() + ")");
        ASSERT_GE(step.at, 0) << "the clean pass has no such step";
        const ErrorOutput errorOutput;
        Stand s(kind, kSilentRowsReplyMs);
        ASSERT_TRUE(s.ShowWithLabel());
        TfrmMain& f = *s.form;
        const bool whole = step.at > clean.commands.lastIndexOf("LE");
        uint64_t logAt = 0;
        s.sent.clear();
        s.armedAt = step.at;
        s.arm = [&s, &logAt] {
            s.sim.commandLogSince(logAt);
            s.sim.stall(true);
        };
        // The end-of-pass box as the operator has it; the signal comes once the controller answers.
        QTimer atBox;
        bool signalled = false;
        if (kind == Interruption::SignalAtEndBox) {
            f.ShowError = [&s, &f](const QString& e) {
                s.errors << e;
                QMessageBox::critical(&f, "Orvendal", e);
            };
            QObject::connect(&atBox, &QTimer::timeout, [&s, &signalled, released = false]() mutable {
                if (signalled || !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    return;
                if (!released)
                    s.sim.stall(false);
                released = true;
                // Once it answers again (the question is the first exchange after the silence).
                if (!s.laser->Answers())
                    return;
                signalled = true;
                ::raise(SIGTERM);
            });
            atBox.start(10);
        }
        s.F9();
        atBox.stop();
        ASSERT_FALSE(s.arm) << "the step was never reached";
        // What stops the machine, in the controller's order: after its first abort, nothing of a
        // pass. Read once the controller has resumed.
        QStringList ran; // the log is read once: each call adds what came since the last
        auto stoppedFirst = [&s, &logAt, &ran] {
            for (const movrasim::LoggedCommand& c : s.sim.commandLogSince(logAt))
                ran << QString::fromStdString(c.text).trimmed();
            const qsizetype abort = ran.indexOf("AB");
            return abort >= 0 && ran.mid(abort).filter(QRegularExpression("^(LI |BGS|SB1$|SB2$)")).isEmpty()
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << ran.join(" ").toStdString();
        };

        if (kind == Interruption::SignalAtEndBox) {
            // The signal closed the box (nobody answered it) and the form, with the machine shut
            // down while the controller answers.
            ASSERT_TRUE(signalled) << s.errors.join("|").toStdString();
            ASSERT_TRUE(waitUntil([&f] { return !f.isVisible(); }, 20000));
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_EQ(s.errors.size(), 1) << s.errors.join("|").toStdString();
            EXPECT_FALSE(s.GateOrEnableOn());
            EXPECT_TRUE(stoppedFirst());
            EXPECT_TRUE(s.sent.mid(step.at + 1).contains("MO")) << s.sent.join(" ").toStdString();
            return;
        }

        // Told at the end of the pass, in the words of the line.
        ASSERT_EQ(s.errors.size(), 1) << s.errors.join("|").toStdString();
        EXPECT_TRUE(s.errors[0].contains("the motion controller stopped answering", Qt::CaseInsensitive))
            << s.errors[0].toStdString();
        EXPECT_TRUE(s.errors[0].contains(whole ? "is recorded" : "not recorded"))
            << s.errors[0].toStdString();
        EXPECT_EQ(s.records.size(), whole ? 1 : 0);
        f.ShowControllerState();
        const QString when = step.at > clean.commands.lastIndexOf("CB2")
                                 ? "during the return to the marking reference"
                             : whole ? "while the laser enable was switched off"
                                     : "during the pass";
        EXPECT_TRUE(
            f.LabelControllerLost->text().startsWith("The motion controller stopped answering " + when))
            << f.LabelControllerLost->text().toStdString();
        if (!whole) {
            EXPECT_TRUE(f.Workflow->ContinueProblem().startsWith(
                "Continue is not possible: the motion controller stopped answering during the pass"))
                << f.Workflow->ContinueProblem().toStdString();
        }
        s.errors.clear();

        if (kind == Interruption::ControllerBackAfterClose) {
            // Closed during the silence: the stop is tried once more within a bound, and what did
            // not reach the controller is said on the error output.
            QElapsedTimer closing;
            closing.start();
            f.CloseWithoutAsking();
            ASSERT_TRUE(waitUntil([&f] { return !f.isVisible(); }, 20000));
            EXPECT_LT(closing.elapsed(), testtime::scaled(5000));
            const QStringList said = ErrorOutput::lines().filter("could not shut the machine down");
            ASSERT_EQ(said.size(), 1) << ErrorOutput::lines().join("|").toStdString();
            EXPECT_TRUE(said[0].contains("the motion controller stopped answering")) << said[0].toStdString();
            EXPECT_TRUE(said[0].contains("abort (AB), gate closed, laser enable off"))
                << said[0].toStdString();
            EXPECT_TRUE(said[0].contains("was sent without an answer")) << said[0].toStdString();
            EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("|").toStdString();
            // The program is gone (its connection closes); then the controller resumes.
            Laser = nullptr;
            s.laser.reset();
            s.sim.stall(false);
            // The step's own command may switch the outputs off before the stop is read: wait
            // for the stop itself.
            EXPECT_TRUE(waitUntil([&stoppedFirst] { return bool(stoppedFirst()); }, 10000));
            EXPECT_TRUE(stoppedFirst());
            EXPECT_FALSE(s.GateOrEnableOn());
            return;
        }

        BackWhileRunning(s, whole, stoppedFirst);
    }

    // The controller back while Orvendal runs: the axes timer's next question finds it, and the
    // stop goes first; then Continue is refused and Restart after aligning engraves the job.
    void BackWhileRunning(Stand& s, bool whole,
                          const std::function<::testing::AssertionResult()>& stoppedFirst) {
        TfrmMain& f = *s.form;
        s.sim.stall(false);
        ASSERT_TRUE(waitUntil([&s] { return s.errors.contains(kStoppedAfterLoss); }, 10000))
            << s.errors.join("|").toStdString();
        EXPECT_FALSE(s.GateOrEnableOn());
        EXPECT_TRUE(stoppedFirst());
        EXPECT_EQ(s.errors, QStringList{kStoppedAfterLoss});
        s.errors.clear();
        s.sent.clear();
        if (whole) {
            s.okAnswer = false;
            s.F9();
            EXPECT_EQ(s.asked, QStringList{"Engrave all objects once more?"});
            EXPECT_TRUE(s.sent.filter(QRegularExpression("^(LI |SB2)")).isEmpty());
            return;
        }
        // How far the controller got is not known: Continue is refused with words, nothing is
        // engraved; Restart after aligning engraves the whole job.
        s.choice = TEngraveChoice::Continue;
        s.F9();
        ASSERT_EQ(s.asked, QStringList{"Engrave"});
        ASSERT_EQ(s.continueRefused.size(), 1);
        EXPECT_TRUE(s.continueRefused[0].startsWith(
            "Continue is not possible: the motion controller stopped answering during the pass"))
            << s.continueRefused[0].toStdString();
        EXPECT_TRUE(s.sent.filter(QRegularExpression("^(LI |SB2)")).isEmpty())
            << s.sent.join(" ").toStdString();
        s.asked.clear();
        s.errors.clear();
        f.SpeedButtonAIMClick(f.SpeedButtonAlign);
        s.choice = TEngraveChoice::Restart;
        s.F9();
        EXPECT_EQ(s.asked, QStringList{"Engrave"});
        EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("|").toStdString();
        EXPECT_EQ(s.records.size(), 1);
        for (bool p : s.Processed()) {
            EXPECT_TRUE(p);
        }
        EXPECT_FALSE(s.GateOrEnableOn());
    }

    CleanPass clean;
    QStringList contourMoves;
};

TEST_P(PassInterruptions, AtEveryStepTheRecordIsTrueAndTheLaserSafe) {
    const auto [kind, index] = GetParam();
    const Step step = StepClasses(clean.commands, clean.shutDown)[size_t(index)];
    ASSERT_FALSE(step.name.isEmpty()) << "step class " << index << " has no row in the table";
    if (ControllerComesBack(kind))
        BackRow(kind, step);
    else
        Row(kind, step);
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<Interruption, int>>& info) {
    QString name = Name(std::get<0>(info.param));
    name.replace(' ', '_');
    return name.toStdString() + "_step" + std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    EachInterruption, PassInterruptions,
    ::testing::Combine(::testing::Values(Interruption::Esc, Interruption::WindowClosed, Interruption::Sigterm,
                                         Interruption::ControllerClosed, Interruption::ControllerSilent),
                       ::testing::Range(0, kStepClasses)),
    RowName);

// The controller back after a silence: a segment queued before and while the motion runs, the
// drain of the last contour, the enable-off and the return; closed during the silence mid-pass and
// in the enable-off; the signal at the box of a pass cut mid-way.
INSTANTIATE_TEST_SUITE_P(ControllerBack, PassInterruptions,
                         ::testing::Values(std::tuple{Interruption::ControllerBack, 4},
                                           std::tuple{Interruption::ControllerBack, 6},
                                           std::tuple{Interruption::ControllerBack, 9},
                                           std::tuple{Interruption::ControllerBack, 11},
                                           std::tuple{Interruption::ControllerBack, 12},
                                           std::tuple{Interruption::ControllerBackAfterClose, 6},
                                           std::tuple{Interruption::ControllerBackAfterClose, 11},
                                           std::tuple{Interruption::SignalAtEndBox, 6}),
                         RowName);

} // namespace
