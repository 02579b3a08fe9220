// Outline marking objects: a list of contours painted as polylines, measured, and marked by
// streaming each contour as linear-interpolation segments under a speed plan. Characters take
// their outline from the fonts, logos from a drawing file; an outline can be stored as ".xol".
#pragma once

#include "Contour.h"
#include "Glyphs.h"

#include <memory>

class TGlyphWideString;

enum TLaserAction { laNone, laPositioning, laContouring };

// What outline marking asks of the machine. By default the one TLaser; tests record the calls.
class TOutlineLaser {
public:
    virtual ~TOutlineLaser() = default;
    virtual void WaitOnMotionComplete() = 0;
    virtual void MoveTo(double X, double Y) = 0;
    virtual void StartLIXYMode() = 0;
    virtual void AddLIXYVertex(double X, double Y, double Speed) = 0;
    // True when the sequence was confirmed whole (TLaser::FinishLIXYMode).
    virtual bool FinishLIXYMode() = 0;
    virtual void StopLIXYMode() = 0;
    // Whether a point (mm) converts to the controller's counts; Why gets the reason when not.
    virtual bool CanReach(double, double, QString&) { return true; }
};
TOutlineLaser* OutlineLaser();
// Null puts the one TLaser back.
void SetOutlineLaser(TOutlineLaser* Laser);

// One planned point of a contour (machine millimetres, mm/s).
struct TPlannedPoint {
    double X = 0, Y = 0;
    double dx = 0, dy = 0, L = 0;
    double ux = 1, uy = 0;
    double c = 0, theta = 0, kappa = 0;
    double Vd = 0, Vc = 0, Vr = 0, v = 0;
};
struct TSpeedPlanParams {
    double MarkingSpeed, CornerSpeed, RadialAccel, LinearDecel;
};
// The speed plan of the kept points of one contour.
void PlanContourSpeeds(std::vector<TPlannedPoint>& P, const TSpeedPlanParams& Params);

class TGlyphOutLine : public TGlyph {
public:
    explicit TGlyphOutLine(TTaskNode* ATreeNode);
    ~TGlyphOutLine() override;

    void TrimZeroLengthSegments();
    void ResetMarking() override;
    void Paint(QPainter& Canvas, const TXYTransform& XYTF) override;
    void ExtendMarkingRect(const TXYTransform& XYTF, TCoord& MinValues, TCoord& MaxValues) override;
    void Mark(const TXYTransform& XYTF) override;

    // Writes the outline file; throws std::runtime_error when it cannot be written.
    void SaveToFile(const QString& FileName) const;
    // Largest outline file read.
    static constexpr qint64 MaxOutlineFileSize = 64 << 20;
    // Reads an outline file; false (after an error box) when it is missing, not a regular file of
    // at most MaxOutlineFileSize, or malformed (counts that do not fit, numbers not finite), and
    // then nothing changes.
    bool LoadFromFile(const QString& FileName);

    TContourList* ContourList;
    int ContourListIndex = 0;
    int VertexIndex = 0;
    TLaserAction LaserAction = laNone;

protected:
    // A vertex placed on the label (shifted right by half the spacing share), before mapping.
    TCoord Place(const TVertex& V, const TCoord& Origin) const;
};

class TGlyphChar : public TGlyphOutLine {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Char;
    TGlyphKind Kind() const override { return ClassKind; }
    TGlyphChar(TTaskNode* ATreeNode, TGlyphWideString* AGlyphWideString, ushort AUniCode);

    TGlyphWideString* GlyphWideString;
    ushort UniCode;
    QString FontName;
    TFontStyles FontStyle = 0;
    double PositionX = 0;
    double BlackBoxX = 0, OriginX = 0, CellIncX = 0;
};

class TGlyphLogo : public TGlyphOutLine {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Logo;
    TGlyphKind Kind() const override { return ClassKind; }
    TGlyphLogo(TTaskNode* ATreeNode, const QString& AFileName, double AHeight, double AOffset);
    void UpDate(const QString& AFileName, double AHeight, double AOffset);
    // Reads the drawing file again (the logo editor may have written it since).
    void Reload();

    QString FileName;
};
