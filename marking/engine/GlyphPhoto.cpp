#include "GlyphPhoto.h"

#include "EngineServices.h"
#include "Laser.h"
#include "LaserSource.h"
#include "Settings.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTreeWidget>
#include <cmath>

double GirdleHeight = 1.0;

namespace {
int roundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

bool isBlack(const QImage& img, int x, int y) {
    return (img.pixel(x, y) & 0xFFFFFF) == 0;
}

double length(const TCoord& c) {
    return std::hypot(c.X, c.Y);
}

TCoord minus(const TCoord& a, const TCoord& b) {
    return {a.X - b.X, a.Y - b.Y};
}
} // namespace

TGlyphPhoto::TGlyphPhoto(QTreeWidget* ATreeView, QTreeWidgetItem* ATreeNode, const QImage& ABitMap,
                         double AHeight, double AOffset)
    : TGlyph(ATreeView, ATreeNode), Bitmap(ABitMap.copy()) {
    Dithering.SourceImg = &Bitmap;
    UpDate(1.5, AHeight, AOffset);
}

void TGlyphPhoto::UpDate(double AGamma, double AHeight, double AOffset) {
    Gamma = AGamma;
    RelativeSize = AHeight;
    Offset = AOffset;
    UnitWidth = Bitmap.height() > 0 ? double(Bitmap.width()) / Bitmap.height() : 0;
    UnitVectorX = UnitVectorY = TCoord{0, 0};
    OverlayPixHeight = -1;
}

const QImage& TGlyphPhoto::Dithered(int Width, int Height, bool PreserveAspect) {
    const int pw = Bitmap.width(), ph = Bitmap.height();
    if (pw > 0 && ph > 0 && Width != 0 && Height != 0) {
        if (PreserveAspect) {
            if (double(Width) * ph < double(Height) * pw)
                Height = roundEven(double(ph) * Width / pw);
            else
                Width = roundEven(double(pw) * Height / ph);
        }
    } else {
        Width = Height = 0;
    }
    Dithering.DitherWidth = Width;
    Dithering.DitherHeight = Height;
    Dithering.Gamma = Gamma;
    Dithering.Execute();
    return Dithering.DitherImg;
}

double TGlyphPhoto::MarkingRows() const {
    return RelativeSize * 1000.0 * GirdleHeight / Settings::PhotoResolution;
}

void TGlyphPhoto::MarkingBitmapAssignTo(QImage* Bitmap) {
    const double R = MarkingRows();
    Dithering.DitherHeight = roundEven(R);
    Dithering.DitherWidth = roundEven(R * UnitWidth);
    Dithering.Execute();
    if (Bitmap)
        *Bitmap = Dithering.DitherImg;
    Dithering.DitherImg = QImage();
}

void TGlyphPhoto::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    const QPen savedPen = Canvas.pen();
    QColor pen = savedPen.color();
    if (TreeNode) {
        const bool sel = NodeSelected();
        const TColor col = sel ? (Processed ? Settings::ColorSelectedProcessed : Settings::ColorSelected)
                               : (Processed ? Settings::ColorProcessed : Settings::ColorOutline);
        pen = TColorToQColor(col);
        QPen p = savedPen;
        p.setColor(pen);
        Canvas.setPen(p);
    }

    const double RS = RelativeSize;
    const TCoord origin = PaintOrigin();
    const double topY = (Offset + 0.5) * RS + origin.Y;
    const double R = MarkingRows();
    if (roundEven(R) != OverlayPixHeight) {
        UnitVectorX = UnitVectorY = TCoord{0, 0};
        OverlayPixHeight = roundEven(R);
    }

    const TCoord o = XYTF.TransFormCoord({0, 0});
    const TCoord ux = minus(XYTF.TransFormCoord({1, 0}), o);
    const TCoord uy = minus(XYTF.TransFormCoord({0, 1}), o);
    const QPoint corner = CoordToPoint(XYTF.TransFormCoord({origin.X, topY}));
    const bool same = length(minus(ux, UnitVectorX)) <= 0.001 * length(ux) &&
                      length(minus(uy, UnitVectorY)) <= 0.001 * length(uy);
    QPoint shift(0, 0);
    if (same) {
        shift = corner - OverlayOrigin;
    } else {
        UnitVectorX = ux;
        UnitVectorY = uy;
        OverlayOrigin = corner;

        Dithering.DitherHeight = roundEven(R);
        Dithering.DitherWidth = roundEven(UnitWidth * R);
        Dithering.Execute();
        const QImage& dots = Dithering.DitherImg;
        const int w = dots.width(), h = dots.height();
        const double pitch = h > 0 ? RS / h : 0;
        auto dotPoint = [&](int c, int r) {
            return CoordToPoint(XYTF.TransFormCoord({origin.X + c * pitch, topY - r * pitch}));
        };
        OverlayWhite = QImage();
        if (w > 0 && h > 0) {
            const QPoint corners[4] = {dotPoint(0, 0), dotPoint(w - 1, 0), dotPoint(0, h - 1),
                                       dotPoint(w - 1, h - 1)};
            int xmin = corners[0].x(), xmax = xmin, ymin = corners[0].y(), ymax = ymin;
            for (const QPoint& p : corners) {
                xmin = std::min(xmin, p.x());
                xmax = std::max(xmax, p.x());
                ymin = std::min(ymin, p.y());
                ymax = std::max(ymax, p.y());
            }
            OverlayOffset = QPoint(-xmin, -ymin);
            if (double(xmax - xmin + 1) * (ymax - ymin + 1) <= 16777215.0) {
                OverlayWhite = QImage(xmax - xmin + 1, ymax - ymin + 1, QImage::Format_RGB32);
                OverlayWhite.fill(Qt::black);
                const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
                if (cursor)
                    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c)
                        if (isBlack(dots, c, r)) {
                            const QPoint p = dotPoint(c, r) + OverlayOffset;
                            OverlayWhite.setPixel(p, 0xFFFFFFFF);
                        }
                if (cursor)
                    QGuiApplication::restoreOverrideCursor();
            }
        }
        OverlayColor = OverlayWhite.copy();
        // A brush that differs from the pen makes the next step recolour the mask.
        OverlayBrush = QColor::fromRgb(pen.rgb() ^ 1);
    }

    if (OverlayBrush != pen && !OverlayColor.isNull()) {
        OverlayBrush = pen;
        // Source AND brush: white mask pixels take the pen colour, black ones stay black.
        OverlayColor.fill(pen);
        QPainter p(&OverlayColor);
        p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        p.drawImage(0, 0, OverlayWhite);
    }
    if (!OverlayColor.isNull()) {
        // Source OR destination: the dots light up, the rest of the picture stays.
        const QPainter::CompositionMode mode = Canvas.compositionMode();
        Canvas.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        Canvas.drawImage(shift - OverlayOffset, OverlayColor);
        Canvas.setCompositionMode(mode);
    }

    Canvas.setPen(savedPen);
    DrawFrame(Canvas, XYTF);
    PaintOrigin().X += (UnitWidth + Spacing) * RS;
}

void TGlyphPhoto::ExtendMarkingRect(const TXYTransform& XYTF, TCoord& MinValues, TCoord& MaxValues) {
    // All four corners count, so that a mapping that turns the picture upside down (the label's Y
    // runs up, the machine's may not) still gives the real top and bottom.
    const double RS = RelativeSize;
    TCoord& origin = MarkingOrigin();
    const double x0 = origin.X;
    origin.X += (UnitWidth + Spacing) * RS;
    const double x1 = origin.X;
    const double top = (Offset + 0.5) * RS + origin.Y;
    const double bottom = (Offset - 0.5) * RS + origin.Y;
    for (const TCoord& c : {TCoord{x0, top}, TCoord{x1, top}, TCoord{x0, bottom}, TCoord{x1, bottom}}) {
        const TCoord m = XYTF.TransFormCoord(c);
        MinValues.X = std::min(MinValues.X, m.X);
        MinValues.Y = std::min(MinValues.Y, m.Y);
        MaxValues.X = std::max(MaxValues.X, m.X);
        MaxValues.Y = std::max(MaxValues.Y, m.Y);
    }
}

void TGlyphPhoto::Mark(const TXYTransform& XYTF) {
    if (MarkingAborted)
        return;
    if (!Processed) {
        QImage B;
        MarkingBitmapAssignTo(&B);
        const int w = B.width(), h = B.height();
        const double RS = RelativeSize;
        const TCoord origin = MarkingOrigin();
        const double across = w > 0 ? RS * UnitWidth / w : 0;
        const double down = h > 0 ? RS / h : 0;
        const double topY = (Offset + 0.5) * RS + origin.Y;
        auto mapped = [&](double x, double y) { return XYTF.TransFormCoord({x, y}); };

        if (LaserSource)
            LaserSource->EmissionOn();
        if (!Laser->EnableOn()) {
            // The operator refused the wait: nothing is marked, and the emission goes off again.
            if (LaserSource)
                LaserSource->EmissionOff();
            MarkingOrigin().X += Width();
            return;
        }
        Laser->ZRCCmd("DPW=0");

        if (LaserSource && LaserSource->DoesPulseTrain()) {
            const double v = Laser->VectorPhotoSpeed;
            const double runIn = v * v / (2 * std::min(Laser->X_Accel, Laser->Y_Accel));
            const double runOut = v * v / (2 * std::min(Laser->X_Decel, Laser->Y_Decel));
            for (int r = 0; r < h && !MarkingAborted; ++r) {
                const bool even = r % 2 == 0;
                int first = -1;
                if (even) {
                    for (int c = w - 1; c >= 0 && first < 0; --c)
                        if (isBlack(B, c, r))
                            first = c;
                } else {
                    for (int c = 0; c < w && first < 0; ++c)
                        if (isBlack(B, c, r))
                            first = c;
                }
                if (first < 0)
                    continue;
                Laser->WaitOnMotionComplete();
                const double y = topY - r * down;
                const double fx = origin.X + first * across;
                const TCoord start = mapped(even ? fx + runIn : fx - runIn, y);
                if (!Laser->MoveTo(start.X, start.Y))
                    break; // refused (the operator was told); the pass stops
                Laser->StartLIXY_Pulse_Mode();
                int last = -1;
                const int step = even ? -1 : 1;
                for (int c = first; c >= 0 && c < w; c += step) {
                    if (!isBlack(B, c, r))
                        continue;
                    last = c;
                    if (MarkingAborted) {
                        Laser->StopLIXYMode();
                        break;
                    }
                    const TCoord p = mapped(origin.X + c * across, y);
                    Laser->AddLIXY_Pulse(p.X, p.Y, false);
                }
                if (last >= 0) {
                    const double lx = origin.X + last * across;
                    const TCoord end = mapped(even ? lx - runOut : lx + runOut, y);
                    Laser->AddLIXY_Pulse(end.X, end.Y, true);
                }
                Laser->FinishLIXYMode();
            }
        } else {
            const QString width = QString::number(Settings::TimedPulseWidth);
            const QString pulse =
                Laser->InvertGate ? "CB1;WT" + width + ";SB1;IP ,,,1" : "SB1;WT" + width + ";CB1;IP ,,,1";
            bool stop = false;
            for (int r = 0; r < h && !stop; ++r) {
                const double y = topY - r * down;
                for (int c = 0; c < w; ++c) {
                    if (!isBlack(B, c, r))
                        continue;
                    const TCoord p = mapped(origin.X + c * across, y);
                    // A refused move must not fire a pulse where the head happens to be.
                    if (!Laser->MoveTo(p.X, p.Y)) {
                        stop = true;
                        break;
                    }
                    Laser->WaitOnMotionComplete();
                    Laser->ZRCCmd(pulse);
                    if (MarkingAborted) {
                        stop = true;
                        break;
                    }
                }
            }
        }
        Laser->CloseGate();
        Laser->EnableOff();
        if (LaserSource)
            LaserSource->EmissionOff();
        Processed = true;
    }
    MarkingOrigin().X += Width();
}
