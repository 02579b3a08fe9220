// The main form's workflow controls without a controller: the state table on the widgets, Reset
// and Go to start in holder mode, the function keys, and templates saved and loaded.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "marking/app/F_Main.h"
#include "marking/app/F_Message.h"
#include "marking/app/F_Settings.h"
#include "marking/app/Orvendal.h"
#include "marking/app/TaskTree.h"
#include "marking/app/TemplateList.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/Settings.h"
#include "platform/EndSignals.h"
#include "platform/IniStore.h"

#include "MainFormFixture.h"
#include "SimulatedLaser.h"
#include "platform/testing/MessageBoxCloser.h"
#include "platform/testing/WaitUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <csignal>
#include <functional>
#include <map>
#include <utility>

namespace {

class WorkflowForm : public MainFormFixture {
protected:
    QStringList topTexts() const {
        QStringList l;
        for (int i = 0; i < form->TreeViewGlyphs->topLevelItemCount(); ++i)
            l << form->TreeViewGlyphs->topLevelItem(i)->text(0);
        return l;
    }
    // The form shown and active, its Reset (F10) the plain one that leaves the holder alone.
    ::testing::AssertionResult ShowActiveForm() {
        AppRegistry->writeInteger("AxesHandling", "ResetAndFreeEnable", 0);
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get()))
            return ::testing::AssertionFailure() << "the form was never shown";
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form.get()))
            return ::testing::AssertionFailure() << "the form never became active";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(WorkflowForm, StateTableReachesTheWidgets) {
    TfrmMain& f = *form;
    f.SetAIMSState(aimsMarking);
    EXPECT_TRUE(f.BitBtnAbort->isEnabled());
    EXPECT_FALSE(f.SpeedButtonAlign->isEnabled());
    EXPECT_FALSE(f.BitBtnAddSpace->isEnabled());
    EXPECT_FALSE(f.EditGirdle->isEnabled());
    f.SetAIMSState(aimsInspecting);
    EXPECT_FALSE(f.BitBtnAbort->isEnabled());
    EXPECT_TRUE(f.BitBtnFocusLeft->isEnabled());
    EXPECT_FALSE(f.BitBtnGoto1->isEnabled());
    f.SetAIMSState(aimsHoming);
    EXPECT_FALSE(f.SpeedButtonMark->isEnabled());
    EXPECT_TRUE(f.BitBtnAddSpace->isEnabled());
}

TEST_F(WorkflowForm, ResetFreesTheHolderUntilGoToStart) {
    TfrmMain& f = *form;
    f.BitBtnAddSpaceClick();
    f.reportNumber->setText("R-1001");
    f.FormKeyDown(Qt::Key_F10, Qt::NoModifier, false);
    // The stone is freed, and its report number with it.
    EXPECT_TRUE(f.reportNumber->text().isEmpty());
    f.reportNumber->setText("R-1002"); // entered for the next stone
    EXPECT_FALSE(f.BitBtnReset->isVisibleTo(&f));
    EXPECT_TRUE(f.BitBtn3->isVisibleTo(&f));
    EXPECT_FALSE(f.SpeedButtonMark->isEnabled());
    // The guard refuses Align, Inspect and Engrave while the holder is free.
    f.SpeedButtonAIMClick(f.SpeedButtonInspect);
    EXPECT_EQ(f.AIMState, aimsAligning);
    f.FormKeyDown(Qt::Key_F9, Qt::NoModifier, false);
    EXPECT_EQ(f.AIMState, aimsAligning);

    f.FormKeyDown(Qt::Key_F11, Qt::NoModifier, false);
    EXPECT_EQ(f.reportNumber->text(), "R-1002");
    EXPECT_TRUE(f.BitBtnReset->isVisibleTo(&f));
    EXPECT_FALSE(f.BitBtn3->isVisibleTo(&f));
    EXPECT_TRUE(f.SpeedButtonMark->isEnabled());
    f.SpeedButtonAIMClick(f.SpeedButtonInspect);
    EXPECT_EQ(f.AIMState, aimsInspecting);
}

TEST_F(WorkflowForm, PlainResetModeAndF11DoesNothing) {
    AppRegistry->writeInteger("AxesHandling", "ResetAndFreeEnable", 0);
    TfrmMain& f = *form;
    f.FormKeyDown(Qt::Key_F10, Qt::NoModifier, false);
    EXPECT_TRUE(f.BitBtnReset->isVisibleTo(&f));
    EXPECT_FALSE(f.BitBtn3->isVisibleTo(&f));
    EXPECT_TRUE(f.SpeedButtonMark->isEnabled());
    f.FormKeyDown(Qt::Key_F11, Qt::NoModifier, false);
    EXPECT_TRUE(f.BitBtnReset->isVisibleTo(&f));
}

TEST_F(WorkflowForm, EngraveOnEmptyTreePressesAlignOrInspect) {
    TfrmMain& f = *form;
    // Nothing to mark runs no Align (which would stop and move the axes to the reference).
    QList<TAIMState> states;
    const auto formStateChanged = f.Workflow->StateChanged;
    f.Workflow->StateChanged = [&](TAIMState s) {
        states << s;
        formStateChanged(s);
    };
    f.SpeedButtonAIMClick(f.SpeedButtonMark);
    EXPECT_FALSE(states.contains(aimsToAlign));
    EXPECT_EQ(f.AIMState, aimsAligning);
    EXPECT_TRUE(f.SpeedButtonAlign->isChecked());
    f.SpeedButtonAIMClick(f.SpeedButtonInspect);
    f.SpeedButtonAIMClick(f.SpeedButtonMark);
    EXPECT_EQ(f.AIMState, aimsInspecting);
    EXPECT_TRUE(f.SpeedButtonInspect->isChecked());
    EXPECT_TRUE(errors.isEmpty());
}

// A key reaches the form once per press, whichever control has the focus and whether or not that
// control uses the key (an unused key is passed on to every parent of the focus control).
TEST_F(WorkflowForm, OneKeyPressActsOnceWhicheverControlHasTheFocus) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1");
    f.CheckBox_AutoInc->click(); // the label counts up on Reset (F10)
    QTreeWidgetItem* label = f.TreeViewGlyphs->topLevelItem(0);
    int number = 1;
    for (QWidget* focus : std::initializer_list<QWidget*>{
             f.EditGirdle, f.RichEditGlyphLabel, f.TreeViewGlyphs, f.BitBtnAddSpace, f.ComboBoxTemplates}) {
        focus->setFocus();
        QTest::keyClick(f.windowHandle(), Qt::Key_F10);
        ++number;
        EXPECT_EQ(label->text(0), QString("Label \"A%1\"").arg(number)) << focus->objectName().toStdString();
    }

    // A key held when another window takes the keyboard is not held any more.
    QTest::keyPress(f.windowHandle(), Qt::Key_Left);
    EXPECT_TRUE(f.HeldKeys.contains(Qt::Key_Left));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(f.HeldKeys.isEmpty());
}

TEST_F(WorkflowForm, FunctionKeysSwitchOverlayZoomAndGrid) {
    TfrmMain& f = *form;
    const bool overlay = f.CheckBox_Overlay->isChecked(), half = f.CheckBox_HalfVideo->isChecked(),
               grid = f.CheckBox_Grid->isChecked();
    f.FormKeyDown(Qt::Key_F2, Qt::NoModifier, false);
    f.FormKeyDown(Qt::Key_F3, Qt::NoModifier, false);
    f.FormKeyDown(Qt::Key_F4, Qt::NoModifier, false);
    EXPECT_NE(f.CheckBox_Overlay->isChecked(), overlay);
    EXPECT_NE(f.CheckBox_HalfVideo->isChecked(), half);
    EXPECT_NE(f.CheckBox_Grid->isChecked(), grid);
    EXPECT_EQ(f.OverlayHidden, overlay);
    EXPECT_EQ(f.HalfVideo, !half);
    EXPECT_EQ(f.GridShown, !grid);
}

TEST_F(WorkflowForm, CtrlWheelOverTheVideoZoomsAndTheAPanelIgnoresTheWheel) {
    TfrmMain& f = *form;
    f.WinControlUnderMouse = f.PaintBox;
    EXPECT_FALSE(f.FormMouseWheel(1, Qt::NoModifier));
    EXPECT_TRUE(f.FormMouseWheel(1, Qt::ControlModifier));
    EXPECT_TRUE(f.HalfVideo);
    EXPECT_TRUE(f.CheckBox_HalfVideo->isChecked());
    EXPECT_TRUE(f.FormMouseWheel(-1, Qt::ControlModifier));
    EXPECT_FALSE(f.HalfVideo);
    f.WinControlUnderMouse = f.PanelJogA;
    EXPECT_FALSE(f.FormMouseWheel(1, Qt::NoModifier));
}

TEST_F(WorkflowForm, DesignatedLabelCountsUpAfterACompleteEngraving) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A9");
    QTreeWidgetItem* label = f.TreeViewGlyphs->topLevelItem(0);
    EXPECT_EQ(label->text(0), "Label \"A9\"");
    f.BitBtnAddSpaceClick();
    f.TreeViewGlyphs->setCurrentItem(label);
    f.CheckBox_AutoInc->setChecked(true);
    f.CheckBox_AutoIncClick();
    ASSERT_EQ(f.GlyphAutoInc, GlyphOfNode(label));

    // Something left to engrave: F12 does not count.
    f.FormKeyDown(Qt::Key_F12, Qt::NoModifier, false);
    EXPECT_EQ(label->text(0), "Label \"A9\"");
    for (int i = 0; i < f.TreeViewGlyphs->topLevelItemCount(); ++i)
        GlyphOfNode(f.TreeViewGlyphs->topLevelItem(i))->Processed = true;
    for (int i = 0; i < label->childCount(); ++i)
        for (int j = 0; j < label->child(i)->childCount(); ++j)
            GlyphOfNode(label->child(i)->child(j))->Processed = true;
    for (int i = 0; i < label->childCount(); ++i)
        GlyphOfNode(label->child(i))->Processed = true;
    f.FormKeyDown(Qt::Key_F12, Qt::NoModifier, false);
    EXPECT_EQ(label->text(0), "Label \"A10\"");
    EXPECT_EQ(f.AIMState, aimsAligning);
}

TEST_F(WorkflowForm, ResetEmptiesLabelsWhenConfigured) {
    Settings::DeleteLabelAfterF10 = true;
    Settings::DeleteSpaceAfterF10 = true;
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("AB");
    f.BitBtnAddSpaceClick();
    f.GlyphAutoInc = GlyphOfNode(f.TreeViewGlyphs->topLevelItem(0));
    f.FormKeyDown(Qt::Key_F10, Qt::NoModifier, false);
    EXPECT_EQ(topTexts(), QStringList{"Label \"\""});
    EXPECT_EQ(f.GlyphAutoInc, nullptr);
    f.FormControlTimerTimer();
    EXPECT_FALSE(f.CheckBox_AutoInc->isEnabled());
    Settings::DeleteLabelAfterF10 = Settings::DeleteSpaceAfterF10 = false;
}

TEST_F(WorkflowForm, GirdleSlantAndGridSteps) {
    TfrmMain& f = *form;
    Settings::VideoScale = 100;
    Settings::VideoAspect = 100;
    f.EditGirdle->setText("0.150");
    f.EditSlant->setText("0.0");
    f.EditGrid->setText("0.5");
    f.FormKeyDown(Qt::Key_Home, Qt::ControlModifier, false);
    EXPECT_EQ(f.EditGirdle->text(), "0.170");
    f.WinControlUnderMouse = f.EditGirdle;
    EXPECT_TRUE(f.FormMouseWheel(-1, Qt::NoModifier));
    EXPECT_EQ(f.EditGirdle->text(), "0.150");
    f.HeldKeys = {Qt::Key_End};
    f.FormKeyDown(Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, false);
    EXPECT_EQ(f.EditSlant->text(), "-0.075");
    EXPECT_DOUBLE_EQ(f.Slant, -0.075);
    f.HeldKeys.clear();
    f.SpinButtonSizeUpClick(f.SpinButtonGrid);
    EXPECT_DOUBLE_EQ(f.GridSpacing, 0.6);
    f.EditGrid->setText("0.1");
    f.SpinButtonSizeDownClick(f.SpinButtonGrid); // would reach 0
    EXPECT_EQ(f.EditGrid->text(), "0.1");
}

TEST_F(WorkflowForm, EscAbortsOnlyWhileEngraving) {
    TfrmMain& f = *form;
    f.FormKeyPress(Qt::Key_Escape);
    EXPECT_FALSE(MarkingAborted);
    f.SetAIMSState(aimsMarking);
    f.FormKeyPress(Qt::Key_Escape);
    EXPECT_TRUE(MarkingAborted);
}

// Esc, F9, F10 and F11 pressed in another window of the program (a notice, the clipboard) are
// the form's: Esc stops a pass; when there is nothing to stop it is the window's own (it closes
// the notice).
TEST_F(WorkflowForm, WorkflowKeysReachTheFormFromItsOtherWindows) {
    TfrmMain& f = *form;
    f.show();
    TfrmMessage notice;
    notice.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    f.SetAIMSState(aimsMarking);
    QTest::keyClick(notice.windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(MarkingAborted);
    EXPECT_TRUE(notice.isVisible());

    f.SetAIMSState(aimsAligning);
    MarkingAborted = false;
    QTest::keyClick(notice.windowHandle(), Qt::Key_F10);
    EXPECT_TRUE(f.BitBtn3->isVisibleTo(&f));
    EXPECT_FALSE(f.BitBtnReset->isVisibleTo(&f));
    QTest::keyClick(notice.windowHandle(), Qt::Key_F11);
    EXPECT_TRUE(f.BitBtnReset->isVisibleTo(&f));
    EXPECT_TRUE(notice.isVisible());
    QTest::keyClick(notice.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(MarkingAborted);
    EXPECT_FALSE(notice.isVisible());
}

// Counts the presses of one key that reach a widget.
class KeyRecorder : public QObject {
public:
    KeyRecorder(QWidget* w, int key) : m_key(key) { w->installEventFilter(this); }
    int Presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == m_key)
            ++Presses;
        return false;
    }

private:
    int m_key;
};

// Each function key as the form's table says: the control with the focus gets it unless it is
// consumed, and another window of the program keeps it unless the form takes it from there (Esc
// only while there is a pass to abort). A key without a row is never the form's.
TEST_F(WorkflowForm, FunctionKeysAreConsumedAndTakenAsTheirTableSays) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    struct Case {
        int key;
        bool consumed, taken;
        TAIMState state;
    };
    QList<Case> cases = {{Qt::Key_F5, false, false, aimsAligning}};
    for (const TFunctionKey& k : FunctionKeys()) {
        const bool taken = k.OtherWindows == TOtherWindows::Taken;
        cases << Case{k.Key, k.Consumed, taken, aimsAligning};
        if (k.OtherWindows == TOtherWindows::TakenToAbort)
            cases << Case{k.Key, k.Consumed, true, aimsMarking};
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString() + " state " + std::to_string(int(c.state)));
        f.SetAIMSState(c.state);
        f.EditGirdle->setFocus();
        KeyRecorder onForm(f.EditGirdle, c.key), elsewhere(&other, c.key);
        QTest::keyClick(f.windowHandle(), Qt::Key(c.key));
        QTest::keyClick(other.windowHandle(), Qt::Key(c.key));
        EXPECT_EQ(onForm.Presses, c.consumed ? 0 : 1);
        EXPECT_EQ(elsewhere.Presses, c.taken ? 0 : 1);
        MarkingAborted = false;
    }
}

// The shown form with the one laser on the controller simulator (the form's activation homes it
// and moves it to the start-up position): a pass runs for real, and the events its waits process
// bring the keys and clicks of the operator into it.
class WorkflowFormOnSimulator : public WorkflowForm {
protected:
    void SetUp() override {
        WorkflowForm::SetUp();
        ContourResolution = 6 * M_PI / 180;
        ContourBuffering = 20;
        laser = startSimulatedLaser(sim, *AppRegistry, machine);
        ASSERT_TRUE(laser->HardwareFound);
        GirdleHeight = 0.4;
        TfrmMain& f = *form;
        f.Workflow->InsertRecord = [this](const QString& r, const QString& report) {
            records << r;
            reports << report;
            return QString();
        };
        const auto formStateChanged = f.Workflow->StateChanged;
        f.Workflow->StateChanged = [this, formStateChanged](TAIMState s) {
            states << s;
            formStateChanged(s);
        };
    }
    void TearDown() override {
        Laser = nullptr;
        laser.reset();
        sim.stop();
        WorkflowForm::TearDown();
    }
    QStringList commands() const {
        QStringList l;
        for (const std::string& c : sim.commandTexts())
            l << QString::fromStdString(c);
        return l;
    }

    // What reaches the controller while each input is handled. The road stands still in its wait
    // meanwhile, and the axes timer (which reads the positions during a road) is held.
    std::map<std::string, QStringList>
    SentBy(TfrmMain& f, const std::vector<std::pair<std::string, std::function<void()>>>& inputs) const {
        std::map<std::string, QStringList> sent;
        const bool axes = f.TimerLaser->isActive();
        f.TimerLaser->stop();
        for (const auto& [name, input] : inputs) {
            const qsizetype before = commands().size();
            input();
            sent[name] = commands().mid(before);
        }
        if (axes)
            f.TimerLaser->start();
        return sent;
    }

    movrasim::MovraSim sim;
    movrasim::SimMachine* machine = nullptr;
    std::unique_ptr<TLaser> laser;
    QStringList records, reports;
    QList<TAIMState> states;
};

// What the operator can do to the machine besides Esc, from the form's own tables: every key of
// the key table, every road button (enabled for its click, so that the road guard itself is
// tried and not only the state table), the jog keys, the wheel over the position panels and the
// drag on the picture. A new key or button is in the list by its row.
std::vector<std::pair<std::string, std::function<void()>>> MachineInputs(TfrmMain& f) {
    std::vector<std::pair<std::string, std::function<void()>>> inputs;
    auto key = [&f](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [&f, k, m] { QTest::keyClick(f.windowHandle(), Qt::Key(k), m); };
    };
    // Every row but Esc: a row that starts a road without saying so is caught as well.
    for (const TFunctionKey& k : FunctionKeys())
        if (k.Action != TFunctionAction::Abort)
            inputs.emplace_back(QKeySequence(k.Key).toString().toStdString(), key(k.Key));
    for (QPushButton* b : f.RoadButtons)
        inputs.emplace_back(b->objectName().toStdString(), [b] {
            const bool enabled = b->isEnabled();
            b->setEnabled(true);
            b->click();
            b->setEnabled(enabled);
        });
    for (int k : {Qt::Key_Right, Qt::Key_Up, Qt::Key_PageUp})
        inputs.emplace_back(QKeySequence(k).toString().toStdString(), key(k));
    inputs.emplace_back("Alt+I", key(Qt::Key_I, Qt::AltModifier));
    for (QWidget* panel : {f.PanelJogX, f.PanelJogY, f.PanelJogZ})
        inputs.emplace_back("the wheel over " + panel->objectName().toStdString(), [panel] {
            const QPointF at(panel->width() / 2.0, panel->height() / 2.0);
            QWheelEvent wheel(at, panel->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(panel, &wheel);
        });
    inputs.emplace_back("a middle-button drag on the picture", [&f] {
        for (const QPointF at : {QPointF(100, 100), QPointF(160, 130)}) {
            QMouseEvent move(QEvent::MouseMove, at, f.PaintBox->mapToGlobal(at), Qt::NoButton,
                             Qt::MiddleButton, Qt::NoModifier);
            QApplication::sendEvent(f.PaintBox, &move);
        }
    });
    return inputs;
}

// While a pass runs only Esc acts: no road key, road button, jog, wheel or drag sends anything to
// the controller; Snapshot, Video and the keys that would change the job do nothing. The stone
// gets one record. The form is first put where every action would act if nothing guarded it (the
// free-enable setting on, a stone centre set and chosen), so that a key whose action is no road
// by mistake shows here by what it sends.
TEST_F(WorkflowFormOnSimulator, NothingButEscActsWhileAPassRuns) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    AppRegistry->writeInteger("AxesHandling", "ResetAndFreeEnable", 1); // F11 is Go to start
    f.Centering.Circle_Left = {2, 0, true, true};
    f.Centering.Circle_Right = {6, 0, true, true};
    f.Centering.Circle_Top = {0, 5, true, true};
    f.Centering.Circle_Bottom = {0, 1, true, true};
    f.RadioButton_CircleCenter->setChecked(true);
    f.UpdateCircleLabels();
    ASSERT_TRUE(f.Centering.Circle_Center.XIsSet && f.Centering.Circle_Center.YIsSet);
    ASSERT_TRUE(f.BitBtn_CircleGoto->isEnabled()) << "the centre's Goto would move";
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1B2");
    int snapshotsAsked = 0;
    f.AskSnapshotFile = [&snapshotsAsked] {
        ++snapshotsAsked;
        return QString();
    };
    std::vector<std::pair<std::string, std::function<void()>>> inputs = MachineInputs(f);
    ASSERT_GE(f.RoadButtons.size(), 15);
    inputs.emplace_back("Snapshot", [&f] { f.BitBtnPhoto->click(); });
    inputs.emplace_back("Video", [&f] { f.SpeedButtonRollDown->click(); });
    inputs.emplace_back("Alt+1 (loads the template bound to 1, else the selected one)",
                        [&f] { QTest::keyClick(f.windowHandle(), Qt::Key_1, Qt::AltModifier); });
    inputs.emplace_back("Ctrl+Home (girdle up)",
                        [&f] { QTest::keyClick(f.windowHandle(), Qt::Key_Home, Qt::ControlModifier); });
    inputs.emplace_back("the wheel over the girdle", [&f] {
        f.WinControlUnderMouse = f.EditGirdle;
        f.FormMouseWheel(1, Qt::NoModifier);
    });
    const QString girdle = f.EditGirdle->text();
    const bool rolledDown = f.PanelRollDown->isVisibleTo(&f);
    std::map<std::string, QStringList> sent;
    qsizetype pressedAt = -1;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (pressedAt >= 0 || f.AIMState != aimsMarking || !laser->LIXYIsRunning)
            return;
        pressedAt = commands().size();
        sent = SentBy(f, inputs);
    });
    during.start(5);
    QTest::keyClick(f.windowHandle(), Qt::Key_F9);
    during.stop();
    ASSERT_GE(pressedAt, 0) << "no pass ran";
    for (const auto& [name, input] : inputs)
        EXPECT_TRUE(sent[name].isEmpty()) << name << ": " << sent[name].join(" ").toStdString();
    EXPECT_EQ(states, QList<TAIMState>({aimsMarking, aimsInspecting}));
    EXPECT_EQ(records.size(), 1) << records.join("|").toStdString();
    const QStringList after = commands().mid(pressedAt);
    EXPECT_TRUE(after.filter(QRegularExpression("^ST")).isEmpty()) << after.join(" ").toStdString();
    EXPECT_EQ(snapshotsAsked, 0);
    EXPECT_EQ(f.PanelRollDown->isVisibleTo(&f), rolledDown);
    EXPECT_EQ(topTexts(), QStringList{"Label \"A1B2\""});
    EXPECT_EQ(f.EditGirdle->text(), girdle);
    EXPECT_FALSE(MarkingAborted);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
}

// Inside another road (here Align's wait for its move to the reference) the jog, the wheel, the
// drag, the centering's Goto and every road key and button move nothing and query nothing.
TEST_F(WorkflowFormOnSimulator, NoJogOrRoadInsideAnotherRoad) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    f.SpeedButtonAIMClick(f.SpeedButtonInspect);
    f.MarkingReference_X = 15;
    f.MarkingReference_Y = 12;
    f.MarkingReference_Z = 5;
    const auto inputs = MachineInputs(f);
    std::map<std::string, QStringList> sent;
    bool pressed = false;
    QTimer during; // every round of the wait's event processing
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (pressed || f.AIMState != aimsToAlign)
            return;
        pressed = true;
        sent = SentBy(f, inputs);
    });
    during.start(0);
    f.SpeedButtonAlign->click();
    during.stop();
    ASSERT_TRUE(pressed) << "Align never waited";
    for (const auto& [name, input] : inputs)
        EXPECT_TRUE(sent[name].isEmpty()) << name << ": " << sent[name].join(" ").toStdString();
    EXPECT_EQ(f.AIMState, aimsAligning);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
}

// The buttons of the form found from the form itself, not from the guard's list: during a pass and
// during Align's wait, every button the operator can click then (the debug panel shown, as debug
// mode shows it) sends the controller nothing, whichever handler it has. Abort is Esc's button,
// the one that acts; Exit closes the window, which stops the road as the window's own close does.
TEST_F(WorkflowFormOnSimulator, NoButtonOfTheFormReachesTheControllerDuringARoad) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    f.PanelDebug->show();
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1B2");
    // A window a click opens must not hold the road: modal ones are closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start(10);
    const struct {
        const char* name;
        std::function<bool()> under;
        std::function<void()> start;
    } roads[] = {
        {"a pass", [&] { return f.AIMState == aimsMarking && laser->LIXYIsRunning; },
         [&] { QTest::keyClick(f.windowHandle(), Qt::Key_F9); }},
        {"Align's wait", [&] { return f.AIMState == aimsToAlign; },
         [&] {
             f.SpeedButtonAIMClick(f.SpeedButtonInspect);
             f.MarkingReference_X = 15;
             f.MarkingReference_Y = 12;
             f.MarkingReference_Z = 5;
             f.SpeedButtonAlign->click();
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::vector<std::pair<std::string, std::function<void()>>> clicks;
        QStringList clicked;
        bool walked = false;
        std::map<std::string, QStringList> sent;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (walked || !road.under())
                return;
            walked = true;
            for (QAbstractButton* b : f.findChildren<QAbstractButton*>()) {
                if (b == f.BitBtnAbort || b == f.BitBtnExit || !b->isEnabled() || !b->isVisibleTo(&f))
                    continue;
                const QString name = b->objectName().isEmpty() ? b->text() : b->objectName();
                clicked << name;
                clicks.emplace_back(name.toStdString(), [b] { b->click(); });
            }
            sent = SentBy(f, clicks);
        });
        during.start(road.name == std::string("a pass") ? 5 : 0);
        road.start();
        during.stop();
        ASSERT_TRUE(walked) << "the road never ran";
        for (const char* debugButton : {"ButtonEcamStop", "ButtonStop", "ButtonHome", "ButtonDebugExit"})
            EXPECT_TRUE(clicked.contains(debugButton))
                << debugButton << " was not clickable: " << clicked.join(" ").toStdString();
        for (const auto& [name, click] : clicks)
            EXPECT_TRUE(sent[name].isEmpty()) << name << ": " << sent[name].join(" ").toStdString();
        EXPECT_TRUE(f.isVisible());
    }
    EXPECT_EQ(records.size(), 1) << records.join("|").toStdString();
}

// After a pass cut short by Esc, Continue resumes only the job that was cut: whatever was done to
// the job since (an object added, deleted or moved, a text or a height changed, a template loaded)
// leaves Continue refused with its reason, nothing is sent for a pass, and F9 asks every time (also
// after a delete, which clears the abort flag). With the job left as it was, Continue engraves the
// rest and the stone is recorded once.
TEST_F(WorkflowFormOnSimulator, ContinueResumesOnlyTheJobThatWasCut) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    QTreeWidget* tree = f.TreeViewGlyphs;
    auto top = [tree](int i) { return tree->topLevelItem(i); };
    auto select = [&f, tree](QTreeWidgetItem* n) { tree->setCurrentItem(n); };
    const struct {
        const char* name;
        std::function<void()> edit;
        const char* reason; // empty: Continue is offered
    } rows[] = {
        {"nothing changed", [] {}, ""},
        {"a space added", [&f] { f.BitBtnAddSpaceClick(); }, "was added to the job"},
        {"the space deleted",
         [&] {
             select(top(1));
             f.BitBtnDelTaskClick();
         },
         "was deleted from the job"},
        {"the space moved before the label",
         [&] {
             select(top(1));
             f.BitBtnTaskUpClick();
         },
         "the order of the objects changed"},
        {"a character not yet engraved changed",
         [&] {
             select(top(0));
             f.RichEditGlyphLabel->setPlainText("GIA 13");
         },
         "was changed to"},
        {"the label's height changed",
         [&] {
             select(top(0));
             const double h = QLocale().toDouble(f.EditGlyphLabelHeight->text());
             f.EditGlyphLabelHeight->setText(QLocale().toString(h * 0.75, 'f', 1));
         },
         "the size of"},
        {"the same template loaded again", [&f] { f.XML2Tree(f.Tree2XML()); }, "a template was loaded"},
    };
    const auto refresh = f.Workflow->NodeMarked;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteGlyphTree(tree);
        f.Workflow->PassCut = false;
        MarkingAborted = false;
        f.BitBtnAddRichEditClick();
        f.RichEditGlyphLabel->setPlainText("GIA 12");
        f.BitBtnAddSpaceClick();
        records.clear();
        errors.clear();
        // Esc once the first character is engraved.
        f.Workflow->NodeMarked = [&](QTreeWidgetItem* n) {
            refresh(n);
            if (TGlyph* g = GlyphOfNode(n); g && g->Kind() == TGlyphKind::Char && g->Processed)
                f.BitBtnAbortClick();
        };
        QTest::keyClick(f.windowHandle(), Qt::Key_F9);
        f.Workflow->NodeMarked = refresh;
        ASSERT_TRUE(f.Workflow->PassCut) << "the pass was not cut";
        ASSERT_TRUE(records.isEmpty());

        row.edit();
        QStringList asked;
        f.AskContinueRestart = [&asked](const QString& refused) {
            asked << refused;
            return TEngraveChoice::Continue;
        };
        sim.clearLog();
        QTest::keyClick(f.windowHandle(), Qt::Key_F9);
        ASSERT_EQ(asked.size(), 1) << "F9 did not ask";
        if (QString(row.reason).isEmpty()) {
            EXPECT_TRUE(asked[0].isEmpty()) << asked[0].toStdString();
            EXPECT_EQ(records.size(), 1);
            EXPECT_FALSE(f.Workflow->PassCut);
            continue;
        }
        EXPECT_TRUE(asked[0].startsWith("Continue is not possible: ")) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains(row.reason)) << asked[0].toStdString();
        EXPECT_TRUE(asked[0].contains("Restart")) << asked[0].toStdString();
        EXPECT_EQ(errors, QStringList{asked[0]});
        EXPECT_TRUE(records.isEmpty());
        EXPECT_TRUE(commands().filter(QRegularExpression("^(LI |SB1|BGS)")).isEmpty())
            << commands().join(" ").toStdString();
        EXPECT_TRUE(f.Workflow->PassCut);
    }
}

// Closing the window or SIGTERM during a road stops the road first as Esc stops a pass (the stop,
// the gate closed, no record), with no question inside it; then the form closes, without a second
// pass or further segments.
class CloseDuringARoad : public WorkflowFormOnSimulator {
protected:
    enum Road { Pass, AlignsWait };
    void closeDuring(Road road, bool signal) {
        ASSERT_TRUE(ShowActiveForm());
        TfrmMain& f = *form;
        QStringList asked;
        f.AskOkCancel = [&asked](const QString& q) {
            asked << q;
            return true;
        };
        f.BitBtnAddRichEditClick();
        f.RichEditGlyphLabel->setPlainText("A1B2");
        if (road == AlignsWait) {
            f.SpeedButtonAIMClick(f.SpeedButtonInspect);
            f.MarkingReference_X = 15;
            f.MarkingReference_Y = 12;
            f.MarkingReference_Z = 5;
        }
        if (signal) {
            ASSERT_TRUE(InstallEndSignals([&f](int) { f.CloseWithoutAsking(); }));
        }
        struct Remove {
            bool signal;
            ~Remove() {
                if (signal)
                    RemoveEndSignals();
            }
        } remove{signal};
        qsizetype closedAt = -1;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            const bool under =
                road == Pass ? f.AIMState == aimsMarking && laser->LIXYIsRunning : f.AIMState == aimsToAlign;
            if (closedAt >= 0 || !under)
                return;
            closedAt = commands().size();
            if (signal)
                ::raise(SIGTERM);
            else
                f.close();
        });
        during.start(road == Pass ? 5 : 0);
        if (road == Pass)
            QTest::keyClick(f.windowHandle(), Qt::Key_F9);
        else
            f.SpeedButtonAlign->click();
        during.stop();
        ASSERT_GE(closedAt, 0) << "the road never ran";
        // The close itself comes from the event loop once the road's caller has returned.
        ASSERT_TRUE(waitUntil([&f] { return !f.isVisible(); }, 10000));
        EXPECT_TRUE(asked.isEmpty()) << asked.join("|").toStdString();
        EXPECT_TRUE(records.isEmpty()) << records.join("|").toStdString();
        const QStringList after = commands().mid(closedAt);
        const qsizetype stop = after.indexOf(QRegularExpression(road == Pass ? "^STS" : "^AB"));
        ASSERT_GE(stop, 0) << after.join(" ").toStdString();
        EXPECT_TRUE(after.contains("CB1")) << after.join(" ").toStdString();
        // Nothing of a pass after the stop: no segment, no sequence begun, no gate opened.
        const QStringList rest = after.mid(stop + 1);
        EXPECT_TRUE(rest.filter(QRegularExpression("^(LI|BGS|SB1)")).isEmpty())
            << rest.join(" ").toStdString();
        EXPECT_EQ(machine->outputBits() & 1u, 0u);
        EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    }
};

TEST_F(CloseDuringARoad, WindowClosedDuringAPass) {
    closeDuring(Pass, false);
}

TEST_F(CloseDuringARoad, SigtermDuringAPass) {
    closeDuring(Pass, true);
}

TEST_F(CloseDuringARoad, WindowClosedDuringAlignsWait) {
    closeDuring(AlignsWait, false);
}

// After Esc a move back that the controller refuses leaves the reference where the operator aimed:
// Reset (F10) brings the stage back to it first, and does nothing more while the controller still
// refuses (the holder stays closed, the reference is not taken from where the stop ended).
TEST_F(WorkflowFormOnSimulator, ResetAfterAFailedReturnBringsTheStageBackFirst) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    AppRegistry->writeInteger("AxesHandling", "ResetAndFreeEnable", 1);
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1B2");
    // Inspecting: the reference no longer follows the axes; the operator aimed at (15, 12, 5).
    f.SpeedButtonAIMClick(f.SpeedButtonInspect);
    f.MarkingReference_X = 15;
    f.MarkingReference_Y = 12;
    f.MarkingReference_Z = 5;
    QTimer esc;
    QObject::connect(&esc, &QTimer::timeout, [&] {
        if (MarkingAborted || f.AIMState != aimsMarking || !laser->LIXYIsRunning)
            return;
        QTest::keyClick(f.windowHandle(), Qt::Key_Escape);
        sim.script("BGXY*", movrasim::SimBehaviour::error(22, "Begin not possible due to limit switch"));
    });
    esc.start(5);
    QTest::keyClick(f.windowHandle(), Qt::Key_F9);
    esc.stop();
    ASSERT_TRUE(MarkingAborted);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The stage did not return to the marking reference"))
        << errors[0].toStdString();
    EXPECT_EQ(f.AIMState, aimsInspecting);

    errors.clear();
    QTest::keyClick(f.windowHandle(), Qt::Key_F10);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(f.AIMState, aimsInspecting);
    EXPECT_FALSE(f.BitBtn3->isVisibleTo(&f));
    f.TimerLaserTimer();
    EXPECT_DOUBLE_EQ(f.MarkingReference_X, 15);
    EXPECT_DOUBLE_EQ(f.MarkingReference_Y, 12);

    sim.clearScripts();
    errors.clear();
    QTest::keyClick(f.windowHandle(), Qt::Key_F10);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_TRUE(f.BitBtn3->isVisibleTo(&f));
    f.TimerLaserTimer();
    EXPECT_NEAR(f.MarkingReference_X, 15, 1e-4);
    EXPECT_NEAR(f.MarkingReference_Y, 12, 1e-4);
}

// A speed-up setting that keeps Z from moving is told, and the form keeps showing where the stone
// is: F10 then changes nothing (the holder stays closed, Engrave offered, nothing moves); after an
// F10 that lifted, F11 keeps the holder free and Go to start offered.
TEST_F(WorkflowFormOnSimulator, ALiftSettingThatPreventsTheMoveIsToldAndTheFormStaysTrue) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    AppRegistry->writeInteger("AxesHandling", "ResetAndFreeEnable", 1);
    f.BitBtnAddSpaceClick();
    const auto moves = [this] { return commands().filter(QRegularExpression("^(PA|BG|SP)")); };
    AppRegistry->writeString("Positioning", "BeforeAndAfterMarkingSpeedUp", "1.5");
    sim.clearLog();
    QTest::keyClick(f.windowHandle(), Qt::Key_F10);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("The setting Positioning/BeforeAndAfterMarkingSpeedUp holds \"1.5\""))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("Reset (F10) did nothing")) << errors[0].toStdString();
    EXPECT_TRUE(moves().isEmpty()) << moves().join(" ").toStdString();
    EXPECT_FALSE(laser->InAfterMarkingPosition);
    EXPECT_TRUE(f.BitBtnReset->isVisibleTo(&f));
    EXPECT_FALSE(f.BitBtn3->isVisibleTo(&f));
    EXPECT_TRUE(f.SpeedButtonMark->isEnabled());

    AppRegistry->writeString("Positioning", "BeforeAndAfterMarkingSpeedUp", "1");
    errors.clear();
    QTest::keyClick(f.windowHandle(), Qt::Key_F10);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    EXPECT_TRUE(laser->InAfterMarkingPosition);
    ASSERT_TRUE(f.BitBtn3->isVisibleTo(&f));

    AppRegistry->writeString("Positioning", "BeforeAndAfterMarkingSpeedUp", "1.5");
    sim.clearLog();
    QTest::keyClick(f.windowHandle(), Qt::Key_F11);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Go to start (F11) could not bring the stone back: the setting "
                                     "Positioning/BeforeAndAfterMarkingSpeedUp"))
        << errors[0].toStdString();
    EXPECT_TRUE(moves().isEmpty()) << moves().join(" ").toStdString();
    EXPECT_TRUE(laser->InAfterMarkingPosition);
    EXPECT_TRUE(f.BitBtn3->isVisibleTo(&f));
    EXPECT_FALSE(f.BitBtnReset->isVisibleTo(&f));
    EXPECT_FALSE(f.SpeedButtonMark->isEnabled());
}

// A buffer-underrun notice left up from an earlier pass goes when the next pass starts, so that a
// notice seen at the end of a pass is that pass's own.
TEST_F(WorkflowFormOnSimulator, AnUnderrunNoticeLeftFromAnEarlierPassGoesWhenTheNextStarts) {
    InstallSmallFormHooks();
    struct Undo {
        ~Undo() {
            Hooks().ShowMarkingProblem = nullptr;
            DestroySmallForms();
        }
    } undo;
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("1");
    ShowMarkingProblem(); // as the last pass left it
    ASSERT_TRUE(frmMessage->isVisible());
    bool shownAtStart = true;
    const auto stateChanged = f.Workflow->StateChanged;
    f.Workflow->StateChanged = [&](TAIMState s) {
        stateChanged(s);
        if (s == aimsMarking)
            shownAtStart = frmMessage->isVisible();
    };
    f.FormKeyDown(Qt::Key_F9, Qt::NoModifier, false);
    EXPECT_EQ(records.size(), 1) << errors.join("|").toStdString();
    EXPECT_FALSE(shownAtStart);
}

// What the engine meets during a pass (here: a segment the controller refused) is told once the
// pass is over, with the stone it concerns and the stage back at the reference; no box holds the
// pass up inside it, and the stone is not recorded.
TEST_F(WorkflowFormOnSimulator, TheEnginesMessagesOfAPassComeWhenItIsOver) {
    const EngineHooks kept = Hooks();
    InstallDialogHooks();
    struct Undo {
        const EngineHooks& kept;
        ~Undo() {
            Hooks() = kept;
            IniStore::setAutoSaveFailureHandler(nullptr);
        }
    } undo{kept};
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A1");
    f.reportNumber->setText("R2001");
    movrasim::SimBehaviour refused = movrasim::SimBehaviour::error(55, "Not in vector mode");
    refused.times = 1;
    sim.script("LI*", refused);
    struct Box {
        QString text;
        TAIMState state;
        double x;
    };
    QList<Box> boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << Box{box->text(), f.AIMState, machine->position(movrasim::kAxisX)};
            box->done(QMessageBox::Ok);
        }
    });
    answer.start(10);
    f.ShowError = [&](const QString& text) {
        boxes << Box{text, f.AIMState, machine->position(movrasim::kAxisX)};
    };
    const double referenceX = f.MarkingReference_X;
    f.FormKeyDown(Qt::Key_F9, Qt::NoModifier, false);
    answer.stop();
    EXPECT_TRUE(MarkingAborted);
    EXPECT_TRUE(records.isEmpty());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].text.startsWith("The motion controller refused \"LI "))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith(
        "(55 Not in vector mode) during the pass of report R2001: the stone is not recorded as engraved."))
        << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].state, aimsInspecting);
    EXPECT_NEAR(boxes[0].x, referenceX * laser->XY_CountsPerMM, 1.0);
    EXPECT_TRUE(f.PassMessages.isEmpty());
}

// The controller gone in the middle of a pass, by a closed connection or by silence, while a vector
// group waits for its end or while the stage returns after Esc: the pass ends, the operator is told
// in words, no record is written and the objects stay unprocessed; the position panels show the
// controller lost. The next F9 connects again and homes (the stone is aligned anew) or, with no
// controller answering, is refused in words; nothing is engraved against a gone controller. The
// pass after that engraves and records the stone under the report number it started with.
TEST_F(WorkflowFormOnSimulator, AControllerGoneDuringAPassLeavesTheStoneUnrecordedAndTold) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A");
    f.reportNumber->setText("R3001");
    NoHoming = true; // homing again after a reconnection: the start-up position is enough here
    struct Undo {
        ~Undo() { NoHoming = false; }
    } undo;
    const struct {
        const char* name;
        bool silent;   // the controller stops answering (else it closes the connection)
        bool inReturn; // during the return after Esc (else during the first group's wait)
        const char* told;
    } cases[] = {
        {"closed during a group's wait", false, false,
         "The motion controller closed the connection during the pass of report R3001: the stone is not "
         "recorded as engraved."},
        {"silent during a group's wait", true, false,
         "The motion controller stopped answering during the pass of report R3001: the stone is not "
         "recorded as engraved."},
        {"closed during the return after Esc", false, true,
         "The stage did not return to the marking reference"},
        {"silent during the return after Esc", true, true,
         "The stage did not return to the marking reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        records.clear();
        reports.clear();
        f.Workflow->ResetAllMarking();
        MarkingAborted = false;
        bool faulted = false;
        QTimer during;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (faulted || f.AIMState != aimsMarking)
                return;
            if (c.inReturn && !MarkingAborted) {
                if (laser->LIXYIsRunning)
                    QTest::keyClick(f.windowHandle(), Qt::Key_Escape);
                return;
            }
            // The first group has sent its end and waits for it; or, after Esc, the laser enable is
            // off and the stage is on its way back.
            if (c.inReturn ? laser->EnableIsOn : !laser->LIXY_LE_Sent)
                return;
            faulted = true;
            sim.script("*", c.silent ? movrasim::SimBehaviour::noReply() : movrasim::SimBehaviour::drop());
        });
        during.start(2);
        QTest::keyClick(f.windowHandle(), Qt::Key_F9);
        during.stop();
        ASSERT_TRUE(faulted) << "the pass ended before the controller went";
        EXPECT_TRUE(records.isEmpty()) << records.join("|").toStdString();
        ASSERT_EQ(errors.size(), 1) << errors.join("|").toStdString();
        EXPECT_TRUE(errors[0].startsWith(c.told)) << errors[0].toStdString();
        if (c.inReturn) {
            EXPECT_TRUE(errors[0].contains(c.silent ? "the motion controller stopped answering"
                                                    : "the motion controller closed the connection"))
                << errors[0].toStdString();
        }
        EXPECT_EQ(f.AIMState, aimsInspecting);
        for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs)) {
            EXPECT_FALSE(GlyphOfNode(n)->Processed) << n->text(0).toStdString();
        }
        f.TimerLaserTimer();
        EXPECT_TRUE(f.LabelControllerLost->isVisibleTo(&f));
        EXPECT_EQ(f.Label_ActualPosition_X->text(), "lost");

        // Silent still: the next F9 finds no controller and says so; nothing is sent for a pass.
        errors.clear();
        if (c.silent) {
            QTest::keyClick(f.windowHandle(), Qt::Key_F9);
            ASSERT_EQ(errors.size(), 1) << errors.join("|").toStdString();
            EXPECT_TRUE(errors[0].startsWith("The motion controller does not answer: nothing was started."))
                << errors[0].toStdString();
            EXPECT_NE(f.AIMState, aimsMarking);
            errors.clear();
        }
        sim.clearScripts();
        sim.clearLog();
        // Answering again: connected anew and homed, the stone to be aligned again.
        QTest::keyClick(f.windowHandle(), Qt::Key_F9);
        // Gone while the machine worked: the stop it was owed went first on the new connection.
        EXPECT_EQ(errors, QStringList{QString("The motion controller is connected again and the machine was "
                                              "homed. Align the stone, then start again. ") +
                                      kStoppedAfterLoss});
        EXPECT_EQ(f.AIMState, aimsAligning);
        EXPECT_TRUE(records.isEmpty());
        EXPECT_TRUE(commands().filter(QRegularExpression("^(LI |SB1|SB2|BGS)")).isEmpty())
            << commands().join(" ").toStdString();
        f.TimerLaserTimer();
        EXPECT_FALSE(f.LabelControllerLost->isVisibleTo(&f));
        EXPECT_NE(f.Label_ActualPosition_X->text(), "lost");

        // The next pass engraves the stone and records it, under the number it started with: the
        // field cannot be typed into while the pass runs.
        errors.clear();
        f.Workflow->AskContinueRestart = [](const QString&) { return TEngraveChoice::Restart; };
        bool frozen = false;
        QObject::connect(&during, &QTimer::timeout, [&] {
            if (frozen || f.AIMState != aimsMarking)
                return;
            frozen = !f.reportNumber->isEnabled() && !f.EditGlyphLabelHeight->isEnabled();
            QTest::keyClicks(f.reportNumber, "9");
        });
        faulted = true; // the first handler stays quiet
        during.start(2);
        QTest::keyClick(f.windowHandle(), Qt::Key_F9);
        during.stop();
        QObject::disconnect(&during, nullptr, nullptr, nullptr);
        EXPECT_TRUE(frozen);
        EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
        EXPECT_EQ(records.size(), 1);
        EXPECT_EQ(reports, QStringList{"R3001"});
        EXPECT_EQ(f.reportNumber->text(), "R3001");
        EXPECT_TRUE(f.reportNumber->isEnabled());
    }
}

// Lost, then lost again while the new connection sets the machine up: the box says it went again,
// in the words of the line, and does not claim it answers; the group shows Align, the state the
// form is in, not the Inspect pressed before.
TEST_F(WorkflowFormOnSimulator, AControllerLostAgainDuringTheSetUpIsToldSo) {
    ASSERT_TRUE(ShowActiveForm());
    TfrmMain& f = *form;
    NoHoming = true;
    struct Undo {
        ~Undo() { NoHoming = false; }
    } undo;
    f.SpeedButtonInspect->click();
    ASSERT_TRUE(f.SpeedButtonInspect->isChecked());
    sim.script("*", movrasim::SimBehaviour::drop());
    f.TimerLaserTimer();
    ASSERT_TRUE(laser->ControllerLost());
    sim.clearScripts();
    sim.script("RS", movrasim::SimBehaviour::drop());
    errors.clear();
    QTest::keyClick(f.windowHandle(), Qt::Key_F9);
    ASSERT_EQ(errors.size(), 1) << errors.join("|").toStdString();
    EXPECT_EQ(errors[0].toStdString(),
              "The motion controller closed the connection during homing. Orvendal connects "
              "to it again at the next action. Nothing was started.");
    EXPECT_TRUE(errors[0].startsWith(f.LabelControllerLost->text()))
        << f.LabelControllerLost->text().toStdString();
    EXPECT_EQ(f.AIMState, aimsAligning);
    EXPECT_TRUE(f.SpeedButtonAlign->isChecked());
}

TEST_F(WorkflowForm, TemplateSavedThenDefaultEmptiesAndLoadingRestores) {
    TfrmMain& f = *form;
    f.BitBtnAddSpaceClick();
    f.BitBtnAddSpaceClick();
    f.AskText = [](const QString&, const QString&, QString& value) {
        value = "TwoSpaces" + QString::number(QCoreApplication::applicationPid());
        return true;
    };
    f.BitBtn1Click();
    ASSERT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
    const int saved = f.ComboBoxTemplates->currentIndex();
    ASSERT_GT(saved, 0);
    // The saved template is the one shown, and it can be closed at once.
    EXPECT_TRUE(f.BitBtn4->isEnabled());
    // The preview of the video picture goes beside the template file.
    const QString name = f.Templates->TemplatesNames().value(saved);
    const QImage preview = LoadJpegImage(f.Templates->TemplatesPath() + name + ".jpg");
    EXPECT_EQ(preview.size(), f.ImageBuffer.size());
    EXPECT_TRUE(f.ComboBoxTemplates->currentText().startsWith("[" + QString::number(saved) + "] TwoSpaces"));

    f.GlyphAutoInc = GlyphOfNode(f.TreeViewGlyphs->topLevelItem(0));
    f.ComboBoxTemplates->setCurrentIndex(0);
    f.ComboBoxTemplatesChange();
    EXPECT_EQ(f.TreeViewGlyphs->topLevelItemCount(), 0);
    EXPECT_FALSE(f.BitBtn4->isEnabled());
    EXPECT_EQ(f.GlyphAutoInc, nullptr);

    // A template without labels leaves no text of the label shown before it.
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("OLD 12");
    f.ComboBoxTemplates->setCurrentIndex(saved);
    f.ComboBoxTemplatesChange();
    EXPECT_EQ(topTexts(), QStringList({"Space 50.0%", "Space 50.0%"}));
    EXPECT_TRUE(f.BitBtn4->isEnabled());
    EXPECT_EQ(f.RichEditGlyphLabel->toPlainText(), "");
}

// A name that can never be a template file ("a/b") is refused at the prompt with the prompt's own
// warning, and the store refuses it too: it never enters the templates box.
TEST_F(WorkflowForm, RefusedTemplateNameNeverEntersTheBox) {
    TfrmMain& f = *form;
    f.BitBtnAddSpaceClick();
    const QStringList before = f.Templates->TemplatesNames();
    int asked = 0;
    f.AskText = [&asked](const QString&, const QString&, QString& value) {
        value = "a/b";
        return ++asked == 1; // the second prompt is cancelled
    };
    MessageBoxCloser closer;
    f.BitBtn1Click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(closer.seen,
              QStringList{f.windowTitle() + "|Template name already exists or not allowed, please retry."});
    EXPECT_THROW(f.Templates->NewTemplate("a/b", f.Tree2XML(), false, QString()), TemplateError);
    EXPECT_EQ(f.Templates->TemplatesNames(), before);
    EXPECT_EQ(f.ComboBoxTemplates->count(), before.size());
    EXPECT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
}

TEST_F(WorkflowForm, GirdleFieldValidatesAndDropsNearTeachPoints) {
    TfrmMain& f = *form;
    f.Focus().CuvatureLeft_X = -0.9;
    f.Focus().CuvatureLeft_Z = -0.1;
    f.EditGirdle->setText("1,5");
    EXPECT_EQ(f.Focus().CuvatureLeft_X, -0.9); // invalid: nothing changes
    f.EditGirdle->setText("0.5");
    EXPECT_DOUBLE_EQ(GirdleHeight, 0.5);
    EXPECT_EQ(f.Focus().CuvatureLeft_X, 0);
}

} // namespace

namespace {

// After a template is loaded the label font box shows the face a new label is written in, also when
// the template's logo cannot be opened.
TEST_F(WorkflowForm, AfterATemplateTheFontBoxShowsTheFaceOfANewLabel) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.ComboBoxExGlyphLabelFontName->setCurrentIndex(f.FontBoxIndex(f.ComboBoxExGlyphLabelFontName, "GREEKS"));
    f.GlyphRichFontChange();
    f.RichEditGlyphLabel->setPlainText("abc");
    f.BitBtnAddLogoClick();
    auto* logo = dynamic_cast<TGlyphLogo*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
    ASSERT_NE(logo, nullptr);
    const QString xml = f.Tree2XML().replace(QRegularExpression("logoFileName=\"[^\"]*\""),
                                             "logoFileName=\"/nonexistent/missing.ovl\"");
    ASSERT_TRUE(xml.contains("missing.ovl"));
    QStringList engineErrors;
    Hooks().ShowError = [&engineErrors](const QString& e) { engineErrors << e; };
    const QString name = "GreekAndMissingLogo" + QString::number(QCoreApplication::applicationPid());
    f.Templates->NewTemplate(name, xml, false, QString());
    const int index = f.Templates->IndexOfName(name);
    ASSERT_GT(index, 0);
    f.FillTemplatesCombo();
    f.ComboBoxTemplates->setCurrentIndex(index);
    f.ComboBoxTemplatesChange();
    Hooks().ShowError = nullptr;
    EXPECT_EQ(engineErrors.filter("File not found").size(), 1) << engineErrors.join(" | ").toStdString();
    // Typing goes on in the template's face, and the box shows it.
    EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "GREEKS") << errors.join(" | ").toStdString();
    f.BitBtnAddRichEditClick();
    EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "GREEKS");
    EXPECT_EQ(f.RichEditGlyphLabel->currentFont().family(), "GREEKS");
}

} // namespace

namespace {

// Text whose character format is dropped (the label rules set the editor's text anew, an empty new
// label) is in the face the font box shows for new labels, never in the form's own face.
TEST_F(WorkflowForm, LabelTextSetAnewKeepsTheNewLabelFace) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    // The first label of the session: the box shows its face, and the empty label is in it.
    const QString first = f.DefaultRichEditFont;
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), first);
    auto* empty = dynamic_cast<TGlyphRichString*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
    ASSERT_TRUE(empty && empty->RichString.Count() == 1);
    EXPECT_EQ(empty->RichString.GetRichSegment(0).Font, first);
    f.ComboBoxExGlyphLabelFontName->setCurrentIndex(f.FontBoxIndex(f.ComboBoxExGlyphLabelFontName, "GREEKS"));
    f.GlyphRichFontChange();
    f.BitBtnAddRichEditClick();
    auto* label = dynamic_cast<TGlyphRichString*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(label->RichString.Count(), 1);
    EXPECT_EQ(label->RichString.GetRichSegment(0).Font, "GREEKS"); // still empty
    // An escape typed into the label is taken out, which sets the editor's text anew.
    QTest::keyClicks(f.RichEditGlyphLabel, "ab\\nc");
    EXPECT_EQ(f.RichEditGlyphLabel->toPlainText(), "abc");
    ASSERT_EQ(label->RichString.Count(), 1);
    EXPECT_EQ(label->RichString.GetRichSegment(0).Font, "GREEKS");
    EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "GREEKS");
    QTest::keyClicks(f.RichEditGlyphLabel, "d");
    EXPECT_EQ(f.RichEditGlyphLabel->currentFont().family(), "GREEKS");
}

TEST_F(WorkflowForm, LabelTextKeepsItsSizeWhenTheLabelIsShownAgain) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    QTreeWidgetItem* label = f.TreeViewGlyphs->currentItem();
    QTest::keyClicks(f.RichEditGlyphLabel, "A9");
    const auto sizeOfFirst = [&] {
        QTextCursor c(f.RichEditGlyphLabel->document());
        c.movePosition(QTextCursor::NextCharacter);
        // A size the text does not set is the editor's.
        return QFontInfo(c.charFormat().font().resolve(f.RichEditGlyphLabel->document()->defaultFont()))
            .pixelSize();
    };
    const int typed = sizeOfFirst();
    // Another object selected, then the label again: the editor is filled from the label.
    f.BitBtnAddSpaceClick();
    f.TreeViewGlyphs->setCurrentItem(label);
    ASSERT_EQ(f.RichEditGlyphLabel->toPlainText(), "A9");
    EXPECT_EQ(sizeOfFirst(), typed);
}

} // namespace
