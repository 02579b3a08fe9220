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

#include "SimulatedLaser.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QMap>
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

enum class Interruption { Esc, WindowClosed, Sigterm, ControllerClosed, ControllerSilent };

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
    }
    return "";
}

bool ControllerGoes(Interruption i) {
    return i == Interruption::ControllerClosed || i == Interruption::ControllerSilent;
}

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
        if (kind == Interruption::Sigterm)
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
            }
        };
        s.F9();
        if (step.atClose) {
            // The pass went through and is recorded; the close after it is interrupted in its
            // shut-down.
            ASSERT_EQ(s.records.size(), 1);
            ASSERT_EQ(s.sent, clean.commands);
            f.CloseWithoutAsking();
            QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 20000);
            // What the interruption left for the event loop (a second close, the signal) runs now.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(s.arm) << "the step was never reached";
        if (step.atClose) {
            ShutDownRow(s, kind, step);
            return;
        }
        if (FormCloses(kind))
            QTRY_VERIFY_WITH_TIMEOUT(!f.isVisible(), 20000);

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
            EXPECT_EQ(s.errors, QStringList{"The motion controller is connected again and the machine was "
                                            "homed. Align the stone, then start again."});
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
            EXPECT_TRUE(rest.isEmpty()) << said;
        } else {
            // Every switch-off of the shut-down reached the controller.
            for (const QString& c : clean.shutDown)
                EXPECT_TRUE(s.sent.mid(step.at).contains(c)) << c.toStdString() << " not in " << said;
        }
    }

    CleanPass clean;
    QStringList contourMoves;
};

TEST_P(PassInterruptions, AtEveryStepTheRecordIsTrueAndTheLaserSafe) {
    const auto [kind, index] = GetParam();
    const Step step = StepClasses(clean.commands, clean.shutDown)[size_t(index)];
    ASSERT_FALSE(step.name.isEmpty()) << "step class " << index << " has no row in the table";
    Row(kind, step);
}

INSTANTIATE_TEST_SUITE_P(
    EachInterruption, PassInterruptions,
    ::testing::Combine(::testing::Values(Interruption::Esc, Interruption::WindowClosed, Interruption::Sigterm,
                                         Interruption::ControllerClosed, Interruption::ControllerSilent),
                       ::testing::Range(0, kStepClasses)),
    [](const ::testing::TestParamInfo<std::tuple<Interruption, int>>& info) {
        QString name = Name(std::get<0>(info.param));
        name.replace(' ', '_');
        return name.toStdString() + "_step" + std::to_string(std::get<1>(info.param));
    });

} // namespace
