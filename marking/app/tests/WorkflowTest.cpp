// The Align / Inspect / Engrave workflow: which controls each state allows, the questions before a
// pass, the work-area check and whole engravings against the controller simulator over loopback.
// The simulator's headers first: one of its fields is named like a Qt keyword macro.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "SimulatedLaser.h"
#include "marking/app/TaskTree.h"
#include "marking/app/Workflow.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/Settings.h"
#include "platform/IniStore.h"
#include "platform/testing/EnsureApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

// Takes no arguments so that both fixtures can pass it to AppFirst as a template argument as well
// as call it from SetUp.
void EnsureApp() {
    EnsureQApplication("workflowtest");
}

// Each row fixes a state, useA and a template index together, so an expected flag can depend on
// more than the state. Round is expected on for the useA rows and the close button for indexes 1
// and 2, yet in aimsMarking, with useA true and index 3, both are off and Abort is the one control
// left on.
TEST(WorkflowStates, ControlsFollowTheState) {
    struct Row {
        TAIMState state;
        bool useA;
        int templateIndex;
        TWorkflowControls c;
    };
    // The rows fill TWorkflowControls by position, so the thirteen flags must stay in the order in
    // which that struct declares its members. A member inserted in the middle would shift the
    // flags after it without a compile error.
    constexpr bool T = true, F = false;
    // Add, Templates/Aims, Task, Panels, Diamond, Round, Standby, FocusGoto, General, Close, Abort,
    // VideoActions, ReportNumber
    const Row rows[] = {
        {aimsHoming, false, 0, {T, F, T, T, T, F, F, F, T, F, F, T, T}},
        {aimsToAlign, true, 1, {T, T, T, T, T, T, F, F, T, T, F, T, T}},
        {aimsAligning, false, 2, {T, T, T, T, T, F, T, F, T, T, F, T, T}},
        {aimsInspecting, true, 0, {T, T, T, T, T, T, F, T, T, F, F, T, T}},
        {aimsMarking, true, 3, {F, F, F, F, F, F, F, F, F, F, T, F, F}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.state));
        // Compared field by field rather than as a whole, so that a failure names the control,
        // while the trace above gives the state.
        const TWorkflowControls c = WorkflowControls(r.state, r.useA, r.templateIndex);
        EXPECT_EQ(c.AddButtons, r.c.AddButtons);
        EXPECT_EQ(c.TemplatesAndAims, r.c.TemplatesAndAims);
        EXPECT_EQ(c.TaskButtons, r.c.TaskButtons);
        EXPECT_EQ(c.PropertyPanels, r.c.PropertyPanels);
        EXPECT_EQ(c.Diamond, r.c.Diamond);
        EXPECT_EQ(c.Round, r.c.Round);
        EXPECT_EQ(c.StandbyGoto, r.c.StandbyGoto);
        EXPECT_EQ(c.FocusGoto, r.c.FocusGoto);
        EXPECT_EQ(c.General, r.c.General);
        EXPECT_EQ(c.CloseTemplate, r.c.CloseTemplate);
        EXPECT_EQ(c.Abort, r.c.Abort);
        EXPECT_EQ(c.VideoActions, r.c.VideoActions);
        EXPECT_EQ(c.ReportNumber, r.c.ReportNumber);
    }
}

// A workflow on a tree of spaces, without a controller.
class WorkflowQuestions : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        MarkingAborted = false;
        w.LaserObject = nullptr;
        // The answers are read from the fixture when the question is asked, not when the callback
        // is set, so a test can change okAnswer or choice between two calls.
        w.AskOkCancel = [this](const QString& q) {
            questions << q;
            return okAnswer;
        };
        w.AskContinueRestart = [this](const QString& refused) {
            // Records "Engrave" alone when Continue is possible, and "Engrave: " plus the reason
            // when it is refused, so one string shows both that the question came and what it
            // said.
            questions << "Engrave" + (refused.isEmpty() ? QString() : ": " + refused);
            return choice;
        };
    }
    // The flag is global and would otherwise leak into the next test, which would then be asked
    // about an aborted pass.
    void TearDown() override { MarkingAborted = false; }
    TGlyphSpace* addSpace() {
        auto* n = new TTaskTreeItem(&tree);
        return new TGlyphSpace(n, 0.5);
    }
    // Must stay above the tree. Members are constructed in declaration order and before SetUp
    // runs, so the EnsureApp call in SetUp alone would come too late for a widget that needs the
    // application.
    AppFirst<EnsureApp> app;
    TGlyphTree tree;
    // Holds a pointer to the tree, so it is declared after it and destroyed before it.
    TWorkflow w{&tree};
    QStringList questions;
    bool okAnswer = true;
    TEngraveChoice choice = TEngraveChoice::Cancel;
};

TEST_F(WorkflowQuestions, EmptyTreeHasNothingToMarkWithoutAQuestion) {
    EXPECT_FALSE(w.IsThereAnythingToMark());
    EXPECT_TRUE(questions.isEmpty());
}

// With both objects already engraved the answer decides: Cancel returns false and leaves the
// Processed flags alone, OK clears them all and returns true. The question appears twice in the
// list because the two calls ask once each.
TEST_F(WorkflowQuestions, AllEngravedAsksOnceMoreAndResetsOnOk) {
    TGlyphSpace* a = addSpace();
    TGlyphSpace* b = addSpace();
    a->Processed = b->Processed = true;
    okAnswer = false;
    EXPECT_FALSE(w.IsThereAnythingToMark());
    EXPECT_TRUE(a->Processed);
    okAnswer = true;
    EXPECT_TRUE(w.IsThereAnythingToMark());
    EXPECT_EQ(questions, QStringList({"Engrave all objects once more?", "Engrave all objects once more?"}));
    EXPECT_FALSE(a->Processed);
    EXPECT_FALSE(b->Processed);
}

// One of two objects is engraved when the pass is aborted. Continue keeps its flag, so just the
// second is left to mark; Restart clears it, so both are marked again; Cancel returns false and
// changes nothing.
TEST_F(WorkflowQuestions, AbortedPassOffersContinueRestartCancel) {
    struct {
        TEngraveChoice choice;
        bool result, firstReset;
    } rows[] = {{TEngraveChoice::Continue, true, false},
                {TEngraveChoice::Restart, true, true},
                {TEngraveChoice::Cancel, false, false}};
    TGlyphSpace* a = addSpace();
    addSpace();
    for (const auto& r : rows) {
        // Set again for each row, because the Restart row leaves the flag cleared and the Cancel
        // row after it expects to find it still set.
        a->Processed = true;
        MarkingAborted = true;
        choice = r.choice;
        questions.clear();
        EXPECT_EQ(w.IsThereAnythingToMark(), r.result);
        EXPECT_EQ(questions, QStringList{"Engrave"});
        EXPECT_EQ(a->Processed, !r.firstReset);
    }
    // Not aborted: no question.
    MarkingAborted = false;
    // The Cancel row left the first object engraved and the second not. A half-finished job
    // therefore goes on without a question as long as no abort is pending; the once-more question
    // is for a job that is engraved completely.
    questions.clear();
    EXPECT_TRUE(w.IsThereAnythingToMark());
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(WorkflowQuestions, ReferenceFollowsTheAxesOnlyWhileHomingOrAligning) {
    for (TAIMState s : {aimsHoming, aimsToAlign, aimsAligning, aimsInspecting, aimsMarking}) {
        // -1 marks a reference that was not touched; the axes then report X as 3. The axis
        // position has to follow in all five states, the reference in just two, so that moving the
        // stage while inspecting or marking cannot shift the place the job is aimed at.
        w.MarkingReference_X = -1;
        w.AIMState = s;
        w.AxesMoved(3, 4, 5, 6);
        EXPECT_EQ(w.MarkingReference_X, (s == aimsHoming || s == aimsAligning) ? 3 : -1) << int(s);
        EXPECT_EQ(w.AxisPosition_X, 3);
    }
}

// GlyphAutoInc is set from the start, so the first false comes from the objects not being engraved
// yet. Once every glyph in the tree is marked as processed, the same call returns true.
TEST_F(WorkflowQuestions, IncrementAfterF12OnlyWhenEverythingWasEngraved) {
    new TGlyphString(new TTaskTreeItem(&tree), "A9", "ROMANS", 0, 1, 0, 0);
    addSpace();
    auto* rich = new TGlyphRichString(new TTaskTreeItem(&tree), nullptr, 1, 0, 0);
    w.GlyphAutoInc = rich;
    EXPECT_FALSE(w.IncrementAfterComplete());
    for (QTreeWidgetItem* i : NodesInOrder(&tree))
        if (TGlyph* g = GlyphOfNode(i))
            g->Processed = true;
    EXPECT_TRUE(w.IncrementAfterComplete());
}

// A laser on the controller simulator with a private registry.
class WorkflowOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // Settings are global and several tests change them without putting them back, so each
        // test has to start from the defaults. The contour values that follow are set afterwards
        // on purpose.
        Settings::ResetToDefaults();
        ContourResolution = 6 * M_PI / 180;
        ContourBuffering = 20;
        MarkingAborted = DebugMode = false;
        registry = std::make_unique<IniStore>(dir.filePath("Orvendal.ini"));
        // A plain pointer to a store owned by the fixture. It is set before the laser is started
        // and cleared in TearDown, before the store is destroyed.
        AppRegistry = registry.get();
        laser = startSimulatedLaser(sim, *registry, machine);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a laser
        // that was not found. TearDown still runs.
        ASSERT_TRUE(laser->HardwareFound);
        // These callbacks stand in for the operator: errors, records and states are collected for
        // the checks, each OK question is accepted and the mark button counts as held down.
        w.ShowError = [this](const QString& e) { errors << e; };
        w.AskOkCancel = [](const QString&) { return true; };
        w.MarkButtonDown = [] { return true; };
        w.InsertRecord = [this](const QString& r, const QString&) {
            records << r;
            return QString();
        };
        w.StateChanged = [this](TAIMState s) { states << s; };
        GirdleHeight = 0.4;
        // Reference and current position start equal at X 15, Y 12, Z 5. The checks that the stage
        // came back compare with 15 and 12 times the counts per millimetre.
        w.MarkingReference_X = w.AxisPosition_X = 15;
        w.MarkingReference_Y = w.AxisPosition_Y = 12;
        w.MarkingReference_Z = w.AxisPosition_Z = 5;
    }
    void TearDown() override {
        // The laser goes first, while the simulator still answers, and the global pointer is
        // cleared once its object is gone. Stopping the simulator earlier would leave the laser's
        // destructor talking to a closed connection if it sends anything.
        laser.reset();
        Laser = nullptr;
        sim.stop();
        AppRegistry = nullptr;
        MarkingAborted = false;
    }
    // Copies the simulator's log into a QStringList so that tests can use contains, filter and
    // indexOf on it. It holds what was sent since the last clearLog.
    QStringList commands() const {
        QStringList l;
        for (const std::string& c : sim.commandTexts())
            l << QString::fromStdString(c);
        return l;
    }
    TGlyphString* addText(const QString& text) {
        auto* n = new TTaskTreeItem(&tree);
        return new TGlyphString(n, text, "ROMANS", 0, 1, 0, 0.1);
    }
    void allProcessed(bool expected) {
        // Nodes without a glyph are skipped. EXPECT is used rather than ASSERT, so each wrong node
        // is reported with its text.
        for (QTreeWidgetItem* n : NodesInOrder(&tree)) {
            if (TGlyph* g = GlyphOfNode(n)) {
                EXPECT_EQ(g->Processed, expected) << n->text(0).toStdString();
            }
        }
    }

    AppFirst<EnsureApp> app;
    // Declared before the registry, whose file lies in it: destruction runs in reverse, so the
    // store is gone before the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<IniStore> registry;
    movrasim::MovraSim sim;
    movrasim::SimMachine* machine = nullptr;
    std::unique_ptr<TLaser> laser;
    TGlyphTree tree;
    TWorkflow w{&tree};
    QStringList errors, records;
    QList<TAIMState> states;
};

TEST_F(WorkflowOnSimulator, OutlineAndPhotoAreEngravedAndTheStageReturns) {
    addText("A1");
    QImage img(6, 4, QImage::Format_RGB32);
    img.fill(Qt::black);
    auto* pn = new TTaskTreeItem(&tree);
    // A few dots only: every dot is one move and one timed pulse.
    Settings::TimedPulseWidth = 1;
    auto* photo = new TGlyphPhoto(pn, img, 0.05, 0.0);
    pn->setText(0, "Photo");
    // Starting the laser may already have produced pulses, so the check below compares with this
    // count and not with zero.
    const int64_t pulsesBefore = machine->laserPulseCount();

    ASSERT_TRUE(w.Engrave());
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_FALSE(laser->LIXYFailed) << laser->LIXYError.toStdString();
    allProcessed(true);
    EXPECT_TRUE(photo->Processed);
    EXPECT_GT(machine->laserPulseCount(), pulsesBefore);
    // The whole list is compared, so an extra or repeated state change during the pass fails as
    // well.
    EXPECT_EQ(states, QList<TAIMState>({aimsMarking, aimsInspecting}));
    // Back at the marking reference after the pass, the enable off.
    EXPECT_NEAR(machine->position(movrasim::kAxisX), 15 * laser->XY_CountsPerMM, 1.0);
    EXPECT_NEAR(machine->position(movrasim::kAxisY), 12 * laser->XY_CountsPerMM, 1.0);
    EXPECT_FALSE(laser->EnableIsOn);
    EXPECT_EQ(records, QStringList{"Photo"}); // the text run is not a "Label" node
}

TEST_F(WorkflowOnSimulator, CurvedStoneStartsAndStopsTheCamWithTheFocusTable) {
    Settings::UseZaxis = true;
    addText("1");
    w.Focus.CuvatureLeft_X = -2;
    w.Focus.CuvatureLeft_Z = -0.05;
    w.Focus.CuvatureRight_X = 2;
    w.Focus.CuvatureRight_Z = -0.05;
    ASSERT_TRUE(w.Engrave());
    EXPECT_TRUE(errors.isEmpty());
    allProcessed(true);
    EXPECT_GT(w.Curvature_Interval, 0);
    // 49 intervals join 50 evenly spaced points, both ends included: an interval of 0.1 gives a
    // span of 4.9. The first table entry must be the focus height at the start of that span.
    EXPECT_NEAR(w.Curvature_Span, 49 * w.Curvature_Interval, 1e-12);
    EXPECT_DOUBLE_EQ(laser->Z_ECAMTable[0], w.Focus.GetFocusHeight(w.Curvature_Start));
    EXPECT_TRUE(commands().contains("EB0")) << commands().join(" ").toStdString();
}

// The label's own extent is measured first and then used as the limit, so the test does not depend
// on the size of the characters. The transform is built from the same girdle height and the same
// reference, 15 and 12, that the fixture gave the workflow.
TEST_F(WorkflowOnSimulator, LabelOutsideTheWorkareaIsRefusedBeforeAnyMotion) {
    addText("A1");
    w.Focus.SetFocusCurvature(15, 5);
    TXYTransform t;
    BuildMarkingTransform(t, GirdleHeight, 0, 15, 12);
    TCoord pmin, pmax;
    w.GetMarkingExtends(t, pmin, pmax);
    // Guards the rows below: an extent without width would make a limit 0.001 mm inside the label
    // meaningless.
    ASSERT_LT(pmin.X, pmax.X);

    struct {
        const char* name;
        double xmin;
        bool accepted;
    } rows[] = {{"exactly on the limit", pmin.X, true}, {"0.001 mm inside the label", pmin.X + 0.001, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Settings::X_MinPos = r.xmin;
        errors.clear();
        sim.clearLog();
        // The accepted row leaves the objects processed; without this reset the refused row could
        // not show that nothing was marked.
        w.ResetAllMarking();
        EXPECT_EQ(w.MarkOutLines(), r.accepted);
        if (r.accepted) {
            EXPECT_TRUE(errors.isEmpty());
            allProcessed(true);
        } else {
            EXPECT_EQ(errors, QStringList{"Label extends outside workarea!"});
            allProcessed(false);
            // Other commands are tolerated when MarkOutLines is called directly; what must not
            // appear is one that sets or starts a motion. The Engrave check further down is
            // stricter and wants an empty log.
            for (const QString& c : commands()) {
                EXPECT_FALSE(c.startsWith("PA") || c.startsWith("LI") || c.startsWith("BG"))
                    << c.toStdString();
            }
        }
    }
    // Focus heights out of the Z limits are refused as well.
    Settings::X_MinPos = -1000;
    // The focus height was set to 5 at X 15, so a Z limit of 4.5 lies below it. X_MinPos was
    // opened wide first, so the refusal can come from Z alone.
    Settings::Z_MaxPos = 4.5;
    errors.clear();
    EXPECT_FALSE(w.MarkOutLines());
    EXPECT_EQ(errors, QStringList{"Label extends outside workarea!"});

    // Engrave refuses it before anything reaches the controller: no stop, no laser enable.
    errors.clear();
    sim.clearLog();
    w.ResetAllMarking();
    EXPECT_FALSE(w.Engrave());
    EXPECT_EQ(errors, QStringList{"Label extends outside workarea!"});
    EXPECT_TRUE(commands().isEmpty()) << commands().join(" ").toStdString();
    // The state and record lists are not cleared in this test, so their being empty also shows
    // that the direct MarkOutLines calls changed no state and wrote no record.
    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(records.isEmpty());
    EXPECT_FALSE(laser->EnableIsOn);
}

// What the pass would skip is told before it starts, and nothing moves or fires: a character
// without a face or without an outline, or a job with nothing to mark at all.
TEST_F(WorkflowOnSimulator, WhatCannotBeOutlinedIsReportedBeforeAnyMotion) {
    // The first and last rows share the text and differ in the font, so the refusal is due to the
    // font and not to the characters. The Arial rows need that font on the machine; without it the
    // message would be the one about a missing font.
    const struct {
        QString text, font;
        QString error; // empty: the pass runs
    } cases[] = {
        {"GIA 1", "No Such Face", "The font \"No Such Face\" is not installed: \"G\" cannot be engraved."},
        {"A\u4E00", "Arial",
         "The character \"\u4E00\" has no outline in the font \"Arial\" and cannot be engraved."},
        {"  ", "Arial", "Nothing to engrave: the objects have no outline."},
        {"", "Arial", "Nothing to engrave: the objects have no outline."},
        {"GIA 1", "Arial", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.font.toStdString());
        // The rows share one workflow and one tree, so the objects and the collected lists of the
        // previous row are removed first.
        DeleteGlyphTree(&tree);
        errors.clear();
        records.clear();
        states.clear();
        auto* n = new TTaskTreeItem(&tree);
        new TGlyphWideString(n, c.text, c.font, 0, 1, 0, 0.1);
        sim.clearLog();
        const bool engraved = w.Engrave();
        EXPECT_EQ(engraved, c.error.isEmpty());
        if (c.error.isEmpty()) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
            // More than ten LI segments show that real contours went out, not just that Engrave
            // returned true.
            EXPECT_TRUE(commands().filter(QRegularExpression("^LI ")).size() > 10);
            continue;
        }
        EXPECT_EQ(errors, QStringList{c.error});
        EXPECT_TRUE(commands().isEmpty()) << commands().join("|").toStdString();
        EXPECT_TRUE(records.isEmpty());
        EXPECT_TRUE(states.isEmpty());
    }
}

// A speed the controller would refuse, or a photo of more dots than are dithered, stops the
// pass before its first command, naming the setting.
TEST_F(WorkflowOnSimulator, BadSettingsAreReportedBeforeAnyMotion) {
    // Each row points at the global setting it spoils. The old value is put back at the end of the
    // row, so that the next one is stopped by its own setting alone.
    const struct {
        double* setting;
        double value;
        bool photo;
        const char* names;
    } cases[] = {
        {&Settings::MarkingSpeed, 0, false, "Marking/MarkingSpeed"},
        {&Settings::CornerSpeed, -1, false, "Marking/CornerSpeed"},
        {&Settings::PhotoResolution, 0.005, true, "Marking/PhotoResolution"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        DeleteGlyphTree(&tree);
        errors.clear();
        const double kept = *c.setting;
        *c.setting = c.value;
        if (c.photo) {
            // The resolution row needs a photo in the job, as the speed rows need text: a setting
            // is tested with an object that uses it.
            QImage picture(2, 2, QImage::Format_RGB32);
            picture.fill(Qt::black);
            new TGlyphPhoto(new TTaskTreeItem(&tree), picture, 1, 0);
        } else {
            addText("A");
        }
        sim.clearLog();
        EXPECT_FALSE(w.Engrave());
        ASSERT_EQ(errors.size(), 1);
        // Only the setting's key, such as Marking/CornerSpeed, is looked for, which leaves the
        // wording of the message free to change.
        EXPECT_TRUE(errors[0].contains(c.names)) << errors[0].toStdString();
        EXPECT_TRUE(commands().isEmpty()) << commands().join("|").toStdString();
        *c.setting = kept;
    }
}

// A pass that did not engrave the whole job still switches the enable off and returns, but leaves
// no marking record: the pass that completes the job records it, once.
TEST_F(WorkflowOnSimulator, StoppedPassLeavesNoRecordUntilTheJobIsComplete) {
    movrasim::SimBehaviour unanswered = movrasim::SimBehaviour::noReply();
    // Just one LI goes unanswered; later ones are answered normally, so the rest of the pass meets
    // a working controller.
    unanswered.times = 1;
    // After a segment without an answer, how far the controller got is not known: Continue is
    // refused, and Restart engraves the whole job.
    const struct {
        const char* name;
        // Run after the new tree is built and just before the first Engrave. One row interrupts
        // through the NodeMarked callback, the other through a simulator script.
        std::function<void()> arrange;
        TEngraveChoice next;
    } cases[] = {
        {"Esc during the first character", [this] { w.NodeMarked = [this](QTreeWidgetItem*) { w.Abort(); }; },
         TEngraveChoice::Continue},
        {"one segment without an answer", [&] { sim.script("LI*", unanswered); }, TEngraveChoice::Restart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteGlyphTree(&tree);
        addText("A");
        addText("B");
        records.clear();
        MarkingAborted = false;
        c.arrange();
        // True here means that the pass ran, not that the job is complete: both interrupted passes
        // return it. Completion shows in the Processed flags and in the marking record.
        ASSERT_TRUE(w.Engrave());
        EXPECT_TRUE(records.isEmpty()) << records.join("|").toStdString();
        EXPECT_EQ(w.AIMState, aimsInspecting);
        EXPECT_FALSE(laser->EnableIsOn);

        // Both kinds of interruption are removed, whichever the row used, so that the second pass
        // can finish.
        w.NodeMarked = nullptr;
        sim.clearScripts();
        QString refused;
        w.AskContinueRestart = [&refused, next = c.next](const QString& r) {
            refused = r;
            return next;
        };
        ASSERT_TRUE(w.Engrave());
        // Checked both ways: the reason must be given when Restart is the way on, and must be
        // absent after Esc, where Continue is allowed.
        EXPECT_EQ(refused.startsWith(
                      "Continue is not possible: the motion controller stopped answering during the pass"),
                  c.next == TEngraveChoice::Restart)
            << refused.toStdString();
        allProcessed(true);
        // The list was last cleared before the first pass, so one entry means one record for both
        // passes together.
        EXPECT_EQ(records.size(), 1);
    }
}

TEST_F(WorkflowOnSimulator, AbortLeavesTheInterruptedObjectUnprocessed) {
    addText("A");
    addText("B");
    int marked = 0;
    w.NodeMarked = [&](QTreeWidgetItem*) {
        // Esc arrives while the first character is marked.
        if (++marked == 1)
            w.Abort();
    };
    ASSERT_TRUE(w.Engrave());
    EXPECT_TRUE(MarkingAborted);
    int processed = 0;
    // Counts the finished objects. Zero is right for two characters: the first was interrupted and
    // must be engraved again, the second was not reached.
    for (QTreeWidgetItem* n : NodesInOrder(&tree))
        if (TGlyph* g = GlyphOfNode(n))
            processed += g->Processed;
    EXPECT_EQ(processed, 0);
    // The next Engrave asks; Continue marks everything left.
    w.AskContinueRestart = [](const QString&) { return TEngraveChoice::Continue; };
    w.NodeMarked = nullptr;
    ASSERT_TRUE(w.Engrave());
    allProcessed(true);
}

// Esc while the vector path runs at speed: the stop brakes for a while, and the move back to the
// marking reference waits for it instead of being refused in the middle. A controller that still
// refuses the move has the operator told, and the reference stays the one aimed at.
TEST_F(WorkflowOnSimulator, AfterEscTheStageIsBackAtTheReferenceOrTheOperatorIsTold) {
    machine->setTimeScale(5);
    const struct {
        const char* name;
        bool refused;
    } cases[] = {{"the controller takes the move back", false}, {"the controller refuses it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteGlyphTree(&tree);
        addText("W");
        errors.clear();
        // Each row is a stone of its own, as after Reset.
        MarkingAborted = w.PassCut = false;
        w.OffReference = false;
        // A long braking: from 0.5 mm/s at 0.5 mm/s² the stop takes a simulated second.
        laser->VectorDecel = 0.5;
        sim.clearLog();
        QElapsedTimer atSpeed;
        QTimer esc;
        // The timer can fire only while Qt events are processed, which here happens inside the
        // Engrave call. It acts once: after the abort, or while no vector path is moving, the
        // callback returns at once.
        QObject::connect(&esc, &QTimer::timeout, [&] {
            if (MarkingAborted || !laser->LIXYIsRunning || !machine->vectorMoving())
                return;
            // The clock starts the first time the path is seen moving, and Esc follows at least 40
            // ms later, so that the stop comes at speed and not at the first step.
            if (!atSpeed.isValid())
                atSpeed.start();
            if (atSpeed.elapsed() < 40)
                return;
            w.Abort();
            // The refusal is scripted only at Esc, because the pattern would also catch a matching
            // move start earlier in the pass. BGXY* covers BGXYZ too, the command named in the
            // expected message.
            if (c.refused)
                sim.script("BGXY*",
                           movrasim::SimBehaviour::error(22, "Begin not possible due to limit switch"));
        });
        esc.start(2);
        ASSERT_TRUE(w.Engrave());
        esc.stop();
        // Without this a job too short for the 40 ms wait would pass the remaining checks without
        // ever having been stopped.
        ASSERT_TRUE(MarkingAborted) << "the pass ended before Esc";
        const QStringList sent = commands();
        // Compares the first STS with the last start of an XY or XYZ move, so the move back has to
        // come after the stop.
        EXPECT_LT(sent.indexOf("STS"), sent.lastIndexOf(QRegularExpression("BGXYZ?")))
            << sent.join(" ").toStdString();
        EXPECT_TRUE(records.isEmpty());
        if (!c.refused) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
            EXPECT_FALSE(w.OffReference);
            // TC1 in the log is taken as the sign of a refused command. A move back sent too early
            // and then repeated would end in the right place, and this check would still catch it.
            EXPECT_FALSE(sent.contains("TC1")) << "a move was refused: " << sent.join(" ").toStdString();
            EXPECT_NEAR(machine->position(movrasim::kAxisX), 15 * laser->XY_CountsPerMM, 1.0);
            EXPECT_NEAR(machine->position(movrasim::kAxisY), 12 * laser->XY_CountsPerMM, 1.0);
            continue;
        }
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(
            errors[0].startsWith("The stage did not return to the marking reference (X 15, Y 12, Z 5)"))
            << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(
            "the controller refused \"BGXYZ\" (22 Begin not possible due to limit switch)"))
            << errors[0].toStdString();
        // The stage is known to be away from the reference, and the reference keeps its 15 instead
        // of taking over the place where the stage stopped. That is what lets the retry below find
        // its target.
        EXPECT_TRUE(w.OffReference);
        EXPECT_DOUBLE_EQ(w.MarkingReference_X, 15);
        // Once the controller takes it, the next try brings the stage back.
        sim.clearScripts();
        // The returned text is the error, so an empty one means success. OffReference is cleared
        // only now that the move was accepted.
        EXPECT_TRUE(w.ReturnToReference().isEmpty());
        EXPECT_FALSE(w.OffReference);
        EXPECT_NEAR(machine->position(movrasim::kAxisX), 15 * laser->XY_CountsPerMM, 1.0);
        EXPECT_NEAR(machine->position(movrasim::kAxisY), 12 * laser->XY_CountsPerMM, 1.0);
    }
}

} // namespace
