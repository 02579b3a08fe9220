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
        if (!g || g->Processed || !row || !row->MarkingProblem)
            continue;
        const QString problem = row->MarkingProblem(g, tally);
        if (!problem.isEmpty())
            return problem;
    }
    if (!tally.Marks)
        return QString("Nothing to engrave: the objects have no outline.");
    // Speeds the controller would refuse stop the pass here, naming their setting.
    return Settings::StreamSettingsProblem(tally.Outlines,
                                           tally.Photos && LaserSource && LaserSource->DoesPulseTrain());
}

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

void BuildMarkingTransform(TXYTransform& t, double girdleHeight, double slantDegrees, double refX,
                           double refY) {
    t.SetScale(girdleHeight, girdleHeight);
    t.SetRotation(slantDegrees * M_PI / 180);
    t.SetOutTranslation(refX, refY);
}

TWorkflow::TWorkflow(QTreeWidget* tree) : Tree(tree) {}

TLaser* TWorkflow::laser() const {
    return LaserObject ? LaserObject : Laser;
}

void TWorkflow::SetAIMSState(TAIMState state) {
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
    // An Esc from here on ends this pass: one pressed during the enable's wait too.
    MarkingAborted = false;
    if (l)
        l->Stop();
    SetAIMSState(aimsMarking);
    // From the enable on, every step must be confirmed by the controller.
    if (l)
        l->BeginPass();
    bool passRan = false;
    if (!l || (l->EnableOn() && l->PassFault.isEmpty() && !MarkingAborted))
        passRan = MarkOutLines();
    const QString fault = l ? l->EndPass() : QString();
    LeaveUnfinishedUnprocessed();
    if (l)
        l->EnableOff();
    // After Esc the axes may still brake: the move back waits for them.
    QString offReference = ReturnToReference();
    // Only a stone engraved to the end is recorded: a pass that was refused, aborted, not
    // confirmed by the controller or left objects unmarked would be filed as an engraving that
    // did not happen. Its record is written by the pass that completes the job.
    if (InsertRecord && passRan && fault.isEmpty() && !MarkingAborted && NothingLeftToMark())
        InsertRecord(recordText, PassReportNumber);
    SetAIMSState(aimsInspecting);
    QString told;
    if (!fault.isEmpty()) {
        const bool gone = l->ControllerLost() || l->ControllerSilent() || !l->HardwareFound;
        told = PassNotDoneText(fault, PassReportNumber, gone);
        // A controller that is gone kept the stage where it was: the text says so already.
        if (gone)
            offReference.clear();
    }
    if (!offReference.isEmpty())
        told += (told.isEmpty() ? "" : "\n\n") + offReference;
    if (!told.isEmpty() && ShowError)
        ShowError(told);
}

void TWorkflow::LeaveUnfinishedUnprocessed() {
    // Parts before their containers: a label or run counts as engraved only with all its parts.
    const QList<QTreeWidgetItem*> nodes = NodesInOrder(Tree);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        TGlyph* g = GlyphOfNode(*it);
        if (!g || !g->Processed)
            continue;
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
    if (!unprocessed) {
        if (!AskOkCancel || !AskOkCancel("Engrave all objects once more?"))
            return false;
        ResetAllMarking();
        return true;
    }
    if (!MarkingAborted)
        return true;
    switch (AskContinueRestart ? AskContinueRestart() : TEngraveChoice::Cancel) {
    case TEngraveChoice::Continue:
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
    SetMarkingOrigin(-TotalLabelWidth() / 2, 0);
    PMax = {-1.0E300, -1.0E300};
    Pmin = {1.0E300, 1.0E300};
    for (QTreeWidgetItem* n : NodesInOrder(Tree)) {
        MarkingTreeNode = n;
        if (TGlyph* g = GlyphOfNode(n))
            g->ExtendMarkingRect(XYTF, Pmin, PMax);
    }
}

bool TWorkflow::InsideWorkarea(const TCoord& Pmin, const TCoord& PMax) const {
    const double zl = Focus.GetFocusHeight(Pmin.X), zr = Focus.GetFocusHeight(PMax.X);
    return Pmin.X >= Settings::X_MinPos && Pmin.Y >= Settings::Y_MinPos && PMax.X <= Settings::X_MaxPos &&
           PMax.Y <= Settings::Y_MaxPos && zl >= Settings::Z_MinPos && zl <= Settings::Z_MaxPos &&
           zr >= Settings::Z_MinPos && zr <= Settings::Z_MaxPos;
}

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
        if (MarkingAborted || (MarkButtonDown && !MarkButtonDown()))
            break;
        MarkingTreeNode = n;
        TGlyph* g = GlyphOfNode(n);
        if (!g)
            continue;
        g->Mark(t);
        if (NodeMarked)
            NodeMarked(n);
        if (MarkingAborted)
            g->ResetMarking();
    }
    if (curved && l && (!DebugMode || !AskOkCancel || AskOkCancel("Stop Ecam")))
        l->XZ_ECAM_Stop();
    return true;
}

bool TWorkflow::IncrementAfterComplete() {
    if (!GlyphAutoInc)
        return false;
    for (QTreeWidgetItem* n : NodesInOrder(Tree))
        if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
            return false;
    GlyphAutoInc->Increment();
    return true;
}
