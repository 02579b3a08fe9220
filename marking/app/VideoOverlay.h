// The video picture's overlay without widgets (its geometry is VideoGeometry.h): the measuring
// grid, the overlay drawing, the pulse-train rate and the centering tool that finds the middle of a round
// stone from four edge points.
#pragma once

#include "VideoGeometry.h"
#include "Workflow.h"
#include "marking/engine/XYTransform.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

class QTreeWidget;

// The overlay transform: label millimetres around the marking reference (rotated by the slant)
// onto the picture, through the video transform (not owned).
void SetupOverlayTransform(TXYTransform& t, TXYTransform* video, double slantDegrees, double refX,
                           double refY, double axisX, double axisY);

// The centres of the grid's crosses, empty when the grid would be too dense.
QList<QPoint> GridCrosses(QPoint origin, double s, double sy, double spacing, QSize picture, QRect workarea);

// Everything the overlay shows.
struct TOverlayInput {
    TXYTransform* Video = nullptr;
    TVideoGeometry Geometry;
    TAIMState State = aimsAligning;
    bool Idle = true; // no engraving runs
    bool GridShown = false;
    double GridSpacing = 0.5;
    double GirdleHeight = 0.15, Slant = 0;
    double AxisX = 0, AxisY = 0, AxisZ = 0;
    double RefX = 0, RefY = 0;
    double LeftX = 0, RightX = 0; // teach points relative to the reference
    bool DebugMode = false;
    double CurvatureStart = 0, CurvatureInterval = 0, CurvatureSpan = 0;
    QTreeWidget* Tree = nullptr;
    double TotalLabelWidth = 0;
};
void PaintOnOverlay(QImage& buffer, const TOverlayInput& in);

// What the grey picture says while no camera answers (it is looked for at every picture), and
// what Snapshot says then.
inline constexpr const char* kNoCameraPicture = "No camera answers. Looking for one ...";
inline constexpr const char* kNoCameraSnapshot = "No camera answers: no snapshot was taken.";
// Writes a notice in light letters on a dark band at the top of the visible part of the picture.
void PaintNotice(QImage& buffer, const QRect& visible, const QString& text);

// Rate of a pulse train from the frequency field: at least 1 Hz, at most the maximum rate,
// rounded half to even.
int PulseTrainRate(double value, int maxReprate);

struct TCircleCoord {
    double X = 0, Y = 0;
    bool XIsSet = false, YIsSet = false;
};
// "x , y" rounded to three decimals, or "not set".
QString CircleCoordText(const TCircleCoord& c);

enum class TCirclePoint { None, Left, Right, Top, Bottom, Center };

class TCenteringTool {
public:
    TCircleCoord Circle_Left, Circle_Right, Circle_Top, Circle_Bottom, Circle_Center;
    TCirclePoint Chosen = TCirclePoint::None;

    // Takes the axis position for the chosen edge point (not the centre).
    void Set(double axisX, double axisY);
    // Where Goto moves: the axis position with the chosen point's set coordinates.
    void GotoTarget(double axisX, double axisY, double& x, double& y) const;
    void Clear();
    // Recomputes the centre from the edge points.
    void Update();
    bool SetEnabled(TAIMState state) const;
    bool GotoEnabled(TAIMState state) const;
    bool ClearEnabled() const;
    const TCircleCoord* ChosenPoint() const;
};
