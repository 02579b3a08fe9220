// The focus curve of a curved girdle: from the marking reference and at most one taught point on
// each side, Z = A·X² + B·X + C in machine millimetres, and the focus table of the cam built from it.
#pragma once

#include <array>

enum class TFocusTarget { Left, Center, Right };

struct TFocusTable {
    double Start = 0, Interval = 0, Span = 0;
    std::array<double, 51> Z{};
};

class TTeachFocus {
public:
    // Teach points relative to the marking reference; X = 0 means not taught.
    double CuvatureLeft_X = 0, CuvatureLeft_Z = 0;
    double CuvatureRight_X = 0, CuvatureRight_Z = 0;
    double Curvature_A = 0, Curvature_B = 0, Curvature_C = 0;

    // Takes the axis position as the teach point of its side (none when X equals the reference),
    // then recomputes the curve.
    void SetFocus(double axisX, double axisZ, double refX, double refZ);
    void SetFocusCurvature(double refX, double refZ);
    double GetFocusHeight(double X) const;
    // A = B = 0 is a flat stone.
    bool IsCurved() const { return Curvature_A != 0 || Curvature_B != 0; }
    void ClearTeachPoints();
    // Drops teach points closer to the reference than two girdle heights; true when one was
    // dropped (the curve is then recomputed).
    bool DropNearPoints(double girdleHeight, double refX, double refZ);
    // Where a go-to button moves in X: a taught point, else the label's end (never past the reference).
    double TargetX(TFocusTarget side, double refX, double labelMinX, double labelMaxX) const;

    // Set Focus may be pressed only this far from the reference.
    static bool SetFocusEnabled(bool inspecting, bool useZaxis, double axisX, double refX,
                                double girdleHeight);
};

// 51 focus heights centred on the label, at a whole number of counts per interval.
TFocusTable BuildFocusTable(const TTeachFocus& focus, double minX, double maxX, int countsPerMM);
