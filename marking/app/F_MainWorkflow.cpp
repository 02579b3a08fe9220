// The main form's workflow, teach, task tree, template, key and video handlers. The decisions live
// in the widget-free units (Workflow, TeachFocus, TaskTree, TemplateXml, Keys, VideoOverlay); this
// file binds them to the form's controls.
#include "F_Main.h"
#include "F_Settings.h"
#include "F_SettingsDialog.h"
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

namespace {

int ResetAndFreeEnable() {
    return AppRegistry ? AppRegistry->readInteger("AxesHandling", "ResetAndFreeEnable", 1) : 1;
}

QString Num(double v) {
    return QLocale().toString(v, 'g', 15);
}

// Red or the window text colour; a disabled field keeps the look of a disabled field.
void SetRed(QLineEdit* e, bool red) {
    QPalette p = e->palette();
    const QColor normal = QApplication::palette(e).color(QPalette::Active, QPalette::Text);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, QPalette::Text, red ? QColor(Qt::red) : normal);
    e->setPalette(p);
}

// Sets the label editor's text anew in the face and style of its first character (a label is read
// in that one face), with the cursor at the end, where typing and a scanner go on.
void SetLabelPlainText(QTextEdit* edit, const QString& text) {
    QTextCursor first(edit->document());
    first.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    const QTextCharFormat format = first.hasSelection() ? first.charFormat() : edit->currentCharFormat();
    const QSignalBlocker block(edit);
    edit->setPlainText(text);
    QTextCursor all(edit->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    all.movePosition(QTextCursor::End);
    edit->setTextCursor(all);
    edit->mergeCurrentCharFormat(format);
}

// Fills the label editor with a label's segments at the editor's font size, with the cursor at the
// end; the editor's handlers do not run. Clearing the editor first keeps the format it types in.
void SetLabelSegments(QTextEdit* edit, const TRichString& segments) {
    const QSignalBlocker block(edit);
    edit->clear();
    segments.SetToRichEdit(edit->document(), edit->font().pointSizeF());
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
}

} // namespace

// Text without a face of its own (an empty label, a character whose format was lost) is read in the
// editor's default face: that is the face of a new label, never the form's own face.
void TfrmMain::SetNewLabelFace(const QString& Face) {
    QFont base = RichEditGlyphLabel->document()->defaultFont();
    base.setFamilies({Face});
    RichEditGlyphLabel->document()->setDefaultFont(base);
}

QFont TfrmMain::LabelTypingFont(const QString& Face, int Style) const {
    QFont f(Face);
    SetFontStyleIndex(f, Style);
    // The editor's size may be given in pixels (the form's font) or in points.
    const QFont shown = RichEditGlyphLabel->document()->defaultFont();
    if (shown.pixelSize() > 0)
        f.setPixelSize(shown.pixelSize());
    else if (shown.pointSizeF() > 0)
        f.setPointSizeF(shown.pointSizeF());
    return f;
}

void TfrmMain::connectWorkflowControls() {
    Workflow = std::make_unique<TWorkflow>(TreeViewGlyphs);
    Workflow->ShowError = [this](const QString& e) {
        if (ShowError)
            ShowError(e);
    };
    Workflow->AskOkCancel = [this](const QString& q) { return AskOkCancel && AskOkCancel(q); };
    Workflow->AskContinueRestart = [this] {
        return AskContinueRestart ? AskContinueRestart() : TEngraveChoice::Cancel;
    };
    Workflow->MarkButtonDown = [this] { return SpeedButtonMark->isChecked(); };
    Workflow->StateChanged = [this](TAIMState s) {
        SetAIMSState(s);
        // Abort takes the focus once the pass has enabled it (Esc reaches it anyway).
        if (s == aimsMarking && BitBtnAbort->isEnabled())
            BitBtnAbort->setFocus();
    };
    Workflow->NodeMarked = [this](QTreeWidgetItem* n) { refreshSelected(n); };
    Workflow->InsertRecord = [this](const QString& text) {
        try {
            if (!DataBase)
                DataBase = std::make_unique<TDataModule1>();
            DataBase->Insert(text, reportNumber->text().trimmed());
        } catch (const std::exception& e) {
            // The engraving is done but its record is lost: the operator must know.
            LogDebug(QString("Marking record: ") + e.what());
            if (ShowError)
                ShowError(RecordNotSavedText(reportNumber->text().trimmed(), QString::fromUtf8(e.what())));
        }
    };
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

    ShowError = [this](const QString& e) { QMessageBox::critical(this, windowTitle(), e, QMessageBox::Ok); };
    AskContinueRestart = [this] {
        QMessageBox box(QMessageBox::Question, windowTitle(), "Engrave", QMessageBox::NoButton, this);
        QPushButton* cont = box.addButton("Continue", QMessageBox::YesRole);
        QPushButton* restart = box.addButton("Restart", QMessageBox::NoRole);
        box.addButton(QMessageBox::Cancel);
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

    connect(SpeedButtonAlign, &QPushButton::clicked, this, [this] { SpeedButtonAIMClick(SpeedButtonAlign); });
    connect(SpeedButtonInspect, &QPushButton::clicked, this,
            [this] { SpeedButtonAIMClick(SpeedButtonInspect); });
    connect(SpeedButtonMark, &QPushButton::clicked, this, [this] { SpeedButtonAIMClick(SpeedButtonMark); });
    connect(BitBtnReset, &QPushButton::clicked, this, &TfrmMain::BitBtnResetClick);
    connect(BitBtn3, &QPushButton::clicked, this, &TfrmMain::BitBtnGoToStartClick);
    connect(BitBtnAbort, &QPushButton::clicked, this, &TfrmMain::BitBtnAbortClick);
    connect(BitBtnIncLabel, &QPushButton::clicked, this, &TfrmMain::BitBtnIncLabelClick);
    connect(CheckBox_AutoInc, &QCheckBox::clicked, this, &TfrmMain::CheckBox_AutoIncClick);
    connect(BitBtnFocus, &QPushButton::clicked, this, &TfrmMain::BitBtnFocusClick);
    connect(BitBtnFocusLeft, &QPushButton::clicked, this,
            [this] { BitBtnGotoLabelLeftCenterOrRightClick(TFocusTarget::Left); });
    connect(BitBtnFocusCenter, &QPushButton::clicked, this,
            [this] { BitBtnGotoLabelLeftCenterOrRightClick(TFocusTarget::Center); });
    connect(BitBtnFocusRight, &QPushButton::clicked, this,
            [this] { BitBtnGotoLabelLeftCenterOrRightClick(TFocusTarget::Right); });
    connect(BitBtnGoto1, &QPushButton::clicked, this, [this] { BitBtnGotoClick(1); });
    connect(BitBtnGoto2, &QPushButton::clicked, this, [this] { BitBtnGotoClick(2); });
    connect(BitBtnGoto3, &QPushButton::clicked, this, [this] { BitBtnGotoClick(3); });
    connect(BitBtnAddRichEdit, &QPushButton::clicked, this, &TfrmMain::BitBtnAddRichEditClick);
    connect(BitBtnAddSpace, &QPushButton::clicked, this, &TfrmMain::BitBtnAddSpaceClick);
    connect(BitBtnAddLogo, &QPushButton::clicked, this, &TfrmMain::BitBtnAddLogoClick);
    connect(BitBtnAddPhoto, &QPushButton::clicked, this, &TfrmMain::BitBtnAddPhotoClick);
    connect(BitBtnDelTask, &QPushButton::clicked, this, &TfrmMain::BitBtnDelTaskClick);
    connect(BitBtnTaskUp, &QPushButton::clicked, this, &TfrmMain::BitBtnTaskUpClick);
    connect(BitBtnTaskDown, &QPushButton::clicked, this, &TfrmMain::BitBtnTaskDownClick);
    connect(TreeViewGlyphs, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* n) { TreeViewGlyphsChange(n); });
    for (QLineEdit* e :
         {EditGirdle, EditSlant, EditDiam, EditGlyphLabelHeight, EditGlyphLabelOffset, EditGlyphLabelSpacing,
          EditGlyphTextHeight, EditGlyphTextOffset, EditGlyphTextSpacing, EditGlyphSymbolsHeight,
          EditGlyphSymbolsOffset, EditGlyphSymbolsSpacing, EditGlyphSpaceWidth, EditGlyphLogoHeight,
          EditGlyphLogoOffset, EditGlyphPhotoHeight, EditGlyphPhotoOffset, EditGrid, Edit_PulseTrainRate})
        connect(e, &QLineEdit::textChanged, this, [this, e] { EditFloatChange(e); });
    connect(RichEditGlyphLabel, &QTextEdit::textChanged, this,
            [this] { GlyphPropertiesChange(RichEditGlyphLabel); });
    connect(ComboBoxTemplates, &QComboBox::activated, this, [this] { ComboBoxTemplatesChange(); });
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmMain::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmMain::BitBtn2Click);
    connect(BitBtnCloseTemplate, &QPushButton::clicked, this, &TfrmMain::BitBtn4Click);
    connect(CheckBox_Overlay, &QCheckBox::clicked, this, [this](bool c) { OverlayHidden = !c; });
    connect(CheckBox_HalfVideo, &QCheckBox::clicked, this, [this](bool c) { SetVideoHalfSize(c); });
    connect(CheckBox_Grid, &QCheckBox::toggled, this, [this](bool c) { GridShown = c; });
    for (QRadioButton* b : {RadioButton_CircleLeft, RadioButton_CircleRight, RadioButton_CircleTop,
                            RadioButton_CircleBottom, RadioButton_CircleCenter})
        connect(b, &QRadioButton::clicked, this, &TfrmMain::UpdateCircleLabels);
    connect(ButtonSetCenter, &QPushButton::clicked, this, &TfrmMain::ButtonSetCenterClick);
    connect(BitBtn_CircleGoto, &QPushButton::clicked, this, &TfrmMain::BitBtn_CircleGotoClick);
    connect(BitBtn_CircleClear, &QPushButton::clicked, this, &TfrmMain::BitBtn_CircleClearClick);

    connect(SpinEdit_PulseDuration, &QSpinBox::valueChanged, this,
            [](int v) { Settings::TimedPulseWidth = v; });
    connect(ButtonSinglePulse, &QPushButton::clicked, this, &TfrmMain::ButtonSinglePulseClick);
    connect(ButtonShootPulseTrain, &QPushButton::clicked, this, &TfrmMain::ButtonShootPulseTrainClick);
    connect(BitBtnPhoto, &QPushButton::clicked, this, &TfrmMain::BitBtnPhotoClick);
    connect(ButtonDebugExit, &QPushButton::clicked, this, &TfrmMain::ButtonDebugExitClick);
    connect(ButtonHome, &QPushButton::clicked, this, &TfrmMain::ButtonHomeClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TfrmMain::ButtonStopClick);
    connect(ButtonEcamStop, &QPushButton::clicked, this, &TfrmMain::ButtonEcamStopClick);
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
    AIMState = state;
    if (Workflow)
        Workflow->AIMState = state;
    if (!m_workflowBox)
        return;
    const int templateIndex = ComboBoxTemplates->currentIndex();
    const TWorkflowControls c = WorkflowControls(state, Settings::UseAaxis, templateIndex);
    for (QWidget* w :
         {BitBtnAddRichEdit, BitBtnAddText, BitBtnAddSymbol, BitBtnAddSpace, BitBtnAddLogo, BitBtnAddPhoto})
        w->setEnabled(c.AddButtons);
    // The symbol-list panel keeps its state.
    for (QWidget* w : {GroupBoxNodeRichText, GroupBoxNodeText, GroupBoxNodeChar, GroupBoxNodeLogo,
                       GroupBoxNodePhoto, GroupBoxNodeSpace})
        w->setEnabled(c.PropertyPanels);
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
    BitBtnCloseTemplate->setEnabled(c.CloseTemplate);
    BitBtnAbort->setEnabled(c.Abort);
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
    if (Laser)
        Laser->MoveToAfterMarkingPosition();
    // The stone is freed: its report number goes with it, so that a forgotten entry cannot file
    // the next stone under it.
    reportNumber->clear();
    MarkingAborted = false;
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
    if (Laser)
        Laser->MoveToBeforeMarkingPosition();
    for (QWidget* w : {BitBtnGoto1, BitBtnGoto2, BitBtnGoto3})
        w->setEnabled(true);
    BitBtn3->hide();
    BitBtnReset->show();
    SpeedButtonMark->setEnabled(true);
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

void TfrmMain::BitBtnAbortClick() {
    Workflow->Abort();
}

void TfrmMain::DelMarking() {
    for (QTreeWidgetItem* n : NodesInOrder(TreeViewGlyphs))
        if (TGlyph* g = GlyphOfNode(n))
            g->Processed = false;
    // Emptying a label deletes its runs' nodes: walk the top level only.
    if (Settings::DeleteLabelAfterF10) {
        for (int i = 0; i < TreeViewGlyphs->topLevelItemCount(); ++i) {
            auto* label = dynamic_cast<TGlyphRichString*>(GlyphOfNode(TreeViewGlyphs->topLevelItem(i)));
            if (!label)
                continue;
            if (GlyphAutoInc == label)
                GlyphAutoInc = nullptr;
            const QSignalBlocker block(RichEditGlyphLabel);
            RichEditGlyphLabel->clear();
            label->UpDate(RichEditGlyphLabel->document(), label->RelativeSize, label->Offset, label->Spacing);
        }
    }
    auto purge = [this](auto isKind, bool on) {
        if (!on)
            return;
        for (bool again = true; again;) {
            again = false;
            for (QTreeWidgetItem* n : NodesInOrder(TreeViewGlyphs)) {
                TGlyph* g = GlyphOfNode(n);
                if (g && isKind(g)) {
                    if (GlyphAutoInc == g)
                        GlyphAutoInc = nullptr;
                    DeleteGlyphNode(n);
                    again = true;
                    break;
                }
            }
        }
    };
    purge([](TGlyph* g) { return dynamic_cast<TGlyphPhoto*>(g) != nullptr; },
          Settings::DeletePictureAfterF10);
    purge([](TGlyph* g) { return dynamic_cast<TGlyphLogo*>(g) != nullptr; }, Settings::DeleteLogoAfterF10);
    purge([](TGlyph* g) { return dynamic_cast<TGlyphSpace*>(g) != nullptr; }, Settings::DeleteSpaceAfterF10);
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

// ---------------------------------------------------------------- teach

void TfrmMain::BitBtnFocusClick() {
    Focus().SetFocus(AxisPosition_X, AxisPosition_Z, MarkingReference_X, MarkingReference_Z);
}

void TfrmMain::SetFocusCurvature() {
    Focus().SetFocusCurvature(MarkingReference_X, MarkingReference_Z);
}

double TfrmMain::GetFocusHeight(double X) const {
    return Workflow->Focus.GetFocusHeight(X);
}

void TfrmMain::BitBtnGotoLabelLeftCenterOrRightClick(TFocusTarget Target) {
    if (Laser)
        Laser->Stop();
    syncIn();
    TXYTransform t;
    BuildMarkingTransform(t, GirdleHeight, Slant, MarkingReference_X, MarkingReference_Y);
    TCoord pmin, pmax;
    Workflow->GetMarkingExtends(t, pmin, pmax);
    const TTeachFocus& f = Focus();
    switch (Target) {
    case TFocusTarget::Left:
        LogDebug("Teach - left was clicked");
        LogDebug("Teach - curvature left x: " + Num(f.CuvatureLeft_X));
        break;
    case TFocusTarget::Right:
        LogDebug(
            "Teach - right was clicked. Note behavior might change in the future: right = mirror of left.");
        LogDebug("Teach - curvature rigth x: " + Num(f.CuvatureRight_X));
        break;
    case TFocusTarget::Center:
        LogDebug("Teach - marking reference x : " + Num(MarkingReference_X));
        break;
    }
    const double x = f.TargetX(Target, MarkingReference_X, pmin.X, pmax.X);
    if (Target == TFocusTarget::Left)
        LogDebug("Teach - marking reference x + curvature left x: " + Num(x));
    else if (Target == TFocusTarget::Right)
        LogDebug("Teach - marking reference x + curvature right x: " + Num(x));
    const double z = f.GetFocusHeight(x);
    if (Laser) {
        Laser->WaitOnMotionComplete();
        Laser->MoveTo(x, MarkingReference_Y, z);
    }
    LogDebug("Teach - laser moved to [" + Num(x) + "] marking reference y [" + Num(MarkingReference_Y) +
             "] focus height [" + Num(z) + "]");
}

void TfrmMain::ButtonEcamStopClick() {
    if (Laser)
        Laser->XZ_ECAM_Stop();
}

// ---------------------------------------------------------------- task tree and panels

bool TfrmMain::FieldAllowsSmall(const QLineEdit* Field) const {
    return Field == EditSlant || Field == EditGlyphLabelOffset || Field == EditGlyphLogoOffset ||
           Field == EditGlyphPhotoOffset || Field == EditGlyphTextOffset || Field == EditGlyphSymbolsOffset ||
           Field == EditGlyphLabelSpacing || Field == EditGlyphTextSpacing ||
           Field == EditGlyphSymbolsSpacing || Field == EditGlyphSpaceWidth;
}

double TfrmMain::FieldFraction(const QLineEdit* Field, double Default) const {
    const auto it = FieldValues.constFind(Field);
    if (it != FieldValues.constEnd())
        return *it / 100;
    // A text set before the field's change handler was connected counts when it is valid.
    std::optional<double> v = FieldValue(Field->text(), FieldAllowsSmall(Field));
    if (v && Field == EditGlyphPhotoHeight && *v / 100 > MaxPhotoHeight)
        v.reset();
    return v ? *v / 100 : Default;
}

void TfrmMain::refreshSelected(QTreeWidgetItem* node) {
    if (node && node == TreeViewGlyphs->currentItem())
        TreeViewGlyphsChange(node);
}

void TfrmMain::BitBtnAddRichEditClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, "Label");
    // The label is made from the editor: empty, in the new label's face.
    {
        const QSignalBlocker block(RichEditGlyphLabel);
        RichEditGlyphLabel->clear();
        SetNewLabelFace(DefaultRichEditFont);
    }
    new TGlyphRichString(n, RichEditGlyphLabel->document(), FieldFraction(EditGlyphLabelHeight, 0.8),
                         FieldFraction(EditGlyphLabelOffset, 0), FieldFraction(EditGlyphLabelSpacing, 0));
    TreeViewGlyphs->setCurrentItem(n);
    // A new label starts empty, in the default font and style.
    const QSignalBlocker block(RichEditGlyphLabel);
    RichEditGlyphLabel->clear();
    RichEditGlyphLabel->setCurrentFont(LabelTypingFont(DefaultRichEditFont, DefaultRichEditStyle));
    if (auto* label = dynamic_cast<TGlyphRichString*>(GlyphOfNode(n)))
        label->UpDate(RichEditGlyphLabel->document(), label->RelativeSize, label->Offset, label->Spacing);
    // The font and style boxes show what typing will use.
    RichEditGlyphLabelSelectionChange();
    RichEditGlyphLabel->setFocus();
}

void TfrmMain::BitBtnAddTextClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, "Text");
    const QFont font = EditGlyphTextLabel->font();
    new TGlyphString(n, EditGlyphTextLabel->text(), font.family(), IndexToFontStyle(FontStyleIndex(font)),
                     FieldFraction(EditGlyphTextHeight, 0.8), FieldFraction(EditGlyphTextOffset, 0),
                     FieldFraction(EditGlyphTextSpacing, 0));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnAddSpaceClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, "Space");
    new TGlyphSpace(n, FieldFraction(EditGlyphSpaceWidth, 0.5));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnAddLogoClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, "Logo");
    new TGlyphLogo(n, LogoFilePath(DefaultLogoName), FieldFraction(EditGlyphLogoHeight, 0.8),
                   FieldFraction(EditGlyphLogoOffset, 0));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnAddPhotoClick() {
    TTaskTreeItem* n = AppendTaskNode(TreeViewGlyphs, "Photo");
    new TGlyphPhoto(n, ImageDefaultBitmap, FieldFraction(EditGlyphPhotoHeight, 0.8),
                    FieldFraction(EditGlyphPhotoOffset, 0));
    TreeViewGlyphs->setCurrentItem(n);
}

void TfrmMain::BitBtnDelTaskClick() {
    MarkingAborted = false;
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    if (!sel)
        return;
    DeleteTask(TreeViewGlyphs, sel, GlyphAutoInc);
    if (TreeViewGlyphs->topLevelItemCount() == 0)
        TreeViewGlyphsChange(nullptr);
}

void TfrmMain::BitBtnTaskUpClick() {
    if (QTreeWidgetItem* sel = TreeViewGlyphs->currentItem()) {
        MoveTaskUp(TreeViewGlyphs, sel);
        TreeViewGlyphsChange(sel);
    }
}

void TfrmMain::BitBtnTaskDownClick() {
    if (QTreeWidgetItem* sel = TreeViewGlyphs->currentItem()) {
        MoveTaskDown(TreeViewGlyphs, sel);
        TreeViewGlyphsChange(sel);
    }
}

void TfrmMain::TreeViewGlyphsChange(QTreeWidgetItem* Node) {
    const TTaskButtons b = TaskButtonsFor(Node, AIMState);
    BitBtnTaskUp->setEnabled(b.Up);
    BitBtnTaskDown->setEnabled(b.Down);
    BitBtnDelTask->setEnabled(b.Delete);
    TGlyph* g = Node ? GlyphOfNode(Node) : nullptr;
    showPanelFor(g);
    DisableGlyphPropertiesChangeEvent = true;
    switch (PanelFor(g)) {
    case TPropertyPanel::Label: {
        auto* label = static_cast<TGlyphRichString*>(g);
        SetLabelSegments(RichEditGlyphLabel, label->RichString);
        EditGlyphLabelHeight->setText(PercentText(label->RelativeSize));
        EditGlyphLabelOffset->setText(PercentText(label->Offset));
        EditGlyphLabelSpacing->setText(PercentText(label->Spacing));
        CheckBox_AutoInc->setChecked(g == GlyphAutoInc);
        RichEditGlyphLabelSelectionChange();
        break;
    }
    case TPropertyPanel::Text: {
        auto* run = static_cast<TGlyphString*>(g);
        ComboBoxExGlyphTextFontName->setCurrentIndex(
            FontBoxIndex(ComboBoxExGlyphTextFontName, run->FontName));
        ComboBoxGlyphTextFontStyle->setCurrentIndex(FontStyleToIndex(run->FontStyle));
        QFont font(run->FontName);
        SetFontStyleIndex(font, FontStyleToIndex(run->FontStyle));
        EditGlyphTextLabel->setFont(font);
        EditGlyphTextLabel->setText(run->TextLabel);
        EditGlyphTextHeight->setText(PercentText(run->RelativeSize));
        EditGlyphTextOffset->setText(PercentText(run->Offset));
        EditGlyphTextSpacing->setText(PercentText(run->Spacing));
        // Runs of a label are edited through the label.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 EditGlyphTextLabel, EditGlyphTextHeight, EditGlyphTextOffset, EditGlyphTextSpacing,
                 ComboBoxExGlyphTextFontName, ComboBoxGlyphTextFontStyle})
            w->setEnabled(!run->Parent);
        break;
    }
    case TPropertyPanel::Space:
        EditGlyphSpaceWidth->setText(PercentText(g->RelativeSize));
        break;
    case TPropertyPanel::Logo:
        EditGlyphLogoHeight->setText(PercentText(g->RelativeSize));
        EditGlyphLogoOffset->setText(PercentText(g->Offset));
        LoadLogoList();
        DefaultLogoName = LogoNameFromFile(static_cast<TGlyphLogo*>(g)->FileName);
        ComboBoxLogo->setCurrentIndex(ComboBoxLogo->findText(DefaultLogoName));
        DrawLogoOnImageLogo(static_cast<TGlyphLogo*>(g));
        RadioGroupLogoProcessed->SetItemIndex(g->Processed ? 1 : 0);
        break;
    case TPropertyPanel::Photo:
        EditGlyphPhotoHeight->setText(PercentText(g->RelativeSize));
        EditGlyphPhotoOffset->setText(PercentText(g->Offset));
        showPhoto(static_cast<TGlyphPhoto*>(g));
        RadioGroupPhotoProcessed->SetItemIndex(g->Processed ? 1 : 0);
        break;
    case TPropertyPanel::Symbols: {
        auto* list = static_cast<TGlyphWideString*>(g);
        EditGlyphSymbolsFontName->setText(list->FontName);
        EditGlyphSymbolsFontStyle->setText(FontStyleName(list->FontStyle));
        DefaultSymbolList = list->WideLabel;
        SymbolImageFont = QFont(list->FontName);
        SetFontStyleIndex(SymbolImageFont, FontStyleToIndex(list->FontStyle));
        EditGlyphSymbolsHeight->setText(PercentText(list->RelativeSize));
        EditGlyphSymbolsOffset->setText(PercentText(list->Offset));
        EditGlyphSymbolsSpacing->setText(PercentText(list->Spacing));
        for (QWidget* w : std::initializer_list<QWidget*>{EditGlyphSymbolsHeight, EditGlyphSymbolsOffset,
                                                          EditGlyphSymbolsSpacing, EditGlyphSymbolsFontName,
                                                          EditGlyphSymbolsFontStyle})
            w->setEnabled(!list->Parent);
        BitBtnEditSymbolList->setVisible(!list->Parent);
        DrawSymbolList();
        break;
    }
    case TPropertyPanel::Char:
        showCharacter(static_cast<TGlyphChar*>(g));
        break;
    default:
        break;
    }
    DisableGlyphPropertiesChangeEvent = false;
}

void TfrmMain::FormatRichLabelText() {
    const QString plain = RichEditGlyphLabel->toPlainText();
    const QString cleaned =
        FormatLabelText(plain, Settings::FormatLabelText,
                        CurrentCustomFonts.contains(ComboBoxExGlyphLabelFontName->currentText()));
    if (cleaned != plain)
        SetLabelPlainText(RichEditGlyphLabel, cleaned);
}

void TfrmMain::GlyphPropertiesChange(QObject* Sender) {
    // The label text rule holds for the editor whatever is selected (a scanned bar code arrives
    // before its label exists).
    FormatRichLabelText();
    if (DisableGlyphPropertiesChangeEvent)
        return;
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    TGlyph* g = sel ? GlyphOfNode(sel) : nullptr;
    if (!g)
        return;
    switch (PanelFor(g)) {
    case TPropertyPanel::Label: {
        const QString plain = RichEditGlyphLabel->toPlainText();
        const QString cleaned = RemoveEscapes(plain);
        if (cleaned != plain)
            SetLabelPlainText(RichEditGlyphLabel, cleaned);
        static_cast<TGlyphRichString*>(g)->UpDate(
            RichEditGlyphLabel->document(), FieldFraction(EditGlyphLabelHeight, g->RelativeSize),
            FieldFraction(EditGlyphLabelOffset, g->Offset), FieldFraction(EditGlyphLabelSpacing, g->Spacing));
        break;
    }
    case TPropertyPanel::Text: {
        QFont font(ComboBoxExGlyphTextFontName->currentText());
        SetFontStyleIndex(font, std::max(0, ComboBoxGlyphTextFontStyle->currentIndex()));
        EditGlyphTextLabel->setFont(font);
        static_cast<TGlyphString*>(g)->UpDate(
            EditGlyphTextLabel->text(), font.family(), IndexToFontStyle(FontStyleIndex(font)),
            FieldFraction(EditGlyphTextHeight, g->RelativeSize),
            FieldFraction(EditGlyphTextOffset, g->Offset), FieldFraction(EditGlyphTextSpacing, g->Spacing));
        break;
    }
    case TPropertyPanel::Space:
        static_cast<TGlyphSpace*>(g)->Update(FieldFraction(EditGlyphSpaceWidth, g->RelativeSize));
        break;
    case TPropertyPanel::Char:
        g->Processed = RadioGroupCharProcessed->ItemIndex() == 1;
        break;
    case TPropertyPanel::Symbols: {
        auto* list = static_cast<TGlyphWideString*>(g);
        list->UpDate(DefaultSymbolList, SymbolImageFont.family(),
                     IndexToFontStyle(FontStyleIndex(SymbolImageFont)),
                     FieldFraction(EditGlyphSymbolsHeight, g->RelativeSize),
                     FieldFraction(EditGlyphSymbolsOffset, g->Offset),
                     FieldFraction(EditGlyphSymbolsSpacing, g->Spacing));
        DrawSymbolList();
        EditGlyphSymbolsFontName->setText(list->FontName);
        EditGlyphSymbolsFontStyle->setText(FontStyleName(list->FontStyle));
        break;
    }
    case TPropertyPanel::Logo: {
        if (Sender == RadioGroupLogoProcessed) {
            g->Processed = RadioGroupLogoProcessed->ItemIndex() == 1;
            break;
        }
        auto* logo = static_cast<TGlyphLogo*>(g);
        // Only the logo box changes the drawing: a logo read from elsewhere keeps its file when
        // its size changes.
        QString file = logo->FileName;
        if (Sender == ComboBoxLogo) {
            DefaultLogoName = ComboBoxLogo->currentText();
            file = LogoFilePath(DefaultLogoName);
        }
        logo->UpDate(file, FieldFraction(EditGlyphLogoHeight, g->RelativeSize),
                     FieldFraction(EditGlyphLogoOffset, g->Offset));
        RadioGroupLogoProcessed->SetItemIndex(g->Processed ? 1 : 0);
        DrawLogoOnImageLogo(logo);
        break;
    }
    case TPropertyPanel::Photo: {
        if (Sender == RadioGroupPhotoProcessed) {
            g->Processed = RadioGroupPhotoProcessed->ItemIndex() == 1;
            break;
        }
        auto* photo = static_cast<TGlyphPhoto*>(g);
        RadioGroupPhotoProcessed->SetItemIndex(g->Processed ? 1 : 0);
        photo->UpDate(TrackBarGamma->value() * 0.1, FieldFraction(EditGlyphPhotoHeight, g->RelativeSize),
                      FieldFraction(EditGlyphPhotoOffset, g->Offset));
        DisableGlyphPropertiesChangeEvent = true;
        showPhoto(photo);
        DisableGlyphPropertiesChangeEvent = false;
        break;
    }
    default:
        break;
    }
}

void TfrmMain::EditFloatChange(QLineEdit* Sender) {
    std::optional<double> v = FieldValue(Sender->text(), FieldAllowsSmall(Sender));
    // A photo height is refused where it is typed, with the reason at the field.
    if (Sender == EditGlyphPhotoHeight) {
        const bool tooTall = v && *v / 100 > MaxPhotoHeight;
        Sender->setToolTip(tooTall ? QString("The photo height %1 is more than %2")
                                         .arg(Sender->text().trimmed())
                                         .arg(MaxPhotoHeight * 100)
                                   : QString());
        if (tooTall)
            v.reset();
    }
    SetRed(Sender, !v);
    if (!v)
        return;
    // Only an accepted value is kept: what the objects and the Add buttons take later.
    FieldValues.insert(Sender, *v);
    if (Sender == EditDiam) {
        Diameter = *v;
    } else if (Sender == EditSlant) {
        Slant = *v;
    } else if (Sender == EditGirdle) {
        GirdleHeight = *v;
        if (Workflow && Focus().DropNearPoints(GirdleHeight, MarkingReference_X, MarkingReference_Z))
            LogDebug("Teach - girdle changed, teach points too close to the reference dropped.");
    } else if (Sender == EditGrid) {
        GridSpacing = *v;
    } else if (Sender == Edit_PulseTrainRate) {
        Settings::PulseTrainRate = PulseTrainRate(*v, Settings::MaxReprate);
    } else {
        GlyphPropertiesChange(Sender);
    }
    UpdateMillimetreDisplays();
}

void TfrmMain::SelectFirstRichLabel() {
    if (!Settings::TargetLabelAfterF10)
        return;
    if (QTreeWidgetItem* n = FirstLabelNode(TreeViewGlyphs)) {
        TreeViewGlyphs->setCurrentItem(n);
        RichEditGlyphLabel->setFocus();
        RichEditGlyphLabel->selectAll();
    }
}

void TfrmMain::SelectTemplateLabel() {
    if (ComboBoxTemplates->count() < 1)
        return;
    if (QTreeWidgetItem* n = FirstLabelNode(TreeViewGlyphs))
        TreeViewGlyphs->setCurrentItem(n);
}

// ---------------------------------------------------------------- templates

QString TfrmMain::Tree2XML() {
    return ::Tree2XML(TreeViewGlyphs, QCoreApplication::applicationFilePath());
}

void TfrmMain::XML2Tree(const QString& DocumentLink) {
    // "Add Label" first: the label editor starts empty in the default font and style, so that a
    // template without labels keeps no text of the label shown before.
    BitBtnAddRichEditClick();
    TTemplateReader r;
    r.RichEdit = RichEditGlyphLabel;
    r.DefaultPhoto = ImageDefaultBitmap;
    r.PhotoGammaRead = [this](double gamma) {
        const QSignalBlocker block(TrackBarGamma);
        TrackBarGamma->setValue(int(std::lround(gamma * 10)));
    };
    r.LabelFontRead = [this](const QString& font) {
        for (QComboBox* box : {ComboBoxExGlyphLabelFontName, ComboBoxExGlyphTextFontName}) {
            const QSignalBlocker block(box);
            box->setCurrentIndex(FontBoxIndex(box, font));
        }
        DefaultRichEditFont = font;
        DefaultRichEditStyle = 0;
    };
    r.LogoHeightRead = [this](double h) { EditGlyphLogoHeight->setText(PercentText(h)); };
    GlyphAutoInc = nullptr;
    const QString error = ::XML2Tree(TreeViewGlyphs, DocumentLink, r);
    if (!error.isEmpty() && ShowError)
        ShowError(error);
}

void TfrmMain::FillTemplatesCombo() {
    if (!Templates)
        return;
    const QSignalBlocker block(ComboBoxTemplates);
    ComboBoxTemplates->clear();
    const QStringList& names = Templates->TemplatesNames();
    const QStringList& binds = Templates->TemplatesBinds();
    for (int i = 0; i < names.size(); ++i)
        ComboBoxTemplates->addItem(TemplateEntryText(i, names[i], binds.value(i)));
    ComboBoxTemplates->setCurrentIndex(0);
    UpdateCloseTemplateButton();
}

void TfrmMain::UpdateCloseTemplateButton() {
    BitBtnCloseTemplate->setEnabled(
        WorkflowControls(AIMState, Settings::UseAaxis, ComboBoxTemplates->currentIndex()).CloseTemplate);
}

void TfrmMain::ComboBoxTemplatesChange() {
    if (!Templates)
        return;
    const int index = ComboBoxTemplates->currentIndex();
    const QString text = Templates->GetTemplate(index);
    if (text.isEmpty())
        return;
    XML2Tree(text);
    BitBtnCloseTemplate->setEnabled(index >= 1);
    if (index < 1)
        GroupBoxNodeRichText->hide();
    SelectTemplateLabel();
    SelectFirstRichLabel();
}

QString TfrmMain::AskTemplateName() {
    if (!Templates || !AskText)
        return QString();
    const QStringList names = Templates->TemplatesNames();
    QString name = SuggestTemplateName(names, ComboBoxTemplates->currentIndex());
    for (;;) {
        if (!AskText("Save Template", "Template Name:", name))
            return QString();
        if (name.isEmpty())
            continue;
        // A name that cannot be a template's file name is refused here, before it enters the box.
        if (TemplateNameTaken(names, name) || !IsSafeTemplateName(name)) {
            QMessageBox::warning(this, windowTitle(),
                                 "Template name already exists or not allowed, please retry.");
            continue;
        }
        return name;
    }
}

void TfrmMain::BitBtn1Click() {
    if (!Templates)
        return;
    const int index = ComboBoxTemplates->currentIndex();
    auto savePreview = [this](const QString& path) {
        QString why;
        if (!path.isEmpty() && !SaveJpegImage(ImageBuffer, path + ".jpg", 90, &why))
            throw TemplateError(why.toStdString());
    };
    auto saveAs = [&] {
        const QString name = AskTemplateName();
        if (name.isEmpty())
            return;
        try {
            savePreview(Templates->NewTemplate(name, Tree2XML(), false, QString()));
        } catch (const std::exception& e) {
            if (ShowError)
                ShowError(e.what());
        }
        FillTemplatesCombo();
        ComboBoxTemplates->setCurrentIndex(Templates->IndexOfName(name));
        UpdateCloseTemplateButton();
    };
    if (index < 1) {
        saveAs();
        return;
    }
    const int answer =
        AskReplaceTemplate
            ? AskReplaceTemplate("Replace Template \"" + Templates->TemplatesNames().value(index) + "\"?")
            : -1;
    if (answer == 1) {
        Templates->SetTemplate(index, Tree2XML());
        try {
            savePreview(Templates->ExportTemplate(index));
        } catch (const std::exception& e) {
            if (ShowError)
                ShowError(e.what());
        }
    } else if (answer == 0) {
        saveAs();
    }
}

void TfrmMain::BitBtn2Click() {
    if (!Templates)
        return;
    if (!TemplatesManager)
        TemplatesManager = new TFTemplatesManager(this);
    TemplatesManager->SetTemplatesList(Templates->GetTemplatesPathLinks());
    TemplatesManager->ShowManager();
    TimerTemplates->start();
}

void TfrmMain::TimerTemplatesTimer() {
    if (TemplatesManager && TemplatesManager->isActivated())
        return;
    TimerTemplates->stop();
    if (TemplatesManager)
        ImportTemplates(TemplatesManager->GetOpenTemplatesNames());
}

void TfrmMain::ImportTemplates(const QStringList& List) {
    if (!Templates || List.isEmpty())
        return;
    for (const QString& name : List) {
        try {
            Templates->ImportTemplate(name);
        } catch (const std::exception& e) {
            if (ShowError)
                ShowError(e.what());
        }
    }
    FillTemplatesCombo();
}

void TfrmMain::BitBtn4Click() {
    const int index = ComboBoxTemplates->currentIndex();
    if (!Templates || index <= 0)
        return;
    if (Templates->CloseTemplate(index)) {
        FillTemplatesCombo();
        ComboBoxTemplates->setCurrentIndex(index - 1);
        ComboBoxTemplatesChange();
    }
}

void TfrmMain::ImportLinkedTemplates() {
    if (!Templates || !Settings::AutoTemplateName)
        return;
    const QStringList links = Templates->GetTemplatesPathLinks();
    for (const QString& l : links) {
        try {
            Templates->ImportTemplate(l);
        } catch (const std::exception& e) {
            LogDebug(QString("Template import: ") + e.what());
        }
    }
    FillTemplatesCombo();
}

// ---------------------------------------------------------------- keys, jog and wheel

bool TfrmMain::FormKeyDown(int Key, Qt::KeyboardModifiers Shift, bool Keypad) {
    TKeyboard kb;
    kb.Ctrl = Shift & Qt::ControlModifier;
    kb.Alt = Shift & Qt::AltModifier;
    kb.Shift = Shift & Qt::ShiftModifier;
    kb.Keypad = Keypad;
    kb.Held = HeldKeys;
    auto refill = [this](int index) {
        FillTemplatesCombo();
        ComboBoxTemplates->setCurrentIndex(index);
    };
    switch (ModifierAction(kb, Key)) {
    case TKeyAction::SlantUp:
        SpinButtonSlantUpClick();
        break;
    case TKeyAction::SlantDown:
        SpinButtonSlantDownClick();
        break;
    case TKeyAction::BindPermanent:
        if (Templates) {
            const int index = ComboBoxTemplates->currentIndex();
            Templates->SetItemRegBind(index, KeyCodeText(Key));
            refill(index);
        }
        break;
    case TKeyAction::LedsRotateMinus:
        if (LightLED)
            LightLED->DirectRotateMoins();
        break;
    case TKeyAction::LedsRotatePlus:
        if (LightLED)
            LightLED->DirectRotatePlus();
        break;
    case TKeyAction::GirdleUp:
        SpinButtonSizeUpClick(SpinButtonGirdle);
        break;
    case TKeyAction::GirdleDown:
        SpinButtonSizeDownClick(SpinButtonGirdle);
        break;
    case TKeyAction::BindTemporary:
        if (Templates) {
            const int index = ComboBoxTemplates->currentIndex();
            Templates->SetItemTempBind(index, KeyCodeText(Key));
            refill(index);
        }
        break;
    case TKeyAction::LoadBound:
        if (Templates) {
            const int index = Templates->GetItemTempBind(KeyCodeText(Key));
            if (index >= 0)
                ComboBoxTemplates->setCurrentIndex(index);
            ComboBoxTemplatesChange();
        }
        break;
    case TKeyAction::None:
        break;
    }

    bool jogged = false;
    for (const TJogStep& s : KeyJogSteps(kb, Key, AIMState)) {
        if (!Laser)
            break;
        jogged = PressedKeyJogs(kb, Key);
        if (s.Axis == jaX)
            Laser->IncrementX(s.MM);
        else if (s.Axis == jaY)
            Laser->IncrementY(s.MM);
        else if (s.Axis == jaZ)
            Laser->IncrementZ(s.MM);
    }

    switch (Key) {
    case Qt::Key_F2:
        OverlayHidden = !OverlayHidden;
        CheckBox_Overlay->setChecked(!OverlayHidden);
        break;
    case Qt::Key_F3:
        SetVideoHalfSize(!HalfVideo);
        break;
    case Qt::Key_F4:
        CheckBox_Grid->setChecked(!GridShown);
        break;
    case Qt::Key_F9:
        LogDebug("F9 clicked start");
        if (SpeedButtonMark->isEnabled() && SpeedButtonMark->isVisibleTo(this)) {
            LogDebug("F9 clicked speed button aim click start");
            SpeedButtonMark->setChecked(true);
            SpeedButtonAIMClick(SpeedButtonMark);
            LogDebug("F9 clicked speed button aim click end");
        }
        LogDebug("F9 clicked end");
        break;
    case Qt::Key_F10:
        if (BitBtnReset->isEnabled()) {
            LogDebug("F10 clicked start");
            BitBtnResetClick();
            LogDebug("F10 clicked end");
        }
        break;
    case Qt::Key_F11:
        LogDebug("F11 clicked start");
        if (ResetAndFreeEnable() == 1)
            BitBtnGoToStartClick();
        LogDebug("F11 clicked end");
        break;
    case Qt::Key_F12:
        if (BitBtnReset->isEnabled()) {
            LogDebug("F12 clicked start");
            ReAlign();
            LogDebug("F12 clicked end");
        }
        break;
    default:
        break;
    }
    return jogged;
}

void TfrmMain::FormKeyPress(int Key) {
    if (Key == Qt::Key_Escape && BitBtnAbort->isEnabled())
        BitBtnAbortClick();
}

bool TfrmMain::FormMouseWheel(int Direction, Qt::KeyboardModifiers Shift) {
    auto within = [this](std::initializer_list<QWidget*> ws) {
        for (QWidget* w : ws)
            if (WinControlUnderMouse && (WinControlUnderMouse == w || w->isAncestorOf(WinControlUnderMouse)))
                return true;
        return false;
    };
    if (within({SpinButtonGirdle, EditGirdle, GroupBoxGirdle})) {
        Direction > 0 ? SpinButtonSizeUpClick(SpinButtonGirdle) : SpinButtonSizeDownClick(SpinButtonGirdle);
        return true;
    }
    if (within({SpinButtonSlant, EditSlant, GroupBoxSlant})) {
        Direction > 0 ? SpinButtonSlantUpClick() : SpinButtonSlantDownClick();
        return true;
    }
    const int m = WheelMagnitude(Shift & Qt::ShiftModifier, Shift & Qt::ControlModifier);
    const TJogAxis axis = within({PanelJogX})   ? jaX
                          : within({PanelJogY}) ? jaY
                          : within({PanelJogZ}) ? jaZ
                                                : jaNone;
    double dx = 0, dy = 0, dz = 0;
    if (Laser && axis != jaNone)
        Laser->DistanceToTarget(dx, dy, dz);
    const TWheelJog j = WheelJog(axis, Direction * m, SpeedButtonMark->isChecked(),
                                 axis == jaX   ? dx
                                 : axis == jaY ? dy
                                               : dz);
    if (j.Move && Laser) {
        if (j.Axis == jaX)
            Laser->IncrementX(j.MM);
        else if (j.Axis == jaY)
            Laser->IncrementY(j.MM);
        else
            Laser->IncrementZ(j.MM);
    }
    if (j.Handled)
        return true;
    if ((Shift & Qt::ControlModifier) && within({PanelVideo})) {
        SetVideoHalfSize(Direction > 0);
        return true;
    }
    return false;
}

void TfrmMain::BitBtnGotoClick(int N) {
    if (!Laser)
        return;
    const double pos[3][4] = {{Settings::Goto1_X, Settings::Goto1_Y, Settings::Goto1_Z, Settings::Goto1_A},
                              {Settings::Goto2_X, Settings::Goto2_Y, Settings::Goto2_Z, Settings::Goto2_A},
                              {Settings::Goto3_X, Settings::Goto3_Y, Settings::Goto3_Z, Settings::Goto3_A}};
    const double* p = pos[std::clamp(N, 1, 3) - 1];
    Laser->Stop();
    Laser->WaitOnMotionComplete();
    Laser->MoveTo(p[0], p[1], p[2], p[3]);
}

void TfrmMain::CheckAxisActivation() {
    RadioButtonRound->setEnabled(Settings::UseAaxis);
    EditDiam->setEnabled(Settings::UseAaxis);
    // Caption and unit silver, value lime while the axis is in use; all gray and no hints otherwise.
    auto panel = [](QFrame* f, bool on, const QString& hint) {
        f->setEnabled(on);
        f->setToolTip(on ? hint : QString());
        for (QLabel* l : f->findChildren<QLabel*>()) {
            const bool value = l->objectName().startsWith("Label_ActualPosition_");
            const QColor colour = !on ? QColor(Qt::gray) : value ? QColor(0, 255, 0) : QColor(192, 192, 192);
            QPalette p = l->palette();
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                p.setColor(g, QPalette::WindowText, colour);
            l->setPalette(p);
        }
    };
    panel(PanelJogX, true, "Mousewheel moves X-axis");
    panel(PanelJogY, true, "Mousewheel moves Y-axis");
    panel(PanelJogA, Settings::UseAaxis, "Mousewheel moves A-axis");
    panel(PanelJogZ, Settings::UseZaxis, "Mousewheel moves Z-axis");
}

bool TfrmMain::FormKeyEvent(QKeyEvent* k) {
    // A popup (an open list) or a modal box in front keeps its keys.
    if (!isEnabled() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    const int key = k->key();
    if (k->type() == QEvent::KeyRelease) {
        if (!k->isAutoRepeat())
            HeldKeys.remove(key);
        return false;
    }
    HeldKeys.insert(key);
    if (key == Qt::Key_Escape) {
        FormKeyPress(key);
        return true;
    }
    const bool jogged = FormKeyDown(key, k->modifiers(), k->modifiers() & Qt::KeypadModifier);
    // A key that moved the machine does nothing more: the control with the focus (a spin box,
    // a list, the label editor) does not take it as well.
    if (jogged)
        return true;
    // Arrow and page keys never change the template box: a template chosen there replaces the job.
    if (focusWidget() == ComboBoxTemplates && IsJogKey(key))
        return true;
    if (key == Qt::Key_F2 || key == Qt::Key_F3 || key == Qt::Key_F4 || key == Qt::Key_F9)
        return true;
    if (focusWidget() == RichEditGlyphLabel && (key == Qt::Key_Return || key == Qt::Key_Enter))
        return true;
    return false;
}

bool TfrmMain::WorkflowKeyFromOtherWindow(QKeyEvent* k) {
    // The workflow keys are the form's wherever the keyboard is: a notice that came up during a
    // pass, the clipboard or the laser console must not swallow the Esc that stops the laser. A
    // modal box or an open list keeps its keys, as on the form; Esc that stops nothing is left to
    // the window (it closes a notice).
    if (!isEnabled() || QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return false;
    switch (k->key()) {
    case Qt::Key_Escape:
        if (!BitBtnAbort->isEnabled())
            return false;
        FormKeyPress(Qt::Key_Escape);
        return true;
    case Qt::Key_F9:
    case Qt::Key_F10:
    case Qt::Key_F11:
        FormKeyDown(k->key(), k->modifiers(), false);
        return true;
    default:
        return false;
    }
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Keys are previewed where the window receives them from the window system, before Qt hands
    // them to the focus widget: once per press, whichever control has the focus. (Watched at the
    // widgets, an unused key would come again at every parent it is passed on to.)
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        if (watched == static_cast<QObject*>(windowHandle()))
            return FormKeyEvent(static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::KeyPress && watched->isWindowType())
            return WorkflowKeyFromOtherWindow(static_cast<QKeyEvent*>(event));
    }
    // A modal box takes the keyboard: its key releases never reach this window.
    if (watched == this && event->type() == QEvent::WindowBlocked)
        HeldKeys.clear();
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this || !isEnabled())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        if (w == PaintBox) {
            auto* m = static_cast<QMouseEvent*>(event);
            PaintBoxMouseMove(int(m->position().x()), int(m->position().y()), m->buttons(), m->modifiers());
        }
        break;
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        const int dy = e->angleDelta().y();
        if (dy == 0)
            break;
        WinControlUnderMouse = w;
        if (FormMouseWheel(dy > 0 ? 1 : -1, e->modifiers()))
            return true;
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
