/*
 * Loads photos, dithers them to black dots, shows the dots on screen and marks them with the
 * laser. The dot grid comes from one calculation, used by the painting, the refusal checks and the
 * marking, so the screen shows the same number of dots as the stone gets. Painting keeps a
 * ready-made mask of the dots and only moves or recolours it while scale and rotation hold. One
 * dithering object serves display, painting and marking, so each use sets its own size before
 * running it. Painting, measuring and marking each advance a shared origin, which places the next
 * glyph.
 */
#include "GlyphPhoto.h"

#include "EngineServices.h"
#include "Laser.h"
#include "LaserSource.h"
#include "Logging.h"
#include "Settings.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <cmath>

// Scales label units to millimetres when rows are counted. A new value changes the row count,
// which Paint notices on its next call.
double GirdleHeight = 1.0;

namespace {
// Ties go to the even neighbour under the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int roundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

// The mask drops the alpha byte, so just the colour counts. Only pure black is a dot; the darkest
// grey, 0x010101, is not.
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

namespace {
// Far above any photo a stone is engraved with.
constexpr qint64 MaxPhotoFileSize = 256 << 20;
} // namespace

// Picture is assigned only after a complete read, so on failure the caller keeps what it had and
// finds the reason in Error.
bool LoadPhotoPicture(const QString& FileName, QImage& Picture, QString& Error) {
    // A regular file within a picture's bound only: a FIFO or a device would hang the read.
    QByteArray bytes;
    if (RegularFile::read(FileName, MaxPhotoFileSize, &bytes) != RegularFile::Status::Ok) {
        Error = "Cannot open file \"" + FileName + "\"";
        return false;
    }
    // The buffer reads from bytes in place, so bytes has to outlive both the buffer and the
    // reader.
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // A picture beyond the reader's allocation limit is refused by Qt without a word; say so.
    const QSize size = reader.size();
    // The limit is in megabytes, with 0 meaning none, and the estimate is four bytes per pixel.
    // With a limit of 256, 8192 x 8192 pixels come to exactly 268435456 bytes and pass, while one
    // more column is refused. A format that cannot tell its size beforehand skips this test and is
    // left to the read below.
    const qint64 limit = qint64(QImageReader::allocationLimit()) << 20;
    if (size.isValid() && limit > 0 && qint64(size.width()) * size.height() * 4 > limit) {
        Error = QString("The picture \"%1\" is %2 x %3 pixels, more than a picture may have (%4 MB).")
                    .arg(FileName)
                    .arg(size.width())
                    .arg(size.height())
                    .arg(QImageReader::allocationLimit());
        return false;
    }
    QImage img;
    if (!reader.read(&img)) {
        Error = "Cannot read the picture \"" + FileName + "\": " + reader.errorString();
        return false;
    }
    Picture = img;
    return true;
}

// Dithering keeps the address of this object's own Bitmap, not of the caller's picture. That
// address must stay valid for as long as the photo is dithered.
TGlyphPhoto::TGlyphPhoto(TTaskNode* ATreeNode, const QImage& ABitMap, double AHeight, double AOffset)
    : TGlyph(ATreeNode), Bitmap(ABitMap.copy()) {
    Dithering.SourceImg = &Bitmap;
    UpDate(1.5, AHeight, AOffset);
}

// UnitWidth is the width for a height of 1: 3000 x 2000 pixels give 1.5, and an empty picture
// gives 0. Zero unit vectors match no usable mapping, and -1 matches neither a row count nor the
// -2 of a refused grid, so the next Paint rebuilds its overlay.
void TGlyphPhoto::UpDate(double AGamma, double AHeight, double AOffset) {
    Gamma = AGamma;
    RelativeSize = AHeight;
    Offset = AOffset;
    UnitWidth = Bitmap.height() > 0 ? double(Bitmap.width()) / Bitmap.height() : 0;
    UnitVectorX = UnitVectorY = TCoord{0, 0};
    OverlayPixHeight = -1;
}

// With PreserveAspect the picture is fitted inside the box by shrinking one side. For a 400 x 300
// picture and a 200 x 200 box, 200*300 is less than 200*400, so the height becomes 300*200/400 =
// 150. An empty picture or a zero side asks for a 0 x 0 result.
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

// RelativeSize is a share of the girdle height, and the factor 1000 turns millimetres into
// micrometres. A size of 0.8 on a 1 mm girdle at 10 µm gives 80 rows. The result is not rounded
// here, and a zero resolution makes it infinite or NaN, which MarkingDots catches.
double TGlyphPhoto::MarkingRows() const {
    return RelativeSize * 1000.0 * GirdleHeight / Settings::PhotoResolution;
}

bool TGlyphPhoto::MarkingDots(int& Width, int& Height, QString* Why) const {
    const double R = MarkingRows();
    const double h = std::nearbyint(R), w = std::nearbyint(R * UnitWidth);
    Width = Height = 0;
    const QString setting =
        QStringLiteral("the setting Marking/PhotoResolution (\"Engraving resolution\") of ") +
        QString::number(Settings::PhotoResolution, 'g', 15) + QStringLiteral(" µm");
    if (!std::isfinite(R) || R < 0 || !std::isfinite(w) || w < 0) {
        if (Why)
            *Why = "The photo cannot be engraved: " + setting + " gives it no dot pitch.";
        return false;
    }
    if (!TDithering::SizeAllowed(w, h)) {
        if (Why)
            *Why = QString("The photo cannot be engraved: at %1 it would take %2 x %3 dots, more than the %4 "
                           "that a photo may have. Raise the engraving resolution or make the photo smaller.")
                       .arg(setting, QString::number(w, 'g', 15), QString::number(h, 'g', 15))
                       .arg(TDithering::MaxDots);
        return false;
    }
    Width = int(w);
    Height = int(h);
    return true;
}

// The parameter hides the member of the same name; the source picture is still reached through
// Dithering.SourceImg. The result is dropped from Dithering at the end, which leaves the caller's
// image intact because QImage shares its data by reference count.
bool TGlyphPhoto::MarkingBitmapAssignTo(QImage* Bitmap) {
    int w, h;
    const bool ok = MarkingDots(w, h);
    Dithering.DitherWidth = w;
    Dithering.DitherHeight = h;
    if (ok)
        Dithering.Execute();
    if (Bitmap)
        *Bitmap = ok ? Dithering.DitherImg : QImage();
    Dithering.DitherImg = QImage();
    return ok;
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
    // The photo is centred on the origin's Y when Offset is 0: a size of 0.8 then reaches from 0.4
    // down to -0.4. Offset moves it in shares of its own height.
    const double topY = (Offset + 0.5) * RS + origin.Y;
    // A grid beyond the dithering's bound shows no dots (-2 marks it as the overlay's state).
    int dotsW, dotsH;
    const bool dotsOk = MarkingDots(dotsW, dotsH);
    // The row count can change through the girdle height or the resolution while the view stays
    // the same, so clearing the vectors forces a rebuild.
    if ((dotsOk ? dotsH : -2) != OverlayPixHeight) {
        UnitVectorX = UnitVectorY = TCoord{0, 0};
        OverlayPixHeight = dotsOk ? dotsH : -2;
    }

    // Subtracting the mapped zero point removes the translation. Panning therefore leaves both
    // vectors alone, while zooming or turning changes them.
    const TCoord o = XYTF.TransFormCoord({0, 0});
    const TCoord ux = minus(XYTF.TransFormCoord({1, 0}), o);
    const TCoord uy = minus(XYTF.TransFormCoord({0, 1}), o);
    const QPoint corner = CoordToPoint(XYTF.TransFormCoord({origin.X, topY}));
    // A change of up to a thousandth of the vector's length still counts as the same view, so
    // rounding noise does not trigger a new dithering.
    const bool same = length(minus(ux, UnitVectorX)) <= 0.001 * length(ux) &&
                      length(minus(uy, UnitVectorY)) <= 0.001 * length(uy);
    QPoint shift(0, 0);
    if (same) {
        shift = corner - OverlayOrigin;
    } else {
        UnitVectorX = ux;
        UnitVectorY = uy;
        OverlayOrigin = corner;

        Dithering.DitherHeight = dotsH;
        Dithering.DitherWidth = dotsW;
        if (dotsOk)
            Dithering.Execute();
        else
            Dithering.DitherImg = QImage();
        const QImage& dots = Dithering.DitherImg;
        const int w = dots.width(), h = dots.height();
        // One pitch serves both directions, so dots are square in label units: a size of 0.8 over
        // 80 rows gives 0.01.
        const double pitch = h > 0 ? RS / h : 0;
        auto dotPoint = [&](int c, int r) {
            return CoordToPoint(XYTF.TransFormCoord({origin.X + c * pitch, topY - r * pitch}));
        };
        OverlayWhite = QImage();
        if (w > 0 && h > 0) {
            // The outermost dots bound all the others under a linear mapping, but which corner is
            // leftmost or topmost depends on rotation and mirroring, so all four are compared.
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
            // The product is taken in double so that a deep zoom cannot overflow an int. A mask of
            // 4096 x 4096 is already one pixel too many; OverlayWhite then stays null and no dots
            // are drawn.
            if (double(xmax - xmin + 1) * (ymax - ymin + 1) <= 16777215.0) {
                OverlayWhite = QImage(xmax - xmin + 1, ymax - ymin + 1, QImage::Format_RGB32);
                OverlayWhite.fill(Qt::black);
                // The wait cursor needs a GUI application; without one, painting into an image
                // still works.
                const bool cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
                if (cursor)
                    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c)
                        if (isBlack(dots, c, r)) {
                            // OverlayOffset moves the smallest screen coordinates to pixel 0, 0.
                            // When zoomed out, several dots may fall on one pixel, which is simply
                            // set again.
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

    // A change of selection or processed state alters just the pen colour, so the mask is
    // recoloured without dithering again.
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
        // Subtracting the offset puts the mask back at its screen place. If its left edge was at
        // 100 when built and the view has since moved by 20, it is drawn at 120.
        Canvas.drawImage(shift - OverlayOffset, OverlayColor);
        Canvas.setCompositionMode(mode);
    }

    Canvas.setPen(savedPen);
    DrawFrame(Canvas, XYTF);
    PaintOrigin().X += (UnitWidth + Spacing) * RS;
}

// Widens the caller's rectangle and never resets it, so several glyphs can be measured in turn.
// The right edge includes the spacing after the photo.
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

// Marks by one of two routes: a source with pulse trains gets each row as one continuous motion,
// any other gets a stop and a timed pulse per dot. A photo already processed is not marked again
// but still advances the origin.
void TGlyphPhoto::Mark(const TXYTransform& XYTF) {
    if (MarkingAborted)
        return;
    if (!Processed) {
        const bool pulseTrain = LaserSource && LaserSource->DoesPulseTrain();
        // A photo whose dots or row speeds the machine cannot take is refused, naming the
        // setting, before anything is sent.
        QString why = pulseTrain ? Settings::StreamSettingsProblem(false, true) : QString();
        int w = 0, h = 0;
        if (why.isEmpty())
            MarkingDots(w, h, &why);
        if (!why.isEmpty()) {
            LogDebug("TGlyphPhoto - refused: " + why);
            MarkingAborted = true;
            ShowEngineError(why);
            return;
        }
        QImage B;
        MarkingBitmapAssignTo(&B);
        w = B.width();
        h = B.height();
        const double RS = RelativeSize;
        const TCoord origin = MarkingOrigin();
        const double across = w > 0 ? RS * UnitWidth / w : 0;
        const double down = h > 0 ? RS / h : 0;
        const double topY = (Offset + 0.5) * RS + origin.Y;
        auto mapped = [&](double x, double y) { return XYTF.TransFormCoord({x, y}); };

        // Inside a pass the enable is on already and stays on until the pass switches it off; a
        // photo marked on its own switches it itself.
        const bool ownEnable = !Laser->EnableIsOn || Laser->TimerEnableOff.IsRunning();
        if (LaserSource)
            LaserSource->EmissionOn();
        if (ownEnable && !Laser->EnableOn()) {
            // The operator refused the wait: nothing is marked, and the emission goes off again.
            if (LaserSource)
                LaserSource->EmissionOff();
            // The origin moves on even though nothing was marked, so that later glyphs keep their
            // places.
            MarkingOrigin().X += Width();
            return;
        }
        Laser->ResetPulseCount();

        // Engraved only when every row (or dot) was confirmed by the controller; an Esc, a refusal
        // or a lost controller before the last one leaves the photo unprocessed.
        bool whole = true;
        if (pulseTrain) {
            // Run-in and run-out are lengths on the stone (mm); dots are placed in label units,
            // so they are turned into label units along the row first.
            const double v = Laser->VectorPhotoSpeed;
            const double unit = length(minus(mapped(1, 0), mapped(0, 0)));
            const double perUnit = unit > 0 ? 1 / unit : 0;
            // Reaching speed v from rest takes v²/(2a). At 20 mm/s and 1000 mm/s² that is 0.2 mm,
            // or 0.1 label units where one unit maps to 2 mm. The weaker axis is used so that the
            // length suffices whichever way the row lies on the machine.
            const double runIn = v * v / (2 * std::min(Laser->X_Accel, Laser->Y_Accel)) * perUnit;
            const double runOut = v * v / (2 * std::min(Laser->X_Decel, Laser->Y_Decel)) * perUnit;
            int r = 0;
            for (; r < h && !MarkingAborted; ++r) {
                // Even rows run towards lower columns and odd rows towards higher ones, so the
                // search for the first dot starts at opposite ends. A row without dots is skipped
                // with no motion and does not count as a failure.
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
                // The start lies before the first dot against the direction of travel, hence plus
                // on even rows and minus on odd ones. Swapping the signs would put the
                // acceleration among the dots.
                const TCoord start = mapped(even ? fx + runIn : fx - runIn, y);
                if (!Laser->MoveTo(start.X, start.Y)) {
                    whole = false;
                    break; // refused (the operator was told); the pass stops
                }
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
                // The closing point lies past the last dot by the run-out, so that braking begins
                // after the dots. Its flag is true, unlike that of the dots.
                if (last >= 0) {
                    const double lx = origin.X + last * across;
                    const TCoord end = mapped(even ? lx - runOut : lx + runOut, y);
                    Laser->AddLIXY_Pulse(end.X, end.Y, true);
                }
                // FinishLIXYMode stands first because && would otherwise skip the call once an
                // earlier row had failed.
                whole = Laser->FinishLIXYMode() && whole;
            }
            // An abort or a refused move leaves r below h, so a photo with rows still to do is not
            // taken as whole.
            whole = whole && r == h;
        } else {
            const QString width = QString::number(Settings::TimedPulseWidth);
            // InvertGate swaps the set and clear commands around the same wait. The string is the
            // same for every dot and is built once.
            const QString pulse =
                Laser->InvertGate ? "CB1;WT" + width + ";SB1;IP ,,,1" : "SB1;WT" + width + ";CB1;IP ,,,1";
            // A break leaves just the column loop; this flag ends the rows too.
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
                    // A dot whose wait was cut short is not fired.
                    if (MarkingAborted) {
                        stop = true;
                        break;
                    }
                    Laser->ZRCCmd(pulse);
                    if (MarkingAborted) {
                        stop = true;
                        break;
                    }
                }
            }
            whole = !stop;
        }
        // Reached after complete and interrupted marking alike, so the gate is closed and the
        // emission switched off in both cases. The enable is switched off only if this photo took
        // it.
        Laser->CloseGate();
        if (ownEnable)
            Laser->EnableOff();
        if (LaserSource)
            LaserSource->EmissionOff();
        // A partly marked photo stays unprocessed, and a later Mark starts again from its first
        // row.
        Processed = whole;
    }
    MarkingOrigin().X += Width();
}
