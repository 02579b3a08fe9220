/*
 * Fits the focus height over X to the marking reference and the taught points, and samples it into
 * a table. Teach points are kept as offsets from the reference, negative on the left and positive
 * on the right, while the coefficients hold for absolute X. They must therefore be recomputed when
 * the points or the reference change, before heights are read or a table is built.
 */
#include "TeachFocus.h"

#include "marking/engine/Logging.h"

#include <QLocale>
#include <cmath>

namespace {

QString Num(double v) {
    return QLocale().toString(v, 'g', 15);
}

} // namespace

void TTeachFocus::SetFocus(double axisX, double axisZ, double refX, double refZ) {
    LogDebug("Teach - focus clicked: axis position x [" + Num(axisX) + "] marking reference x [" + Num(refX) +
             "]");
    // At exactly the reference neither side changes, but the curve is still recomputed for the
    // reference passed in.
    if (axisX < refX) {
        CuvatureLeft_X = axisX - refX;
        CuvatureLeft_Z = axisZ - refZ;
        LogDebug("Teach - axis position x < marking reference x. Curvature left x [" + Num(CuvatureLeft_X) +
                 "] curvature left z [" + Num(CuvatureLeft_Z) + "]");
    } else if (axisX > refX) {
        CuvatureRight_X = axisX - refX;
        CuvatureRight_Z = axisZ - refZ;
        LogDebug("Teach - axis position x > marking reference x. Curvature right x [" + Num(CuvatureRight_X) +
                 "] curvature right z [" + Num(CuvatureRight_Z) + "]");
    }
    LogDebug("Teach focus clicked and computing focus curvature.");
    SetFocusCurvature(refX, refZ);
}

void TTeachFocus::SetFocusCurvature(double refX, double refZ) {
    using L = long double;
    const L xr = refX, zr = refZ;
    const L xl = CuvatureLeft_X, zl = CuvatureLeft_Z, xR = CuvatureRight_X, zR = CuvatureRight_Z;
    L a = 0, b = 0, c = zr;
    if (xl != 0 && xR != 0) {
        // Solves the parabola in offsets, then shifts it to absolute X. The offsets have opposite
        // signs, so e is not zero. Reference (10, 5) with offsets (-2, -0.4) and (2, -0.4) gives A
        // = -0.1, B = 2, C = -5, and so 4.6 at X = 12.
        const L e = xl * xR * (xR - xl);
        a = (xl * zR - xR * zl) / e;
        b = (zl * xR * xR - zR * xl * xl) / e - 2 * xr * a;
        c = zr - a * xr * xr - xr * b;
    } else if (xl != 0) {
        b = zl / xl;
        c = zr - xr * b;
    } else if (xR != 0) {
        b = zR / xR;
        c = zr - xr * b;
    }
    Curvature_A = double(a);
    Curvature_B = double(b);
    Curvature_C = double(c);
    LogDebug("Teach curvature: A " + Num(Curvature_A));
    LogDebug("Teach curvature: B " + Num(Curvature_B));
    LogDebug("Teach curvature: C " + Num(Curvature_C));
}

double TTeachFocus::GetFocusHeight(double X) const {
    using L = long double;
    const L x = X;
    return double(L(Curvature_A) * x * x + L(Curvature_B) * x + L(Curvature_C));
}

// Leaves the coefficients alone: the old curve stays until SetFocusCurvature runs.
void TTeachFocus::ClearTeachPoints() {
    CuvatureLeft_X = CuvatureLeft_Z = CuvatureRight_X = CuvatureRight_Z = 0;
}

bool TTeachFocus::DropNearPoints(double girdleHeight, double refX, double refZ) {
    bool dropped = false;
    // The left offset is negative, hence the sign. At a girdle height of 1.5 an offset of -2 is
    // dropped and one of -3 stays.
    if (CuvatureLeft_X != 0 && 2 * girdleHeight > -CuvatureLeft_X) {
        CuvatureLeft_X = CuvatureLeft_Z = 0;
        dropped = true;
    }
    if (CuvatureRight_X != 0 && 2 * girdleHeight > CuvatureRight_X) {
        CuvatureRight_X = CuvatureRight_Z = 0;
        dropped = true;
    }
    if (dropped)
        SetFocusCurvature(refX, refZ);
    return dropped;
}

double TTeachFocus::TargetX(TFocusTarget side, double refX, double labelMinX, double labelMaxX) const {
    switch (side) {
    case TFocusTarget::Left:
        return CuvatureLeft_X != 0 ? refX + CuvatureLeft_X : std::min(labelMinX, refX);
    case TFocusTarget::Right:
        return CuvatureRight_X != 0 ? refX + CuvatureRight_X : std::max(labelMaxX, refX);
    case TFocusTarget::Center:
        break;
    }
    return refX;
}

bool TTeachFocus::SetFocusEnabled(bool inspecting, bool useZaxis, double axisX, double refX,
                                  double girdleHeight) {
    return inspecting && useZaxis && std::fabs(axisX - refX) > girdleHeight;
}

TFocusTable BuildFocusTable(const TTeachFocus& focus, double minX, double maxX, int countsPerMM) {
    TFocusTable t;
    double interval = (maxX - minX) / 47;
    // Rounds up to whole counts, adding one even to an exact value, so a label of no width still
    // gets an interval. A width of 47 mm at 1000 counts gives 1.001 mm.
    interval = (std::trunc(countsPerMM * interval) + 1) / countsPerMM;
    t.Interval = interval;
    t.Span = 49 * interval;
    t.Start = (minX + maxX) / 2 - t.Span / 2;
    double x = t.Start;
    for (double& z : t.Z) {
        z = focus.GetFocusHeight(x);
        x += interval;
    }
    return t;
}
