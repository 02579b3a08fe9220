// The main form's engraving workflow and the bindings of its controls. The decisions live in the
// widget-free units (Workflow, VideoOverlay); this file binds them to the form's controls. Teach, the
// task tree and panels, templates, keys and video have files of their own (F_MainTeach,
// F_MainTaskTree, F_MainTemplates, F_MainKeys, F_MainVideo).
#include "F_Main.h"
#include "F_Message.h"
#include "F_Settings.h"
#include "F_SettingsDialog.h"
#include "GlyphKinds.h"
#include "LoggingProxy.h"
#include "OrvendalDB.h"
#include "OutsidePrograms.h"
#include "PulseCounters.h"
#include "TaskTree.h"
#include "TemplateList.h"
#include "TemplateXml.h"
#include "TemplatesManager.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LedsRGB.h"
#include "marking/engine/Logging.h"
#include "platform/IniStore.h"

#include "marking/engine/U_uEye.h"
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <utility>

namespace {

// A reason set inside a sentence.
QString LowerFirst(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

void TfrmMain::connectWorkflowControls() {
    Workflow = std::make_unique<TWorkflow>(TreeViewGlyphs);
    Workflow->ShowError = [this](const QString& e) {
        // Closing after a stopped road: no box holds the close up (a logout, a signal).
        if (m_closeAfterRoad)
            LogDebug(e);
        else if (ShowError)
            ShowError(e);
    };
    Workflow->AskOkCancel = [this](const QString& q) { return AskOkCancel && AskOkCancel(q); };
    Workflow->AskContinueRestart = [this](const QString& continueRefused) {
        return AskContinueRestart ? AskContinueRestart(continueRefused) : TEngraveChoice::Cancel;
    };
    // A pass stopped for the form's close marks nothing more, whatever the abort flag says by then.
    Workflow->MarkButtonDown = [this] { return SpeedButtonMark->isChecked() && !m_closeAfterRoad; };
    Workflow->StateChanged = [this](TAIMState s) {
        // A buffer-underrun notice left up from an earlier pass goes when the next pass starts:
        // one shown at the end of a pass is that pass's own.
        if (s == aimsMarking && frmMessage)
            frmMessage->hide();
        SetAIMSState(s);
        // The pass is over: what the engine told during it is shown now.
        if (s != aimsMarking)
            for (const QString& text : std::exchange(PassMessages, {})) {
                if (m_closeAfterRoad)
                    LogDebug(text);
                else
                    ShowEngineError(text);
            }
        // A pass run outside a key's or a button's road: the close waits for its end alone.
        if (s != aimsMarking && m_closeAfterRoad && m_roads == 0)
            QMetaObject::invokeMethod(
                this, [this] { CloseAfterRoad(); }, Qt::QueuedConnection);
        // Abort takes the focus once the pass has enabled it (Esc reaches it anyway).
        if (s == aimsMarking && BitBtnAbort->isEnabled())
            BitBtnAbort->setFocus();
    };
    Workflow->NodeMarked = [this](QTreeWidgetItem* n) { refreshSelected(n); };
    Workflow->InsertRecord = [this](const QString& text, const QString& report) {
        try {
            if (!DataBase)
                DataBase = std::make_unique<TDataModule1>();
            DataBase->Insert(text, report);
        } catch (const std::exception& e) {
            // The engraving is done but its record is lost: the operator must know (told once
            // the pass is over).
            LogDebug(QString("Marking record: ") + e.what());
            return RecordNotSavedText(report, QString::fromUtf8(e.what()));
        }
        return QString();
    };
    Workflow->ReportNumber = [this] { return reportNumber->text().trimmed(); };
    // The counters read the controller's pulse count before the engine starts it again, so that no
    // pulse fired after their last reading is lost.
    Hooks().PulseCountBeforeReset = [](int count) {
        if (frmSettings)
            frmSettings->UpdatePulseCount(count);
        else
            PulseCount::Update(count);
    };
    Workflow->RecordProblem = [this] {
        return TDataModule1::IsKTZ() && reportNumber->text().trimmed().isEmpty()
                   ? QString(kReportNumberMissing)
                   : QString();
    };

    ShowError = [this](const QString& e) {
        // Closing (a signal, the session's end): nobody may be there to answer a box.
        if (m_closeAfterRoad) {
            qWarning("%s", qPrintable(e));
            return;
        }
        QMessageBox::critical(this, windowTitle(), e, QMessageBox::Ok);
    };
    AskContinueRestart = [this](const QString& continueRefused) {
        QMessageBox box(QMessageBox::Question, windowTitle(), "Engrave", QMessageBox::NoButton, this);
        QPushButton* cont = box.addButton("Continue", QMessageBox::YesRole);
        QPushButton* restart = box.addButton("Restart", QMessageBox::NoRole);
        box.addButton(QMessageBox::Cancel);
        // Continue would not line up with what is engraved: offered no more, and the box says why.
        if (!continueRefused.isEmpty()) {
            cont->setEnabled(false);
            box.setInformativeText(continueRefused);
            box.setDefaultButton(restart);
        }
        box.exec();
        if (box.clickedButton() == cont)
            return TEngraveChoice::Continue;
        if (box.clickedButton() == restart)
            return TEngraveChoice::Restart;
        return TEngraveChoice::Cancel;
    };
    AskReplaceTemplate = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::NoButton, this);
        QPushButton* yes = box.addButton(QMessageBox::Yes);
        QPushButton* saveAs = box.addButton("Save As...", QMessageBox::NoRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == yes ? 1 : box.clickedButton() == saveAs ? 0 : -1;
    };
    AskText = [this](const QString& caption, const QString& prompt, QString& value) {
        bool ok = false;
        const QString v = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, value, &ok);
        if (ok)
            value = v;
        return ok;
    };

    // The buttons that start roads do nothing while one runs (its waits take the clicks); a
    // grouped button clicked then does not stay pressed.
    for (QPushButton* aim : {SpeedButtonAlign, SpeedButtonInspect, SpeedButtonMark})
        connectRoad(
            aim, [this, aim] { SpeedButtonAIMClick(aim); }, [this] { PressStateButton(); });
    connectRoad(BitBtnReset, [this] { BitBtnResetClick(); });
    connectRoad(BitBtn3, [this] { BitBtnGoToStartClick(); });
    connect(BitBtnAbort, &QPushButton::clicked, this, &TfrmMain::BitBtnAbortClick);
    connect(BitBtnIncLabel, &QPushButton::clicked, this, &TfrmMain::BitBtnIncLabelClick);
    connect(CheckBox_AutoInc, &QCheckBox::clicked, this, &TfrmMain::CheckBox_AutoIncClick);
    connect(BitBtnFocus, &QPushButton::clicked, this, &TfrmMain::BitBtnFocusClick);
    for (const auto& [button, target] :
         {std::pair{BitBtnFocusLeft, TFocusTarget::Left}, std::pair{BitBtnFocusCenter, TFocusTarget::Center},
          std::pair{BitBtnFocusRight, TFocusTarget::Right}})
        connectRoad(button, [this, target = target] { BitBtnGotoLabelLeftCenterOrRightClick(target); });
    connectRoad(BitBtnGoto1, [this] { BitBtnGotoClick(1); });
    connectRoad(BitBtnGoto2, [this] { BitBtnGotoClick(2); });
    connectRoad(BitBtnGoto3, [this] { BitBtnGotoClick(3); });
    for (const TGlyphKindRow& kind : GlyphKinds())
        if (kind.AddButton)
            connect(this->*kind.AddButton, &QPushButton::clicked, this, kind.Add);
    connect(BitBtnDelTask, &QPushButton::clicked, this, &TfrmMain::BitBtnDelTaskClick);
    connect(BitBtnTaskUp, &QPushButton::clicked, this, &TfrmMain::BitBtnTaskUpClick);
    connect(BitBtnTaskDown, &QPushButton::clicked, this, &TfrmMain::BitBtnTaskDownClick);
    connect(TreeViewGlyphs, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* n) { TreeViewGlyphsChange(n); });
    QList<QLineEdit*> numbers{EditGirdle, EditSlant, EditDiam, EditGrid, Edit_PulseTrainRate};
    for (const TGlyphKindRow& kind : GlyphKinds())
        for (const TPanelField& f : {kind.Height, kind.Offset, kind.Spacing})
            if (f.Field)
                numbers << this->*f.Field;
    for (QLineEdit* e : numbers)
        connect(e, &QLineEdit::textChanged, this, [this, e] { EditFloatChange(e); });
    connect(RichEditGlyphLabel, &QTextEdit::textChanged, this,
            [this] { GlyphPropertiesChange(RichEditGlyphLabel); });
    connect(ComboBoxTemplates, &QComboBox::activated, this, [this] { ComboBoxTemplatesChange(); });
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmMain::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmMain::BitBtn2Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TfrmMain::BitBtn4Click);
    connect(CheckBox_Overlay, &QCheckBox::clicked, this, [this](bool c) { OverlayHidden = !c; });
    connect(CheckBox_HalfVideo, &QCheckBox::clicked, this, [this](bool c) { SetVideoHalfSize(c); });
    connect(CheckBox_Grid, &QCheckBox::toggled, this, [this](bool c) { GridShown = c; });
    for (QRadioButton* b : {RadioButton_CircleLeft, RadioButton_CircleRight, RadioButton_CircleTop,
                            RadioButton_CircleBottom, RadioButton_CircleCenter})
        connect(b, &QRadioButton::clicked, this, &TfrmMain::UpdateCircleLabels);
    connect(ButtonSetCenter, &QPushButton::clicked, this, &TfrmMain::ButtonSetCenterClick);
    connectRoad(BitBtn_CircleGoto, [this] { BitBtn_CircleGotoClick(); });
    connect(BitBtn_CircleClear, &QPushButton::clicked, this, &TfrmMain::BitBtn_CircleClearClick);

    connect(SpinEdit_PulseDuration, &QSpinBox::valueChanged, this,
            [](int v) { Settings::TimedPulseWidth = v; });
    // The test shots wait for their laser: roads as well.
    connectRoad(ButtonSinglePulse, [this] { ButtonSinglePulseClick(); });
    connectRoad(ButtonShootPulseTrain, [this] { ButtonShootPulseTrainClick(); });
    connect(BitBtnPhoto, &QPushButton::clicked, this, &TfrmMain::BitBtnPhotoClick);
    // The debug panel's buttons send commands too: during a pass (Esc stops that) or another
    // road they do nothing. The debug Exit's close comes once its reset has ended; it connects
    // to no controller that is gone.
    RoadButtons << ButtonDebugExit;
    connect(ButtonDebugExit, &QPushButton::clicked, this,
            [this] { RunRoad([this] { ButtonDebugExitClick(); }, false); });
    connectRoad(ButtonHome, [this] { ButtonHomeClick(); });
    connectRoad(ButtonStop, [this] { ButtonStopClick(); });
    connectRoad(ButtonEcamStop, [this] { ButtonEcamStopClick(); });
    connect(TrackBarBrightness, &QSlider::valueChanged, this, [this](int v) {
        if (uEye && uEyePresent)
            uEye->SetBrightness(float(v));
    });
    connect(TrackBarContrast, &QSlider::valueChanged, this, [this](int v) {
        if (uEye && uEyePresent)
            uEye->SetContrast(float(v));
    });
    AskSnapshotFile = [this] {
        QFileDialog dialog(this, "Snapshot", PhotoDir, "JPEG Files (*.jpg)");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("jpg");
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app)
        app->installEventFilter(this);

    if (ResetAndFreeEnable() == 1) {
        BitBtnReset->setText("Reset and Free\r\nHolder (F10)");
        BitBtnReset->setToolTip(QString());
    }
    BitBtn_CircleClearClick();
}

// ---------------------------------------------------------------- workflow

void TfrmMain::syncIn() {
    TWorkflow& w = *Workflow;
    w.AIMState = AIMState;
    w.AxisPosition_X = AxisPosition_X;
    w.AxisPosition_Y = AxisPosition_Y;
    w.AxisPosition_Z = AxisPosition_Z;
    w.AxisPosition_W = AxisPosition_W;
    w.MarkingReference_X = MarkingReference_X;
    w.MarkingReference_Y = MarkingReference_Y;
    w.MarkingReference_Z = MarkingReference_Z;
    w.MarkingReference_A = MarkingReference_A;
    w.Slant = Slant;
    w.GlyphAutoInc = GlyphAutoInc;
}

void TfrmMain::syncOut() {
    const TWorkflow& w = *Workflow;
    AxisPosition_X = w.AxisPosition_X;
    AxisPosition_Y = w.AxisPosition_Y;
    AxisPosition_Z = w.AxisPosition_Z;
    AxisPosition_W = w.AxisPosition_W;
    GlyphAutoInc = w.GlyphAutoInc;
}

void TfrmMain::SetAIMSState(TAIMState state) {
    const bool wasMarking = AIMState == aimsMarking;
    AIMState = state;
    if (Workflow)
        Workflow->AIMState = state;
    if (!m_workflowBox)
        return;
    const int templateIndex = ComboBoxTemplates->currentIndex();
    const TWorkflowControls c = WorkflowControls(state, Settings::UseAaxis, templateIndex);
    for (const TGlyphKindRow& kind : GlyphKinds())
        if (kind.AddButton)
            (this->*kind.AddButton)->setEnabled(c.AddButtons);
    for (QWidget* w : {BitBtnAddText, BitBtnAddSymbol})
        w->setEnabled(c.AddButtons);
    // A panel that keeps its state across the states is frozen while a pass runs all the same:
    // the job as it was when the pass started is the one engraved.
    const bool passEdge = state == aimsMarking || wasMarking;
    for (const TGlyphKindRow& kind : GlyphKinds())
        if (kind.PanelFollowsWorkflow || passEdge)
            (this->*kind.Panel)->setEnabled(c.PropertyPanels);
    for (QWidget* w : {static_cast<QWidget*>(ComboBoxTemplates), static_cast<QWidget*>(SpeedButtonInspect),
                       static_cast<QWidget*>(SpeedButtonMark), static_cast<QWidget*>(BitBtn1),
                       static_cast<QWidget*>(BitBtn2)})
        w->setEnabled(c.TemplatesAndAims);
    if (c.TaskButtons) {
        TreeViewGlyphsChange(TreeViewGlyphs->currentItem());
    } else {
        BitBtnTaskUp->setEnabled(false);
        BitBtnTaskDown->setEnabled(false);
        BitBtnDelTask->setEnabled(false);
    }
    for (QWidget* w : {static_cast<QWidget*>(GroupBoxGirdle), static_cast<QWidget*>(EditGirdle),
                       static_cast<QWidget*>(GroupBoxSlant), static_cast<QWidget*>(EditSlant),
                       static_cast<QWidget*>(RadioButtonFancy)})
        w->setEnabled(c.Diamond);
    RadioButtonRound->setEnabled(c.Round);
    EditDiam->setEnabled(c.Round);
    for (QWidget* w : {BitBtnGoto1, BitBtnGoto2, BitBtnGoto3})
        w->setEnabled(c.StandbyGoto);
    for (QWidget* w : {BitBtnFocusLeft, BitBtnFocusCenter, BitBtnFocusRight})
        w->setEnabled(c.FocusGoto);
    for (QWidget* w :
         {SpeedButtonAlign, BitBtnReset, BitBtnSettings, BitBtnExit, BitBtnEditSymbolList, BitBtnLogos})
        w->setEnabled(c.General);
    BitBtn4->setEnabled(c.CloseTemplate);
    BitBtnAbort->setEnabled(c.Abort);
    for (QWidget* w : {BitBtnPhoto, SpeedButtonRollDown, ButtonSinglePulse, ButtonShootPulseTrain})
        w->setEnabled(c.VideoActions);
    // The stone's report number is read when the pass starts and recorded with it: not changed
    // while it runs.
    reportNumber->setEnabled(c.ReportNumber);
    UpdateCircleLabels();
}

void TfrmMain::SpeedButtonAIMClick(QPushButton* Sender) {
    if (!BitBtn3->isVisibleTo(this) && BitBtnReset->isVisibleTo(this)) {
        syncIn();
        if (Sender == SpeedButtonAlign) {
            SpeedButtonAlign->setChecked(true);
            Workflow->Align();
        } else if (Sender == SpeedButtonInspect) {
            SpeedButtonInspect->setChecked(true);
            Workflow->Inspect();
        } else if (Sender == SpeedButtonMark) {
            // Nothing to mark, or something that would be skipped (reported): the button group
            // only shows the state's button pressed again; no Align or Inspect runs, nothing moves.
            if (!Workflow->IsThereAnythingToMark() || !Workflow->CanMarkAsShown()) {
                (AIMState == aimsInspecting ? SpeedButtonInspect : SpeedButtonAlign)->setChecked(true);
            } else if (!ControllerReady()) {
                // The controller went while a question was open: no pass is started against it
                // (ControllerReady told why and what comes next).
                (AIMState == aimsInspecting ? SpeedButtonInspect : SpeedButtonAlign)->setChecked(true);
            } else {
                SpeedButtonMark->setChecked(true);
                Workflow->EngraveRoad();
                SpeedButtonInspect->setChecked(true);
                if (!MarkingAborted && BitBtnReset->isVisibleTo(this))
                    BitBtnReset->setFocus();
            }
        }
        syncOut();
    }
    if (Laser) {
        Laser->GetPosition(AxisPosition_X, AxisPosition_Y, AxisPosition_Z, AxisPosition_W);
        if (frmSettings)
            frmSettings->UpdatePulseCount(int(std::lround(AxisPosition_W)));
    }
}

bool TfrmMain::IsThereAnythingToMark() {
    syncIn();
    return Workflow->IsThereAnythingToMark();
}

double TfrmMain::TotalLabelWidth() {
    return Workflow->TotalLabelWidth();
}

void TfrmMain::MarkOutLines() {
    syncIn();
    Workflow->MarkOutLines();
    syncOut();
}

void TfrmMain::BitBtnResetClick() {
    // A stage that did not come back after the last pass goes back to the reference before the
    // stone is let go: the reference is where the operator aimed, not where a stop ended.
    if (Workflow->OffReference) {
        syncIn();
        const QString off = Workflow->ReturnToReference();
        if (!off.isEmpty()) {
            if (ShowError)
                ShowError(off);
            return;
        }
    }
    // A setting that keeps Z from lifting stops the Reset before it changes anything: the form
    // keeps showing the stone where it is, at marking height in the closed holder.
    if (Laser) {
        if (const QString problem = TLaser::LiftSettingProblem(); !problem.isEmpty()) {
            if (ShowError)
                ShowError(problem +
                          ". Reset (F10) did nothing: the stone stays at marking height. Correct the "
                          "setting, then press F10 again.");
            return;
        }
    }
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    if (CheckBox_AutoInc->isChecked() && CheckBox_AutoInc->isEnabled() && BitBtnReset->isVisibleTo(this) &&
        sel) {
        if (TGlyph* g = GlyphOfNode(sel)) {
            g->Increment();
            TreeViewGlyphsChange(sel);
        }
    }
    const bool holder = ResetAndFreeEnable() == 1;
    BitBtn3->setVisible(holder);
    BitBtnReset->setVisible(!holder);
    EditSlant->setText("0.0");
    SetAIMSState(aimsAligning);
    Focus().ClearTeachPoints();
    DelMarking();
    SpeedButtonAlign->setChecked(true);
    SpeedButtonAIMClick(SpeedButtonAlign);
    BringToFront();
    SpeedButtonMark->setEnabled(!holder);
    QString why;
    if (Laser && !Laser->MoveToAfterMarkingPosition(&why)) {
        // Z did not lift: the holder is not free, and the form says so (Reset and Engrave as
        // before, no Go to start).
        BitBtn3->hide();
        BitBtnReset->show();
        SpeedButtonMark->setEnabled(
            WorkflowControls(AIMState, Settings::UseAaxis, ComboBoxTemplates->currentIndex())
                .TemplatesAndAims);
        if (ShowError)
            ShowError("Reset (F10) could not lift the stone: " + LowerFirst(why) +
                      ". The holder is not free: the stone stays at marking height.");
        return;
    }
    // The stone is freed: its report number goes with it, so that a forgotten entry cannot file
    // the next stone under it.
    reportNumber->clear();
    MarkingAborted = false;
    Workflow->PassCut = false;
    SelectFirstRichLabel();
    if (LightLED)
        LightLED->LoadLedsTemplate("holderfree");
    try {
        TLoggingProxy::GetInstance()->InsertTotalMachinePulses("TotalMachinePulses",
                                                               QString::number(Settings::TotalPulseCount));
    } catch (const std::exception& e) {
        LogDebug(QString("Service event: ") + e.what());
    }
}

void TfrmMain::BitBtnGoToStartClick() {
    for (QWidget* w : {BitBtnGoto1, BitBtnGoto2, BitBtnGoto3})
        w->setEnabled(false);
    QString why;
    const bool moved = !Laser || Laser->MoveToBeforeMarkingPosition(&why);
    // Back as the state has them (after Reset: aligning, standby moves and Engrave allowed).
    const TWorkflowControls c =
        WorkflowControls(AIMState, Settings::UseAaxis, ComboBoxTemplates->currentIndex());
    for (QWidget* w : {BitBtnGoto1, BitBtnGoto2, BitBtnGoto3})
        w->setEnabled(c.StandbyGoto);
    if (!moved) {
        // The stone is still lifted: the holder stays free, Go to start stays offered.
        if (ShowError)
            ShowError("Go to start (F11) could not bring the stone back: " + LowerFirst(why) +
                      ". The holder stays free; press F11 again once that is put right.");
        return;
    }
    BitBtn3->hide();
    BitBtnReset->show();
    SpeedButtonMark->setEnabled(c.TemplatesAndAims);
    GrabBarCodeFromRegistry();
    RemoveBarCodeFromRegistry();
    TStartOD().StartODApplication(this);
    if (LightLED)
        LightLED->LoadLedsTemplate("inspection");
}

void TfrmMain::ReAlign() {
    SetAIMSState(aimsAligning);
    syncIn();
    if (Workflow->IncrementAfterComplete()) {
        QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
        if (sel && GlyphOfNode(sel) == GlyphAutoInc)
            TreeViewGlyphsChange(sel);
    }
    SpeedButtonAlign->setChecked(true);
    SpeedButtonAIMClick(SpeedButtonAlign);
    if (Settings::DeleteZAZBZCAfterF12) {
        Focus().ClearTeachPoints();
        BringToFront();
    }
}

void TfrmMain::connectRoad(QPushButton* Button, std::function<void()> Road, std::function<void()> Refused) {
    RoadButtons << Button;
    connect(Button, &QPushButton::clicked, this,
            [this, Road = std::move(Road), Refused = std::move(Refused)] {
                if (!RunRoad(Road) && Refused)
                    Refused();
            });
}

void TfrmMain::BitBtnAbortClick() {
    Workflow->Abort();
}

void TfrmMain::DelMarking() {
    for (QTreeWidgetItem* n : NodesInOrder(TreeViewGlyphs))
        if (TGlyph* g = GlyphOfNode(n))
            g->Processed = false;
    // What each kind's setting says of it after a stone. Emptying a label deletes its runs' nodes:
    // walk the top level only.
    auto after = [](TGlyph* g, TAfterStone what) {
        const TGlyphKindRow* kind = KindRow(g);
        return kind && kind->AfterStone == what && AfterStoneSettingOn(*kind);
    };
    for (int i = 0; i < TreeViewGlyphs->topLevelItemCount(); ++i) {
        TGlyph* g = GlyphOfNode(TreeViewGlyphs->topLevelItem(i));
        if (!after(g, TAfterStone::Emptied))
            continue;
        if (GlyphAutoInc == g)
            GlyphAutoInc = nullptr;
        const QSignalBlocker block(RichEditGlyphLabel);
        RichEditGlyphLabel->clear();
        KindRow(g)->Empty(g, RichEditGlyphLabel->document());
    }
    for (bool again = true; again;) {
        again = false;
        for (QTreeWidgetItem* n : NodesInOrder(TreeViewGlyphs)) {
            TGlyph* g = GlyphOfNode(n);
            if (after(g, TAfterStone::Deleted)) {
                if (GlyphAutoInc == g)
                    GlyphAutoInc = nullptr;
                DeleteGlyphNode(n);
                again = true;
                break;
            }
        }
    }
}

void TfrmMain::BitBtnIncLabelClick() {
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    if (TGlyph* g = sel ? GlyphOfNode(sel) : nullptr) {
        g->Increment();
        TreeViewGlyphsChange(sel);
    }
}

void TfrmMain::CheckBox_AutoIncClick() {
    if (DisableGlyphPropertiesChangeEvent)
        return;
    GlyphAutoInc = nullptr;
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    if (CheckBox_AutoInc->isChecked() && sel)
        GlyphAutoInc = GlyphOfNode(sel);
}

void TfrmMain::BitBtnExitClick() {
    if (AIMState == aimsHoming && Laser) {
        Laser->Reset();
        Laser->HardwareFound = false;
    }
    close();
}

void TfrmMain::ButtonDebugExitClick() {
    if (Laser) {
        Laser->Reset();
        Laser->HardwareFound = false;
    }
    close();
}

void TfrmMain::ButtonHomeClick() {
    if (Laser)
        Laser->Initialize();
}

void TfrmMain::ButtonStopClick() {
    if (Laser)
        Laser->Stop();
}

// ---------------------------------------------------------------- the controller

void TfrmMain::PressStateButton() {
    (AIMState == aimsMarking      ? SpeedButtonMark
     : AIMState == aimsInspecting ? SpeedButtonInspect
                                  : SpeedButtonAlign)
        ->setChecked(true);
}

bool TfrmMain::ControllerReady() {
    // The first activation's homing is a road of its own.
    if (!Laser || m_activating)
        return true;
    // A controller that stopped answering is asked once more before it is given up.
    const bool gone = Laser->ControllerLost() || (Laser->ControllerSilent() && !Laser->Answers());
    if (!gone && !m_homeBeforeNextRoad)
        return true;
    if (gone) {
        LogDebug("The motion controller is gone: connecting again before the next action.");
        const bool connected = Laser->Reconnect();
        ShowControllerState();
        if (!connected) {
            if (ShowError)
                ShowError("The motion controller does not answer: nothing was started. Check that it is on "
                          "and its cable; the next action connects to it again.");
            return false;
        }
        m_homeBeforeNextRoad = true;
    }
    // What the controller held is not known any more: set up and homed as at the first activation.
    BitBtnSettings->hide();
    SetAIMSState(aimsHoming);
    Laser->Initialize();
    SetAIMSState(aimsAligning);
    PressStateButton();
    BitBtnSettings->show();
    // The stop it was owed is told with what came of the new connection.
    const QString stopped =
        std::exchange(Laser->StoppedAfterLoss, false) ? QString(" ") + kStoppedAfterLoss : QString();
    ShowControllerState();
    if (!Laser->Initialized) {
        // Gone again while it was set up: the box says so, in the words of the line.
        const bool again = Laser->ControllerLost() || Laser->ControllerSilent();
        if (ShowError)
            ShowError(again ? ControllerLostText(Laser->GoneCause(), Laser->LostDuring) +
                                  " Nothing was started." + stopped
                            : "The motion controller answers again, but the machine could not be set up and "
                              "homed: nothing was started. The next action tries again." +
                                  stopped);
        return false;
    }
    m_homeBeforeNextRoad = false;
    if (ShowError)
        ShowError("The motion controller is connected again and the machine was homed. Align the stone, then "
                  "start again." +
                  stopped);
    return false;
}

void TfrmMain::ShowControllerState() {
    const bool gone = Laser && (Laser->ControllerLost() || Laser->ControllerSilent());
    const QString text = gone ? ControllerLostText(Laser->GoneCause(), Laser->LostDuring) : QString();
    if (LabelControllerLost->text() != text)
        LabelControllerLost->setText(text);
    if (!text.isEmpty())
        PlaceControllerLostLine();
    LabelControllerLost->setVisible(!text.isEmpty());
    // Back on its own (no road connected it anew): the stop it was owed is told once, after the
    // handler that found it answering.
    if (Laser && Laser->StoppedAfterLoss && !RoadRunning()) {
        Laser->StoppedAfterLoss = false;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_closeAfterRoad)
                    LogDebug(kStoppedAfterLoss);
                else if (ShowError)
                    ShowError(kStoppedAfterLoss);
            },
            Qt::QueuedConnection);
    }
    if (text.isEmpty())
        return;
    for (QLabel* l : {Label_ActualPosition_X, Label_ActualPosition_Y, Label_ActualPosition_Z,
                      Label_ActualPosition_A, Label_ActualPosition_W})
        l->setText("lost");
}
