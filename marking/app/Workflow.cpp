/*
 * Takes a job from the operator's click to the engraved and recorded stone. Engrave first settles
 * whether to go on, resume or start over, then checks the job, then runs the pass; the pass marks
 * the glyphs of the tree one after another through the laser and finally sends the stage back to
 * the marking reference. The Processed flags of the glyphs carry the progress from pass to pass,
 * and the frame stored with a pass decides whether its rest may still be engraved. Questions,
 * messages and the record go through callbacks, which are tested before use.
 */
#include "Workflow.h"

#include "F_Settings.h"
#include "GlyphKinds.h"
#include "TaskTree.h"

#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/Logging.h"
#include "marking/engine/Settings.h"
#include "platform/IniStore.h"

#include <QLocale>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

QString Num(double v) {
    return QLocale().toString(v, 'g', 15);
}

} // namespace

int ResetAndFreeEnable() {
    return AppRegistry ? AppRegistry->readInteger("AxesHandling", "ResetAndFreeEnable", 1) : 1;
}

QString MarkingProblem(QTreeWidget* tree) {
    TMarkingTally tally;
    for (QTreeWidgetItem* n : NodesInOrder(tree)) {
        TGlyph* g = GlyphOfNode(n);
        const TGlyphKindRow* row = KindRow(g);
        if (!g || g->Processed || !row)
            continue;
        // All nodes share one tally, which the checks after the loop read for the job as a whole;
        // glyphs engraved already add nothing to it.
        const QString problem = row->PassCheck(g, tally);
        if (!problem.isEmpty())
            return problem;
    }
    if (!tally.Marks)
        return QString("Nothing to engrave: the objects have no outline.");
    // Speeds the controller would refuse stop the pass here, naming their setting.
    return Settings::StreamSettingsProblem(tally.Outlines,
                                           tally.Photos && LaserSource && LaserSource->DoesPulseTrain());
}

// While marking, Abort is the one control left on. Homing takes away the templates and aims, and
// the two Goto flags each belong to a single state.
TWorkflowControls WorkflowControls(TAIMState state, bool useAaxis, int templateIndex) {
    const bool marking = state == aimsMarking;
    const bool homing = state == aimsHoming;
    TWorkflowControls c;
    c.AddButtons = !marking;
    c.TemplatesAndAims = !marking && !homing;
    c.TaskButtons = !marking;
    c.PropertyPanels = !marking;
    c.Diamond = !marking;
    c.Round = !marking && useAaxis;
    c.StandbyGoto = state == aimsAligning;
    c.FocusGoto = state == aimsInspecting;
    c.General = !marking;
    c.CloseTemplate = !marking && templateIndex > 0;
    c.Abort = marking;
    c.VideoActions = !marking;
    c.ReportNumber = !marking;
    return c;
}

QString MarkingRecordText(QTreeWidget* tree) {
    QString text;
    for (QTreeWidgetItem* n : NodesInOrder(tree)) {
        if (!GlyphOfNode(n))
            continue;
        const QString t = n->text(0);
        if (t.contains("label", Qt::CaseInsensitive) || t.contains("photo", Qt::CaseInsensitive) ||
            t.contains("logo", Qt::CaseInsensitive))
            text += t;
    }
    return text;
}

// A cause "the link broke" with report 12 gives "The link broke during the pass of report 12: the
// stone is not recorded as engraved." An empty cause has no first letter to raise, hence the test.
QString PassNotDoneText(const QString& cause, const QString& reportNumber, bool controllerGone) {
    QString text = cause;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    text += " during the pass";
    if (!reportNumber.isEmpty())
        text += " of report " + reportNumber;
    text += ": the stone is not recorded as engraved.";
    if (controllerGone)
        text += " Check the controller and its cable; Orvendal connects to it again at the next action.";
    return text;
}

QString PassDoneThenLostText(const QString& cause, const QString& reportNumber, bool controllerGone) {
    QString text = cause;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    text += " after the controller had confirmed every contour of the pass";
    if (!reportNumber.isEmpty())
        text += " of report " + reportNumber;
    text += ": the stone is recorded as engraved.";
    if (controllerGone)
        text += " Check the controller and its cable; Orvendal connects to it again at the next action.";
    return text;
}

QString ControllerLostText(const QString& cause, TLaser::TUnderWay during) {
    if (cause.isEmpty())
        return QString();
    QString when;
    switch (during) {
    case TLaser::TUnderWay::Pass:
        when = "during the pass";
        break;
    case TLaser::TUnderWay::Homing:
        when = "during homing";
        break;
    case TLaser::TUnderWay::Move:
        when = "during a move";
        break;
    case TLaser::TUnderWay::EnableOff:
        when = "while the laser enable was switched off";
        break;
    case TLaser::TUnderWay::Return:
        when = "during the return to the marking reference";
        break;
    case TLaser::TUnderWay::Nothing:
        when = "while the machine stood idle";
        break;
    }
    QString text = cause + " " + when + ". Orvendal connects to it again at the next action.";
    text[0] = text[0].toUpper();
    return text;
}

// Glyph coordinates are multiples of the girdle height: with a girdle of 0.15, no slant and the
// reference at (10, 5), the point (2, 1) lands at (10.3, 5.15). The transform is not cleared here,
// so callers pass a fresh one. The work area check and the pass both build theirs this way and so
// agree on the place.
void BuildMarkingTransform(TXYTransform& t, double girdleHeight, double slantDegrees, double refX,
                           double refY) {
    t.SetScale(girdleHeight, girdleHeight);
    t.SetRotation(slantDegrees * M_PI / 180);
    t.SetOutTranslation(refX, refY);
}

TWorkflow::TWorkflow(QTreeWidget* tree) : Tree(tree) {}

// An object set on this workflow goes before the global one. Both may be null, so callers test the
// result.
TLaser* TWorkflow::laser() const {
    return LaserObject ? LaserObject : Laser;
}

void TWorkflow::SetAIMSState(TAIMState state) {
    // Stored before the callback runs, so a listener that reads AIMState sees the new state.
    AIMState = state;
    if (StateChanged)
        StateChanged(state);
}

void TWorkflow::AxesMoved(double x, double y, double z, double w) {
    AxisPosition_X = x;
    AxisPosition_Y = y;
    AxisPosition_Z = z;
    AxisPosition_W = w;
    AxisPosition_A = 0;
    // While homing or aligning the reference follows the axes. In the other states it stands
    // still, which lets the stage travel during inspection and marking and still find its way
    // back.
    if (AIMState == aimsHoming || AIMState == aimsAligning) {
        MarkingReference_X = x;
        MarkingReference_Y = y;
        MarkingReference_Z = z;
        MarkingReference_A = 0;
    }
}

void TWorkflow::ReadPosition() {
    if (TLaser* l = laser())
        l->GetPosition(AxisPosition_X, AxisPosition_Y, AxisPosition_Z, AxisPosition_W);
}

void TWorkflow::Align() {
    // This state must come before the motion: in aimsAligning a position report on the way would
    // overwrite the reference the stage is heading for. Aligning is entered again after arrival.
    SetAIMSState(aimsToAlign);
    double x = 0, y = 0, z = 0, w = 0;
    if (TLaser* l = laser()) {
        l->Stop();
        l->WaitOnMotionComplete();
        l->GetPosition(x, y, z, w);
    }
    LogDebug("Moving to marking position " + Num(MarkingReference_X) + " " + Num(MarkingReference_Y) + " " +
             Num(MarkingReference_Z));
    LogDebug("Current position " + Num(x) + " " + Num(y) + " " + Num(z));
    if (TLaser* l = laser()) {
        l->MoveTo(MarkingReference_X, MarkingReference_Y, MarkingReference_Z);
        l->WaitOnMotionComplete();
    }
    LogDebug("Moving to marking position ended");
    SetAIMSState(aimsAligning);
}

void TWorkflow::Inspect() {
    LogDebug("Teach - inspect button clicked.");
    // Leaving the aligning state freezes the reference, and the focus curve is then set from that
    // X and Z.
    SetAIMSState(aimsInspecting);
    Focus.SetFocusCurvature(MarkingReference_X, MarkingReference_Z);
}

QString TWorkflow::WorkareaProblem() {
    Focus.SetFocusCurvature(MarkingReference_X, MarkingReference_Z);
    TXYTransform t;
    BuildMarkingTransform(t, GirdleHeight, Slant, MarkingReference_X, MarkingReference_Y);
    TCoord pmin, pmax;
    GetMarkingExtends(t, pmin, pmax);
    return InsideWorkarea(pmin, pmax) ? QString() : QString("Label extends outside workarea!");
}

bool TWorkflow::CanMarkAsShown() {
    QString problem = MarkingProblem(Tree);
    if (problem.isEmpty() && RecordProblem)
        problem = RecordProblem();
    if (problem.isEmpty())
        problem = WorkareaProblem();
    if (problem.isEmpty())
        return true;
    if (ShowError)
        ShowError(problem);
    return false;
}

bool TWorkflow::Engrave() {
    // The order matters: the first call may reset the glyphs for a new start, and the checks look
    // at unprocessed glyphs. True means that the pass was run, not that it engraved the stone
    // whole; PassWhole tells that.
    if (!IsThereAnythingToMark() || !CanMarkAsShown())
        return false;
    EngraveRoad();
    return true;
}

void TWorkflow::EngraveRoad() {
    LogDebug(
        "Teach? - setting focus curvature while speedbuttonmark was clicked and there is something to mark.");
    Focus.SetFocusCurvature(MarkingReference_X, MarkingReference_Z);
    // The job as it stands now is the one engraved and recorded (its fields are frozen while the
    // pass runs).
    PassReportNumber = ReportNumber ? ReportNumber() : QString();
    const QString recordText = MarkingRecordText(Tree);
    TLaser* l = laser();
    // The frame is taken before the pass moves anything, so ContinueProblem can later tell whether
    // the reference, girdle or slant has changed since.
    PassFrame = CurrentFrame();
    PassFrameValid = true;
    PassWhole = false;
    PassCutByLoss.clear();
    // An Esc from here on ends this pass: one pressed during the enable's wait too.
    MarkingAborted = false;
    if (l)
        l->Stop();
    SetAIMSState(aimsMarking);
    // From the enable on, every step must be confirmed by the controller.
    if (l)
        l->BeginPass();
    bool passRan = false;
    // EnableOn is called first because a fault or an Esc can come during its wait, and the two
    // tests after it catch both. Without a laser the pass still walks the tree.
    if (!l || (l->EnableOn() && l->PassFault.isEmpty() && !MarkingAborted))
        passRan = MarkOutLines();
    LeaveUnfinishedUnprocessed();
    // Each object counts as engraved only once the controller confirmed all of it: the job is
    // whole when none is left. Whatever comes from here on (Esc, a close, a signal, the
    // controller lost during the enable-off or the return) takes nothing from that.
    PassWhole = passRan && NothingLeftToMark();
    // A refused pass changes nothing here: after an earlier cut the flag stays set, on a fresh job
    // it stays clear. A pass that ran and left objects sets it, and a whole one clears it.
    PassCut = (PassCut || passRan) && !PassWhole;
    // The job as the pass left it: what Continue resumes.
    PassFrame.Job = JobIdentityOf(Tree);
    // The fault is collected before the enable goes off, so trouble during the switch-off is not
    // charged to the pass.
    const QString fault = l ? l->EndPass() : QString();
    if (l && l->PassFaultIsLoss && !PassWhole)
        PassCutByLoss = fault;
    if (l)
        l->EnableOff();
    // Recorded before the return, which waits for the stage: an end of the program during it
    // must not lose the record of a stone engraved whole. A pass that was refused, cut short or
    // left objects unmarked is never recorded; the pass that completes the job records it.
    QString recordError;
    if (PassWhole && InsertRecord)
        recordError = InsertRecord(recordText, PassReportNumber);
    // After Esc the axes may still brake: the move back waits for them.
    QString offReference = ReturnToReference();
    SetAIMSState(aimsInspecting);
    QString told;
    if (!fault.isEmpty()) {
        const bool gone = l->ControllerLost() || l->ControllerSilent() || !l->HardwareFound;
        told = PassWhole ? PassDoneThenLostText(fault, PassReportNumber, gone)
                         : PassNotDoneText(fault, PassReportNumber, gone);
        // A controller that is gone kept the stage where it was: the text says so already.
        if (gone)
            offReference.clear();
    }
    // Gone while the enable went off after the pass: the enable is not known to be off, and the
    // box says so in the words of the line (the stop it is owed is told once it answers).
    if (fault.isEmpty() && l && l->LostDuring == TLaser::TUnderWay::EnableOff &&
        (l->ControllerLost() || l->ControllerSilent())) {
        told = ControllerLostText(l->GoneCause(), l->LostDuring) +
               (PassWhole ? " The stone was engraved whole and is recorded." : "");
        offReference.clear();
    }
    // What stopped the return came after the stone was engraved whole: it is recorded all the same.
    if (PassWhole && fault.isEmpty() && !offReference.isEmpty())
        offReference += " The stone was engraved whole and is recorded.";
    for (const QString& more : {offReference, recordError})
        if (!more.isEmpty())
            told += (told.isEmpty() ? "" : "\n\n") + more;
    if (!told.isEmpty() && ShowError)
        ShowError(told);
}

TPassFrame TWorkflow::CurrentFrame() const {
    TPassFrame f;
    f.X = MarkingReference_X;
    f.Y = MarkingReference_Y;
    f.Z = MarkingReference_Z;
    f.Girdle = GirdleHeight;
    f.Slant = Slant;
    const TLaser* l = LaserObject ? LaserObject : Laser;
    f.Machine = l ? l->MachineFrame : 0;
    f.Job = JobIdentityOf(Tree);
    return f;
}

// An empty text means that Continue is allowed, as it is when no pass was started yet. The causes
// are tested in turn and the first one found is named.
QString TWorkflow::ContinueProblem() const {
    if (!PassFrameValid)
        return QString();
    const TPassFrame now = CurrentFrame();
    const TLaser* l = LaserObject ? LaserObject : Laser;
    // One count of the axis is the least the reference can differ by.
    const double xy = 1.0 / std::max(1, l ? l->XY_CountsPerMM : 10000);
    // At 10000 counts per mm the tolerance is 0.0001 mm; the lower bound of 1 keeps a zero setting
    // out of the division.
    const double z = 1.0 / std::max(1, l ? l->Z_CountsPerMM : 10000);
    QString why;
    // Comes first because coordinates compare only within one machine frame: after homing the same
    // numbers may mean another place on the stone.
    if (now.Machine != PassFrame.Machine)
        why = "the machine was homed (or its controller connected anew) after the pass was cut short";
    else if (std::abs(now.X - PassFrame.X) > xy || std::abs(now.Y - PassFrame.Y) > xy ||
             std::abs(now.Z - PassFrame.Z) > z)
        why = "the marking reference moved after the pass was cut short (from X " + Num(PassFrame.X) +
              ", Y " + Num(PassFrame.Y) + ", Z " + Num(PassFrame.Z) + " to X " + Num(now.X) + ", Y " +
              Num(now.Y) + ", Z " + Num(now.Z) + ")";
    else if (now.Girdle != PassFrame.Girdle || now.Slant != PassFrame.Slant)
        why = "the girdle height or the slant changed after the pass was cut short";
    else if (!PassCutByLoss.isEmpty())
        return "Continue is not possible: " + PassCutByLoss +
               " during the pass, so how much of the job it engraved after that is not known. Align the "
               "stone, then choose Restart to engrave the whole job again.";
    // Reached with an empty why when place and shape are unchanged; what remains is whether the
    // objects themselves differ. JobDifference returns an empty text for an equal job, and that is
    // passed on as no problem.
    if (why.isEmpty()) {
        const QString job = JobDifference(PassFrame.Job, now.Job);
        if (job.isEmpty())
            return job;
        return "Continue is not possible: " + job +
               " after the pass was cut short, so what is left is not the rest of what is engraved. Choose "
               "Restart to engrave the whole job again.";
    }
    return "Continue is not possible: " + why +
           ", so the rest would not line up with what is engraved. Align the stone, then choose Restart to "
           "engrave the whole job again.";
}

void TWorkflow::LeaveUnfinishedUnprocessed() {
    // Parts before their containers: a label or run counts as engraved only with all its parts.
    const QList<QTreeWidgetItem*> nodes = NodesInOrder(Tree);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        TGlyph* g = GlyphOfNode(*it);
        if (!g || !g->Processed)
            continue;
        // Direct children are enough: going backwards, a cut part clears its label and the label
        // then clears the run around it. Otherwise the next pass would take the container for
        // engraved.
        for (int i = 0; i < (*it)->childCount(); ++i)
            if (TGlyph* part = GlyphOfNode((*it)->child(i)); part && !part->Processed) {
                g->Processed = false;
                break;
            }
    }
}

QString TWorkflow::ReturnToReference() {
    TLaser* l = laser();
    QString why;
    if (!l || l->ReturnTo(MarkingReference_X, MarkingReference_Y, MarkingReference_Z, &why)) {
        OffReference = false;
        return QString();
    }
    OffReference = true;
    return "The stage did not return to the marking reference (X " + Num(MarkingReference_X) + ", Y " +
           Num(MarkingReference_Y) + ", Z " + Num(MarkingReference_Z) + "): " + why +
           ". The reference stays; Reset (F10) moves the stage back to it first.";
}

bool TWorkflow::NothingLeftToMark() const {
    for (QTreeWidgetItem* n : NodesInOrder(Tree))
        if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
            return false;
    return true;
}

void TWorkflow::Abort() {
    if (TLaser* l = laser()) {
        // The pulses go off before the motion is stopped, so the axes do not brake with the laser
        // firing. The flag then keeps MarkOutLines from starting the next object.
        l->DisablePulses();
        l->StopLIXYMode();
    }
    MarkingAborted = true;
}

void TWorkflow::ResetAllMarking() {
    for (QTreeWidgetItem* n : NodesInOrder(Tree))
        if (TGlyph* g = GlyphOfNode(n))
            g->ResetMarking();
}

bool TWorkflow::IsThereAnythingToMark() {
    const QList<QTreeWidgetItem*> nodes = NodesInOrder(Tree);
    if (nodes.isEmpty())
        return false;
    bool unprocessed = false;
    for (QTreeWidgetItem* n : nodes) {
        TGlyph* g = GlyphOfNode(n);
        if (g && !g->Processed) {
            unprocessed = true;
            break;
        }
    }
    // After a cut the stone holds part of the job: the operator chooses, whatever happened since.
    if (!unprocessed && !PassCut) {
        // No callback counts as a refusal, so a finished job is not engraved twice without an
        // answer.
        if (!AskOkCancel || !AskOkCancel("Engrave all objects once more?"))
            return false;
        ResetAllMarking();
        return true;
    }
    if (!MarkingAborted && !PassCut)
        return true;
    const QString refused = ContinueProblem();
    switch (AskContinueRestart ? AskContinueRestart(refused) : TEngraveChoice::Cancel) {
    case TEngraveChoice::Continue:
        // The question gets the reason in refused, yet Continue may come back all the same; it is
        // turned down here, and the glyph flags stay as they are.
        if (!refused.isEmpty()) {
            if (ShowError)
                ShowError(refused);
            return false;
        }
        return true;
    case TEngraveChoice::Restart:
        ResetAllMarking();
        return true;
    case TEngraveChoice::Cancel:
        break;
    }
    return false;
}

double TWorkflow::TotalLabelWidth() {
    double w = 0;
    for (QTreeWidgetItem* n : NodesInOrder(Tree))
        if (TGlyph* g = GlyphOfNode(n))
            w += g->Width();
    return w;
}

void TWorkflow::GetMarkingExtends(const TXYTransform& XYTF, TCoord& Pmin, TCoord& PMax) {
    // Starting half the total width before zero centres the row on the reference: widths of 4 and
    // 6 start at -5.
    SetMarkingOrigin(-TotalLabelWidth() / 2, 0);
    // The box starts inside out, so the first glyph that extends it sets all four sides.
    PMax = {-1.0E300, -1.0E300};
    Pmin = {1.0E300, 1.0E300};
    for (QTreeWidgetItem* n : NodesInOrder(Tree)) {
        MarkingTreeNode = n;
        if (TGlyph* g = GlyphOfNode(n))
            g->ExtendMarkingRect(XYTF, Pmin, PMax);
    }
}

bool TWorkflow::InsideWorkarea(const TCoord& Pmin, const TCoord& PMax) const {
    // Z follows the focus curve across X, so the heights at the left and right ends must lie
    // within the Z limits as well.
    const double zl = Focus.GetFocusHeight(Pmin.X), zr = Focus.GetFocusHeight(PMax.X);
    return Pmin.X >= Settings::X_MinPos && Pmin.Y >= Settings::Y_MinPos && PMax.X <= Settings::X_MaxPos &&
           PMax.Y <= Settings::Y_MaxPos && zl >= Settings::Z_MinPos && zl <= Settings::Z_MaxPos &&
           zr >= Settings::Z_MinPos && zr <= Settings::Z_MaxPos;
}

// False means that nothing was marked because the label does not fit. True says that the loop ran,
// even if Esc ended it early; the Processed flags show how far it came.
bool TWorkflow::MarkOutLines() {
    MarkingAborted = false;
    TXYTransform t;
    BuildMarkingTransform(t, GirdleHeight, Slant, MarkingReference_X, MarkingReference_Y);
    TCoord pmin, pmax;
    GetMarkingExtends(t, pmin, pmax);
    if (!InsideWorkarea(pmin, pmax)) {
        if (ShowError)
            ShowError("Label extends outside workarea!");
        return false;
    }
    TLaser* l = laser();
    const bool curved = Focus.IsCurved();
    // On a curved focus Z is coupled to X through the table, which is handed over before the start
    // call. On a flat one a single move brings Z to the reference height, and X and Y keep the
    // known axis position.
    if (curved) {
        const TFocusTable table = BuildFocusTable(Focus, pmin.X, pmax.X, l ? l->XY_CountsPerMM : 10000);
        Curvature_Start = table.Start;
        Curvature_Interval = table.Interval;
        Curvature_Span = table.Span;
        if (l) {
            l->Z_ECAMTable = table.Z;
            l->XZ_ECAM_Start(table.Start, table.Interval);
        }
    } else {
        LogDebug("First move after ecam : AxisPosition_X = " + Num(AxisPosition_X) + " AxisPosition_Y = " +
                 Num(AxisPosition_Y) + " MarkingReference_Z = " + Num(MarkingReference_Z));
        if (l) {
            l->MoveTo(AxisPosition_X, AxisPosition_Y, MarkingReference_Z);
            l->WaitOnMotionComplete();
        }
    }
    SetMarkingOrigin(-TotalLabelWidth() / 2, 0);
    const QList<QTreeWidgetItem*> nodes = NodesInOrder(Tree);
    for (QTreeWidgetItem* n : nodes) {
        // Tested between objects: an object already begun is left to its own Mark. Without a
        // MarkButtonDown callback, MarkingAborted alone ends the loop.
        if (MarkingAborted || (MarkButtonDown && !MarkButtonDown()))
            break;
        MarkingTreeNode = n;
        TGlyph* g = GlyphOfNode(n);
        if (!g)
            continue;
        // Each object marks itself engraved only once the controller confirmed all of it: one cut
        // short by Esc or a failure stays unprocessed, and the next pass starts with it.
        g->Mark(t);
        if (NodeMarked)
            NodeMarked(n);
    }
    // In debug mode with a question to ask, Cancel leaves the coupling running; otherwise a curved
    // pass stops it here.
    if (curved && l && (!DebugMode || !AskOkCancel || AskOkCancel("Stop Ecam")))
        l->XZ_ECAM_Stop();
    return true;
}

bool TWorkflow::IncrementAfterComplete() {
    if (!GlyphAutoInc)
        return false;
    // A job with objects left keeps its number, so that its rest is engraved under the same one.
    for (QTreeWidgetItem* n : NodesInOrder(Tree))
        if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
            return false;
    GlyphAutoInc->Increment();
    return true;
}
