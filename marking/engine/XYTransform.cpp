/*
 * Maps points through a chain of affine stages and back again. Each stage adds an input offset,
 * applies the matrix A, scales each axis, adds an output offset and hands the result to the next
 * stage. The way back starts at the end of the chain and undoes each stage with B, the inverse of
 * A. Setting or adding a rotation recomputes B, while offsets and scales are undone straight from
 * their own fields.
 */
#include "XYTransform.h"

#include <algorithm>
#include <cmath>

TCoord PointToCoord(const QPoint& P) {
    return TCoord{double(P.x()), double(P.y())};
}

QPoint CoordToPoint(const TCoord& C) {
    // nearbyint follows the default rounding mode: nearest, ties to even. Far-away points (a
    // preview zoomed past the picture) are clamped rather than overflowing.
    auto r = [](double v) {
        const double lim = 1 << 30;
        // v != v holds only for NaN, which becomes 0. The clamp comes before the cast because
        // converting a double outside int's range is undefined.
        return int(std::nearbyint(v != v ? 0.0 : std::clamp(v, -lim, lim)));
    };
    return QPoint(r(C.X), r(C.Y));
}

TCoord MakeCoord(double X, double Y) {
    return TCoord{X, Y};
}

TCoord IntsToCoord(int X, int Y) {
    return TCoord{double(X), double(Y)};
}

double CoordDistance(const TCoord& A, const TCoord& B) {
    const double dx = B.X - A.X, dy = B.Y - A.Y;
    return std::sqrt(dx * dx + dy * dy);
}

TXYTransform::TXYTransform() {
    NextTransFormOwned = false;
    Clear();
}

TXYTransform::~TXYTransform() {
    // An owned link's destructor frees its own owned link in turn, so deletion runs down the chain
    // until a link that is not owned.
    if (NextTransFormOwned)
        delete NextTransForm;
}

void TXYTransform::Clear() {
    A11 = A22 = B11 = B22 = 1.0;
    A12 = A21 = B12 = B21 = 0.0;
    Oin1 = Oin2 = Oout1 = Oout2 = 0.0;
    S1 = S2 = 1.0;
    if (NextTransFormOwned)
        delete NextTransForm;
    NextTransForm = nullptr;
    NextTransFormOwned = false;
}

void TXYTransform::SetScale(double ScaleX, double ScaleY) {
    S1 = ScaleX;
    S2 = ScaleY;
}

void TXYTransform::SetRotation(double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    A11 = c;
    A12 = -s;
    A21 = s;
    A22 = c;
    Invert();
}

void TXYTransform::SetInTranslation(double X, double Y) {
    Oin1 = X;
    Oin2 = Y;
}

void TXYTransform::SetOutTranslation(double X, double Y) {
    Oout1 = X;
    Oout2 = Y;
}

void TXYTransform::AddScale(double ScaleX, double ScaleY) {
    S1 *= ScaleX;
    S2 *= ScaleY;
}

void TXYTransform::AddRotation(double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    // The new rotation acts after the existing one: A := R*A.
    const double n11 = c * A11 - s * A21, n12 = c * A12 - s * A22;
    const double n21 = s * A11 + c * A21, n22 = s * A12 + c * A22;
    // Stored only now, since the four products above all read the old elements.
    A11 = n11;
    A12 = n12;
    A21 = n21;
    A22 = n22;
    Invert();
}

void TXYTransform::AddInTranslation(double X, double Y) {
    Oin1 += X;
    Oin2 += Y;
}

void TXYTransform::AddOutTranslation(double X, double Y) {
    Oout1 += X;
    Oout2 += Y;
}

// Needs a non-zero determinant; a pure rotation has determinant 1. Code here that changes A must
// also bring B up to date, or Back stops undoing Forward.
void TXYTransform::Invert() {
    const double det = A11 * A22 - A12 * A21;
    B11 = A22 / det;
    B12 = -A12 / det;
    B21 = -A21 / det;
    B22 = A11 / det;
}

// With no rotation, scales 2, input offset (1, 0) and output offset (10, 0), the point (3, 4)
// becomes (4, 4), then (8, 8), then (18, 8).
TCoord TXYTransform::Forward(const TCoord& P) const {
    const double x = P.X + Oin1, y = P.Y + Oin2;
    return TCoord{(A11 * x + A12 * y) * S1 + Oout1, (A21 * x + A22 * y) * S2 + Oout2};
}

// Reverses Forward's steps in opposite order, so both scales must be non-zero.
TCoord TXYTransform::Back(const TCoord& Q) const {
    const double c = (Q.X - Oout1) / S1, d = (Q.Y - Oout2) / S2;
    return TCoord{B11 * c + B12 * d - Oin1, B21 * c + B22 * d - Oin2};
}

TCoord TXYTransform::TransFormCoord(const TCoord& Point) const {
    const TCoord r = Forward(Point);
    return NextTransForm ? NextTransForm->TransFormCoord(r) : r;
}

TCoord TXYTransform::TransFormCoordBack(const TCoord& Point) const {
    return Back(NextTransForm ? NextTransForm->TransFormCoordBack(Point) : Point);
}

void TXYTransform::TransFormXY() {
    const TCoord r = Forward(TCoord{Xin, Yin});
    Xout = r.X;
    Yout = r.Y;
    if (NextTransForm) {
        NextTransForm->Xin = Xout;
        NextTransForm->Yin = Yout;
        NextTransForm->TransFormXY();
        Xout = NextTransForm->Xout;
        Yout = NextTransForm->Yout;
    }
}

void TXYTransform::TransFormXYBack() {
    TCoord q{Xout, Yout};
    if (NextTransForm) {
        NextTransForm->Xout = Xout;
        NextTransForm->Yout = Yout;
        NextTransForm->TransFormXYBack();
        q = TCoord{NextTransForm->Xin, NextTransForm->Yin};
    }
    const TCoord r = Back(q);
    Xin = r.X;
    Yin = r.Y;
}

// Copies this stage's parameters only; its chain link, ownership flag and Xin to Yout values stay
// as they are.
void TXYTransform::CloneFrom(const TXYTransform& o) {
    A11 = o.A11;
    A12 = o.A12;
    A21 = o.A21;
    A22 = o.A22;
    B11 = o.B11;
    B12 = o.B12;
    B21 = o.B21;
    B22 = o.B22;
    Oin1 = o.Oin1;
    Oin2 = o.Oin2;
    Oout1 = o.Oout1;
    Oout2 = o.Oout2;
    S1 = o.S1;
    S2 = o.S2;
}

// The ownership flag sits in the predecessor. A transform already in this chain must not be
// appended: that would close a ring and the walks along it would not end.
void TXYTransform::AddTransform(TXYTransform* XYTransform, bool Owned) {
    TXYTransform* last = this;
    while (last->NextTransForm)
        last = last->NextTransForm;
    last->NextTransForm = XYTransform;
    last->NextTransFormOwned = Owned;
}
