// The main form's teach and focus handlers: the focus point, the curvature and the go-to buttons
// of the label's ends. The decisions live in TeachFocus.
#include "F_Main.h"
#include "Workflow.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Laser.h"
#include "marking/engine/Logging.h"

#include <QLocale>

namespace {

// Gives up to 15 significant digits in the default locale, so 0.25 may be logged as 0,25; the text
// is for reading in the log.
QString Num(double v) {
    return QLocale().toString(v, 'g', 15);
}

} // namespace

// ---------------------------------------------------------------- teach

void TfrmMain::BitBtnFocusClick() {
    Focus().SetFocus(AxisPosition_X, AxisPosition_Z, MarkingReference_X, MarkingReference_Z);
}

void TfrmMain::SetFocusCurvature() {
    Focus().SetFocusCurvature(MarkingReference_X, MarkingReference_Z);
}

// Goes to the workflow's focus data directly, so Workflow must exist before this is called.
double TfrmMain::GetFocusHeight(double X) const {
    return Workflow->Focus.GetFocusHeight(X);
}

// Works out the x of the chosen label end or centre from the extents of the marking under the
// current girdle height, slant and reference, then takes the focus height at that x and moves
// there. Without a laser the target is still worked out and logged.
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
    // The height is looked up at the target x, not at the present position, because with a
    // curvature it can differ between the label's ends.
    const double z = f.GetFocusHeight(x);
    if (Laser) {
        // The motion under way has to end before the new move is given.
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
