// A photo marked as a pattern of laser dots: the picture is dithered to black and white at the
// machine's photo resolution and every black dot becomes one laser pulse at its place.
#pragma once

#include "Glyphs.h"
#include "U_Dither.h"

#include <QImage>
#include <QPoint>

// The girdle height in millimetres: the label height, set by the main form from its girdle field.
extern double GirdleHeight;

// Reads a picture file for a photo. False, with the reason in Error, when it is no regular file,
// no picture, or larger than pictures are read.
bool LoadPhotoPicture(const QString& FileName, QImage& Picture, QString& Error);

class TGlyphPhoto : public TGlyph {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Photo;
    TGlyphKind Kind() const override { return ClassKind; }
    // Copies the picture; the caller keeps its own.
    TGlyphPhoto(TTaskNode* ATreeNode, const QImage& ABitMap, double AHeight, double AOffset);

    void UpDate(double AGamma, double AHeight, double AOffset);
    // The picture dithered for display; owned by the photo, valid until the next dithering.
    const QImage& Dithered(int Width, int Height, bool PreserveAspect);
    // Dithers at marking resolution into the given picture (when one is given). False, with the
    // picture empty, when MarkingDots refuses the size.
    bool MarkingBitmapAssignTo(QImage* Bitmap);
    // The dot grid at marking resolution. False, and Why (when given) naming the setting, when the
    // engraving resolution gives no grid or one beyond TDithering::MaxDots.
    bool MarkingDots(int& Width, int& Height, QString* Why = nullptr) const;

    void Paint(QPainter& Canvas, const TXYTransform& XYTF) override;
    void ExtendMarkingRect(const TXYTransform& XYTF, TCoord& MinValues, TCoord& MaxValues) override;
    void Mark(const TXYTransform& XYTF) override;

    TDithering Dithering;
    TCoord UnitVectorX{0, 0}, UnitVectorY{0, 0};
    QPoint OverlayOrigin, OverlayOffset;
    QImage OverlayWhite, OverlayColor;
    QColor OverlayBrush; // the colour OverlayColor was last filled with
    int OverlayPixHeight = -1;
    QImage Bitmap;
    double Gamma = 1.5;
    QString Filename;

private:
    double MarkingRows() const;
};
