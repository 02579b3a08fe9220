// The main form's video: the half-size switch, the overlay, the centering tool, the laser test
// shots, the snapshot, the drag jog on the picture and the girdle, grid and slant spin buttons.
#include "F_Main.h"
#include "F_SettingsDialog.h"
#include "TaskTree.h"
#include "VideoGeometry.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Laser.h"
#include "marking/engine/U_uEye.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <cmath>

// ---------------------------------------------------------------- video

void TfrmMain::SetVideoHalfSize(bool Half) {
    // The spin button handlers pass this flag to PixelSizeMM and GridAfterStep, so a girdle or
    // grid step follows the size the picture is shown at.
    HalfVideo = Half;
    // setChecked does not emit clicked, the signal this box is connected to, so the handler does
    // not call itself again.
    CheckBox_HalfVideo->setChecked(Half);
    ::SetupVideoTransform();
}

// Copies the form's state into one TOverlayInput and hands it to the free function of the same
// name, which draws into ImageBuffer.
void TfrmMain::PaintOnOverlay() {
    TXYTransform video;
    TOverlayInput in;
    in.Geometry = MainVideoGeometry();
    ::SetupVideoTransform(video, in.Geometry);
    // Only the address of a local is passed on, so the transform must not be used after this
    // method returns.
    in.Video = &video;
    in.State = AIMState;
    // Idle follows the Mark button rather than AIMState, so it turns false as soon as that button
    // is pressed.
    in.Idle = !SpeedButtonMark->isChecked();
    in.GridShown = GridShown;
    in.GridSpacing = GridSpacing;
    in.GirdleHeight = GirdleHeight;
    in.Slant = Slant;
    in.AxisX = AxisPosition_X;
    in.AxisY = AxisPosition_Y;
    in.AxisZ = AxisPosition_Z;
    in.RefX = MarkingReference_X;
    in.RefY = MarkingReference_Y;
    in.LeftX = Focus().CuvatureLeft_X;
    in.RightX = Focus().CuvatureRight_X;
    in.DebugMode = DebugMode;
    in.CurvatureStart = Workflow->Curvature_Start;
    in.CurvatureInterval = Workflow->Curvature_Interval;
    in.CurvatureSpan = Workflow->Curvature_Span;
    in.Tree = TreeViewGlyphs;
    in.TotalLabelWidth = Workflow->TotalLabelWidth();
    ::PaintOnOverlay(ImageBuffer, in);
}

void TfrmMain::UpdateCircleLabels() {
    if (!m_workflowBox)
        return;
    // With no button checked, as BitBtn_CircleClearClick leaves them, the chosen point is None.
    Centering.Chosen = RadioButton_CircleLeft->isChecked()     ? TCirclePoint::Left
                       : RadioButton_CircleRight->isChecked()  ? TCirclePoint::Right
                       : RadioButton_CircleTop->isChecked()    ? TCirclePoint::Top
                       : RadioButton_CircleBottom->isChecked() ? TCirclePoint::Bottom
                       : RadioButton_CircleCenter->isChecked() ? TCirclePoint::Center
                                                               : TCirclePoint::None;
    Centering.Update();
    Label_CircleLeft->setText(CircleCoordText(Centering.Circle_Left));
    Label_CircleRight->setText(CircleCoordText(Centering.Circle_Right));
    Label_CircleTop->setText(CircleCoordText(Centering.Circle_Top));
    Label_CircleBottom->setText(CircleCoordText(Centering.Circle_Bottom));
    // X and Y carry their own set flags, so one may show while the other stays empty. The number
    // follows the locale: 12.3456 reads 12.346 or 12,346.
    LabeledEdit_Center_X->setText(
        Centering.Circle_Center.XIsSet ? QLocale().toString(Centering.Circle_Center.X, 'f', 3) : QString());
    LabeledEdit_Center_Y->setText(
        Centering.Circle_Center.YIsSet ? QLocale().toString(Centering.Circle_Center.Y, 'f', 3) : QString());
    ButtonSetCenter->setEnabled(Centering.SetEnabled(AIMState));
    BitBtn_CircleGoto->setEnabled(Centering.GotoEnabled(AIMState));
    BitBtn_CircleClear->setEnabled(Centering.ClearEnabled());
}

// The first update brings Centering.Chosen in line with the radio buttons before the axis position
// is stored; the second shows the result and enables the buttons anew.
void TfrmMain::ButtonSetCenterClick() {
    UpdateCircleLabels();
    Centering.Set(AxisPosition_X, AxisPosition_Y);
    UpdateCircleLabels();
}

void TfrmMain::BitBtn_CircleGotoClick() {
    UpdateCircleLabels();
    double x = 0, y = 0;
    Centering.GotoTarget(AxisPosition_X, AxisPosition_Y, x, y);
    if (Laser)
        Laser->MoveTo(x, y);
}

void TfrmMain::BitBtn_CircleClearClick() {
    Centering.Clear();
    // Qt keeps the checked button of an exclusive group checked, so exclusivity is lifted around
    // each uncheck and then restored.
    for (QRadioButton* b : {RadioButton_CircleLeft, RadioButton_CircleRight, RadioButton_CircleTop,
                            RadioButton_CircleBottom, RadioButton_CircleCenter}) {
        b->setAutoExclusive(false);
        b->setChecked(false);
        b->setAutoExclusive(true);
    }
    // setChecked emits no clicked signal, so the labels and the chosen point have to be refreshed
    // by hand.
    UpdateCircleLabels();
}

void TfrmMain::ButtonSinglePulseClick() {
    if (Laser)
        Laser->EmitPulse(Settings::TimedPulseWidth);
}

void TfrmMain::ButtonShootPulseTrainClick() {
    // Text that yields no value leaves the earlier rate in force. The field is rewritten either
    // way, so it shows the rate the pulse train is fired with.
    const std::optional<double> v = FieldValue(Edit_PulseTrainRate->text(), false);
    if (v)
        Settings::PulseTrainRate = PulseTrainRate(*v, Settings::MaxReprate);
    Edit_PulseTrainRate->setText(QString::number(Settings::PulseTrainRate));
    Settings::PulseTrainCount = SpinEdit_PulseTrainCount->value();
    if (Laser)
        Laser->EmitPulseTrain(Settings::PulseTrainCount, Settings::PulseTrainRate);
}

void TfrmMain::BitBtnPhotoClick() {
    // Its dialog would hold a pass up (the button is disabled then).
    if (RoadRunning() || !AskSnapshotFile)
        return;
    if (!uEye || !uEyePresent) {
        if (ShowError)
            ShowError(kNoCameraSnapshot);
        return;
    }
    // A lost camera, or one without its first frame, has no picture of this stone.
    const QString noPicture =
        "The camera shows no picture (lost, or not started yet): no snapshot was taken.";
    // Checked before the dialog, so that nobody picks a file name for a picture that does not
    // exist.
    if (!uEye->HasPicture()) {
        if (ShowError)
            ShowError(noPicture);
        return;
    }
    const QString file = AskSnapshotFile();
    if (file.isEmpty())
        return;
    // The next snapshot dialog opens where this one went; the folder is kept at close.
    PhotoDir = QFileInfo(file).absolutePath();
    // The dialog runs its own event loop and the camera can be lost while it is open, so the check
    // is repeated.
    if (!uEye->HasPicture()) {
        if (ShowError)
            ShowError(noPicture);
        return;
    }
    if (!uEye->SaveToFile(QFile::encodeName(file)) && ShowError)
        ShowError("Cannot write \"" + file + "\": the snapshot was not saved.");
}

// Jogs the stage while the middle button alone is held, without modifier keys. The pointer's step
// since the last event becomes a relative move on each axis.
void TfrmMain::PaintBoxMouseMove(int X, int Y, Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers) {
    // The picture is shown centred: pixels of the box are pixels of the buffer moved by the offsets.
    const int bx = X + VideoOffsetX, by = Y + VideoOffsetY;
    // Never inside a road (Align's wait, the move of F11, a test shot, a pass).
    if ((AIMState == aimsAligning || AIMState == aimsInspecting) && !RoadRunning() &&
        Buttons == Qt::MiddleButton && Modifiers == Qt::NoModifier && Laser) {
        TXYTransform video;
        ::SetupVideoTransform(video, MainVideoGeometry());
        // Both points go through the same transform, so their difference is the step in stage
        // coordinates.
        const TCoord prev = video.TransFormCoordBack({double(PrevMouseMoveX), double(PrevMouseMoveY)});
        const TCoord now = video.TransFormCoordBack({double(bx), double(by)});
        if (std::fabs(now.X - prev.X) > 0.0001)
            Laser->IncrementX(now.X - prev.X);
        if (std::fabs(now.Y - prev.Y) > 0.0001)
            Laser->IncrementY(now.Y - prev.Y);
    }
    // Stored on every move, dragging or not: a new drag then starts from the pointer's latest
    // place and does not jump by the distance covered since the last one.
    PrevMouseMoveX = bx;
    PrevMouseMoveY = by;
}

// Only the field's text is changed here; its textChanged signal passes the new value on to
// EditFloatChange.
void TfrmMain::SpinButtonSizeUpClick(QWidget* Sender) {
    if (Sender == SpinButtonGirdle) {
        const double p = PixelSizeMM(Settings::VideoScale, Settings::VideoAspect, HalfVideo);
        // One click is worth two picture pixels: with a pixel of 0.01 and a height of 0.5 the
        // field becomes 0.520.
        EditGirdle->setText(QString::number(GirdleHeight + 2 * p, 'f', 3));
        EditGirdle->setFocus();
    } else if (Sender == SpinButtonGrid) {
        if (const std::optional<double> g =
                GridAfterStep(GridSpacing, Settings::VideoScale, HalfVideo, true)) {
            EditGrid->setFocus();
            // Up to 15 significant digits without trailing zeros, so a grid step is not rounded to
            // three decimals as the girdle height is.
            EditGrid->setText(QString::number(*g, 'g', 15));
        }
    }
}

void TfrmMain::SpinButtonSizeDownClick(QWidget* Sender) {
    if (Sender == SpinButtonGirdle) {
        const double p = PixelSizeMM(Settings::VideoScale, Settings::VideoAspect, HalfVideo);
        EditGirdle->setText(QString::number(GirdleHeight - 2 * p, 'f', 3));
        EditGirdle->setFocus();
    } else if (Sender == SpinButtonGrid) {
        // When GridAfterStep gives no value, the field and the focus stay as they are.
        if (const std::optional<double> g =
                GridAfterStep(GridSpacing, Settings::VideoScale, HalfVideo, false)) {
            EditGrid->setFocus();
            EditGrid->setText(QString::number(*g, 'g', 15));
        }
    }
}

void TfrmMain::SpinButtonSlantUpClick() {
    // Three decimals hold the step exactly: 0.000, 0.075, 0.150.
    EditSlant->setText(QString::number(Slant + 0.075, 'f', 3));
    EditSlant->setFocus();
}

void TfrmMain::SpinButtonSlantDownClick() {
    // Stepping down from zero gives a negative slant, -0.075.
    EditSlant->setText(QString::number(Slant - 0.075, 'f', 3));
    EditSlant->setFocus();
}
