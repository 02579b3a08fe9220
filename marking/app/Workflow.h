// The operator's main road without widgets: the Align / Inspect / Engrave states, which controls
// each state allows, and the engraving pass that walks the task tree and lets every marking object
// mark itself through the one laser object. The main form binds its buttons and boxes to this.
#pragma once

#include "PassJob.h"
#include "TeachFocus.h"
#include "marking/engine/Laser.h"
#include "marking/engine/XYTransform.h"

#include <QString>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;
class TGlyph;
class TLaser;

enum TAIMState : unsigned char { aimsHoming, aimsToAlign, aimsAligning, aimsInspecting, aimsMarking };

// Enabled state of the workflow controls for one state.
struct TWorkflowControls {
    bool AddButtons; // BitBtnAddRichEdit, ...AddText, ...AddSymbol, ...AddLogo, ...AddPhoto, ...AddSpace
    bool TemplatesAndAims; // ComboBoxTemplates, SpeedButtonInspect, SpeedButtonMark, BitBtn1, BitBtn2
    bool TaskButtons;      // false: disabled; true: recomputed from the selected node
    bool PropertyPanels;   // the node property group boxes
    bool Diamond;          // GroupBoxGirdle, EditGirdle, GroupBoxSlant, EditSlant, RadioButtonFancy
    bool Round;            // RadioButtonRound, EditDiam
    bool StandbyGoto;      // BitBtnGoto1..3
    bool FocusGoto;        // BitBtnFocusLeft, ...Center, ...Right
    bool General;          // SpeedButtonAlign, BitBtnReset, BitBtnSettings, BitBtnExit, BitBtnEditSymbolList,
                           // BitBtnLogos
    bool CloseTemplate;    // BitBtn4
    bool Abort;            // BitBtnAbort
    // BitBtnPhoto ("Snapshot", whose dialog would hold the pass up), SpeedButtonRollDown ("Video")
    // and the laser test shots of its panel: not while marking.
    bool VideoActions;
    bool ReportNumber; // reportNumber: not while marking
};
TWorkflowControls WorkflowControls(TAIMState state, bool useAaxis, int templateIndex);

// AxesHandling/ResetAndFreeEnable, read each time (default 1): with 1, Reset (F10) frees the holder
// and Go to start (F11) brings the next stone.
int ResetAndFreeEnable();

enum class TEngraveChoice { Cancel, Continue, Restart };

// The objects' texts that go into the marking record: nodes with an object whose text holds
// "label", "photo" or "logo", joined without separator.
QString MarkingRecordText(QTreeWidget* tree);
// Why a pass over the tree's unprocessed objects could not mark them as shown: a character
// without an outline (its font missing, or no outline in the font) or nothing to mark at all.
// Empty when the pass can run.
QString MarkingProblem(QTreeWidget* tree);
// What the operator is told of a pass that the controller did not confirm: its cause (completing
// "... during the pass"), the stone's report number (empty: none), and whether the controller is
// gone (closed the connection or stopped answering).
QString PassNotDoneText(const QString& cause, const QString& reportNumber, bool controllerGone);
// What the operator is told of a controller failure that came after the controller had confirmed
// every contour of the pass: the stone is recorded, but the laser outputs were not seen to go off.
QString PassDoneThenLostText(const QString& cause, const QString& reportNumber, bool controllerGone);

// The controller-lost line: empty without a cause; else why the controller counts as gone
// (TLaser::GoneCause, the words the boxes use) and what was under way when it went
// (TLaser::LostDuring).
QString ControllerLostText(const QString& cause, TLaser::TUnderWay during);

// What the marks of a pass are placed by: the marking reference, the girdle height and slant of the
// marking transform, and the machine's coordinates (TLaser::MachineFrame, new after every homing
// or new connection); and the job itself. Continue after a cut pass engraves the rest only on the
// same frame and of the same job.
struct TPassFrame {
    double X = 0, Y = 0, Z = 0, Girdle = 0, Slant = 0;
    int Machine = 0;
    TJobIdentity Job;
};
// Scale by the girdle height, rotation by the slant, origin at the marking reference.
void BuildMarkingTransform(TXYTransform& t, double girdleHeight, double slantDegrees, double refX,
                           double refY);

class TWorkflow {
public:
    explicit TWorkflow(QTreeWidget* tree);

    QTreeWidget* Tree;
    // Null: the one laser object of the engine.
    TLaser* LaserObject = nullptr;

    TAIMState AIMState = aimsHoming;
    double AxisPosition_X = 0, AxisPosition_Y = 0, AxisPosition_Z = 0, AxisPosition_W = 0, AxisPosition_A = 0;
    double MarkingReference_X = 0, MarkingReference_Y = 0, MarkingReference_Z = 0, MarkingReference_A = 0;
    double Slant = 0; // degrees
    TTeachFocus Focus;
    double Curvature_Start = 0, Curvature_Interval = 0, Curvature_Span = 0;
    QTreeWidgetItem* MarkingTreeNode = nullptr;
    TGlyph* GlyphAutoInc = nullptr;
    // The stage did not come back to the marking reference after a pass (the operator was told):
    // the reference stays the one aimed at, and Reset brings the stage back to it first.
    bool OffReference = false;

    // What the pass needs of the form.
    std::function<void(TAIMState)> StateChanged;
    std::function<void(const QString&)> ShowError;
    std::function<bool(const QString&)> AskOkCancel;
    // After a cut pass: Continue, Restart or Cancel. `continueRefused` is empty when Continue may
    // be chosen, else why it may not (the question then offers Restart and Cancel only).
    std::function<TEngraveChoice(const QString& continueRefused)> AskContinueRestart;
    // The engrave button is still down (the pass stops when it is released).
    std::function<bool()> MarkButtonDown;
    // A marked node; the form refreshes the panel when it is the selected one.
    std::function<void(QTreeWidgetItem*)> NodeMarked;
    // The marking record of one engraving (the objects' text and the report number, both as they
    // were when the pass started); written exactly when the controller confirmed every contour of
    // the job, once that is known (before the enable-off and the return, so that nothing coming
    // after it can lose the record). Returns what the operator is told when it could not be
    // written (empty when it was); that is told once the pass is over.
    std::function<QString(const QString& text, const QString& reportNumber)> InsertRecord;
    // The report number of the stone as entered now (read once, when a pass starts).
    std::function<QString()> ReportNumber;
    // The report number of the pass under way or the last one.
    QString PassReportNumber;
    // Why the engraving could not be recorded (a site that records by report number, none given);
    // empty when it can. The pass is refused then.
    std::function<QString()> RecordProblem;

    void SetAIMSState(TAIMState state);
    // Axis timer: positions in, and the reference follows them while homing or aligning.
    void AxesMoved(double x, double y, double z, double w);

    void Align();
    void Inspect();
    // The Engrave road; false when there was nothing to mark (the form then presses Align or Inspect).
    bool Engrave();
    // The Engrave road once the operator has agreed: the pass, the return to the reference and the record.
    void EngraveRoad();
    void Abort();
    // After a pass: a label or run with a part left unprocessed (an aborted or failed pass) is
    // not processed itself.
    void LeaveUnfinishedUnprocessed();
    // The stage back to the marking reference once the axes have stopped. Empty when it got
    // there; else what the operator is told (OffReference then holds).
    QString ReturnToReference();
    bool IsThereAnythingToMark();
    // Why Continue may not resume the cut pass now (the machine homed or connected anew, the
    // reference, girdle height or slant changed since, or the job: an object added, deleted,
    // moved or changed, a template loaded); empty when it may.
    QString ContinueProblem() const;
    // The frame a pass would be placed by now.
    TPassFrame CurrentFrame() const;
    // The frame of the last pass started (valid once one started); its job as that pass left it.
    TPassFrame PassFrame;
    bool PassFrameValid = false;
    // A pass was cut short with the job unfinished, and no pass has finished it since: the stone
    // holds part of the job, so the next Engrave asks Continue or Restart whatever was done to the
    // job meanwhile. Reset (F10), for the next stone, clears it.
    bool PassCut = false;
    // The last pass was confirmed whole by the controller (and recorded).
    bool PassWhole = false;
    // The last pass was cut because the controller went (the cause, as told): what it engraved
    // after that is not known, so Continue cannot resume it. Empty otherwise.
    QString PassCutByLoss;
    // False, after the error box, when MarkingProblem finds something the pass would skip, the
    // label lies outside the work area, or the record could not be written. Nothing is sent before.
    bool CanMarkAsShown();
    // "Label extends outside workarea!" when the job under the current focus curve leaves the
    // machine's limits; empty when it fits.
    QString WorkareaProblem();
    double TotalLabelWidth();
    void GetMarkingExtends(const TXYTransform& XYTF, TCoord& Pmin, TCoord& PMax);
    // One engraving pass; false when the job was refused (outside the work area).
    bool MarkOutLines();
    // Whether a box and its focus heights lie inside the machine's limits.
    bool InsideWorkarea(const TCoord& Pmin, const TCoord& PMax) const;
    void ResetAllMarking();
    // True when every object of the tree has been engraved.
    bool NothingLeftToMark() const;
    // After F12: increments the designated object when everything was engraved; true when it did.
    bool IncrementAfterComplete();
    // Reads the position into AxisPosition_*.
    void ReadPosition();

private:
    TLaser* laser() const;
};
