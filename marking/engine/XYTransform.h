// 2-D affine transforms (input translation, rotation, per-axis scale, output translation) that can
// be chained: label coordinates to machine millimetres, and on to preview pixels.
#pragma once

#include <QPoint>

struct TCoord {
    double X = 0.0;
    double Y = 0.0;
};

TCoord PointToCoord(const QPoint& P);
// Rounds each coordinate to the nearest integer, ties to even (kept within the int range).
QPoint CoordToPoint(const TCoord& C);
TCoord MakeCoord(double X, double Y);
TCoord IntsToCoord(int X, int Y);
double CoordDistance(const TCoord& A, const TCoord& B);

class TXYTransform {
public:
    TXYTransform();
    virtual ~TXYTransform();
    TXYTransform(const TXYTransform&) = delete;
    TXYTransform& operator=(const TXYTransform&) = delete;

    void Clear();
    void SetScale(double ScaleX, double ScaleY);
    void SetRotation(double Angle);
    void SetInTranslation(double X, double Y);
    void SetOutTranslation(double X, double Y);
    void AddScale(double ScaleX, double ScaleY);
    void AddRotation(double Angle);
    void AddInTranslation(double X, double Y);
    void AddOutTranslation(double X, double Y);

    TCoord TransFormCoord(const TCoord& Point) const;
    TCoord TransFormCoordBack(const TCoord& Point) const;
    void TransFormCoord(const TCoord& In, TCoord& Out) const { Out = TransFormCoord(In); }
    void TransFormCoordBack(const TCoord& In, TCoord& Out) const { Out = TransFormCoordBack(In); }
    void TransFormXY();
    void TransFormXYBack();

    void CloneFrom(const TXYTransform& XYTransform);
    // Appends at the end of the chain; an owned link is freed with its predecessor.
    void AddTransform(TXYTransform* XYTransform, bool Owned);

    double A11, A12, A21, A22;
    double B11, B12, B21, B22;
    double Oin1, Oin2;
    double Oout1, Oout2;
    double S1, S2;
    double Xin = 0, Yin = 0, Xout = 0, Yout = 0;
    TXYTransform* NextTransForm = nullptr;
    bool NextTransFormOwned = false;

protected:
    TCoord Forward(const TCoord& P) const;
    TCoord Back(const TCoord& Q) const;

private:
    void Invert();
};
