/*
 * Holds characters and logos as contours and paints, measures, engraves, saves and loads them.
 * TGlyphChar gets its contours from a font and TGlyphLogo from a drawing; the rest is shared in
 * TGlyphOutLine. Place turns a stored vertex into a position for Paint, ExtendMarkingRect and Mark
 * alike, and each of these moves a shared origin on, so glyphs must be handled in text order. Mark
 * checks the whole outline, plans the speeds of each contour and streams it through the
 * TOutlineLaser interface, which SetOutlineLaser can replace. MarkingAborted stops a run, and
 * Processed keeps a finished glyph from being engraved twice.
 */
#include "GlyphOutline.h"

#include "CAD.h"
#include "EngineServices.h"
#include "F_FontMetrix.h"
#include "Laser.h"
#include "Logging.h"
#include "Settings.h"
#include "platform/AtomicSave.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Forwards to the global Laser, looked up at each call, so this object can exist before the laser
// does. Without a laser, moves do nothing and CanReach accepts every point.
class TLaserOutline : public TOutlineLaser {
public:
    void WaitOnMotionComplete() override {
        if (Laser)
            Laser->WaitOnMotionComplete();
    }
    void MoveTo(double X, double Y) override {
        if (Laser)
            Laser->MoveTo(X, Y);
    }
    void StartLIXYMode() override {
        if (Laser)
            Laser->StartLIXYMode();
    }
    void AddLIXYVertex(double X, double Y, double Speed) override {
        if (Laser)
            Laser->AddLIXYVertex(X, Y, Speed);
    }
    // Without a laser object (a trial without the machine) there is nothing to confirm.
    bool FinishLIXYMode() override { return !Laser || Laser->FinishLIXYMode(); }
    void StopLIXYMode() override {
        if (Laser)
            Laser->StopLIXYMode();
    }
    bool CanReach(double X, double Y, QString& Why) override {
        return !Laser || Laser->XYInRange(X, Y, &Why);
    }
};

TLaserOutline g_defaultLaser;
// Null selects g_defaultLaser.
TOutlineLaser* g_laser = nullptr;

QString F3(double v) {
    return QString::number(v, 'f', 3);
}

// The length-prefixed magic of outline files, 16 bytes.
const char OutlineMagic[] = "\x0FQOR Outline V01";

} // namespace

TOutlineLaser* OutlineLaser() {
    return g_laser ? g_laser : &g_defaultLaser;
}
// Passing null brings the default back. The pointer is not owned: the caller keeps the object
// alive while it is set.
void SetOutlineLaser(TOutlineLaser* Laser) {
    g_laser = Laser;
}

// Gives each vertex the highest speed that the corner, the curvature and the braking distance
// ahead allow, between vmin and the marking speed. The first point gets no speed, since Mark
// reaches it by MoveTo and streams from the second on.
void PlanContourSpeeds(std::vector<TPlannedPoint>& P, const TSpeedPlanParams& Params) {
    const int n = int(P.size());
    if (n == 0)
        return;
    const double vmax = Params.MarkingSpeed;
    // Keeps the lower limit from exceeding the marking speed when the corner speed is set higher.
    const double vmin = std::min(Params.CornerSpeed, Params.MarkingSpeed);
    for (int i = 0; i + 1 < n; ++i) {
        TPlannedPoint& p = P[size_t(i)];
        p.dx = P[size_t(i) + 1].X - p.X;
        p.dy = P[size_t(i) + 1].Y - p.Y;
        p.L = std::sqrt(p.dx * p.dx + p.dy * p.dy);
        if (p.L > 0.0001) {
            p.ux = p.dx / p.L;
            p.uy = p.dy / p.L;
        } else {
            // A segment too short to have a direction gets a fixed one, which avoids dividing by a
            // length near zero.
            p.ux = 1;
            p.uy = 0;
        }
    }
    // The contour ends here, so the last point has the lowest speed, and the backward pass starts
    // from it.
    P.back().v = vmin;
    P.back().Vd = vmin;
    // The curvature up to which full speed stays within the radial acceleration. With speed 100
    // and acceleration 1000 it is 0.1; a curvature of 0.2 then gives Vr = sqrt(1000 / 0.2), about
    // 71.
    const double kappaMax = Params.RadialAccel / (vmax * vmax);
    for (int i = 1; i + 1 < n; ++i) {
        TPlannedPoint& p = P[size_t(i)];
        const TPlannedPoint& q = P[size_t(i) - 1];
        // Cosine of the angle between the arriving segment q and the leaving segment p. A right
        // angle gives about 0, so Vc falls to 0 and vmin applies. The clamp also keeps rounding
        // errors out of acos.
        p.c = std::clamp(p.ux * q.ux + p.uy * q.uy, -0.999, 0.999);
        p.theta = std::acos(p.c);
        p.kappa = p.L > 0.0001 ? p.theta / p.L : 0.0;
        p.Vc = vmax * p.c;
        p.Vr = p.kappa > kappaMax ? std::sqrt(Params.RadialAccel / p.kappa) : vmax;
    }
    // Runs backwards because each speed depends on the one after it: the vertex may be only as
    // fast as can be braked over its segment. Next speed 10, deceleration 500 and length 0.3 give
    // Vd = sqrt(100 + 300) = 20.
    for (int i = n - 2; i >= 1; --i) {
        TPlannedPoint& p = P[size_t(i)];
        p.Vd = std::sqrt(P[size_t(i) + 1].v * P[size_t(i) + 1].v + 2 * Params.LinearDecel * p.L);
        p.v = std::max(vmin, std::min({vmax, p.Vc, p.Vd, p.Vr}));
    }
}

// ---------------------------------------------------------------------------------------------

TGlyphOutLine::TGlyphOutLine(TTaskNode* ATreeNode) : TGlyph(ATreeNode), ContourList(new TContourList) {}

// The glyph owns its list, so code that swaps in another one must delete the old list first.
TGlyphOutLine::~TGlyphOutLine() {
    delete ContourList;
}

void TGlyphOutLine::TrimZeroLengthSegments() {
    for (int c = 0; c < ContourList->Count(); ++c) {
        TContour* k = ContourList->GetContour(c);
        if (k->Count() == 0)
            return;
        TVertex ref = (*k)[0];
        for (int i = 1; i < k->Count();) {
            // Each point is compared with the last one kept, not with its direct neighbour, so a
            // row of tiny steps cannot add up unnoticed. After a deletion i stays, as the next
            // point has moved into its place.
            const TVertex& v = (*k)[i];
            if (std::abs(v.X - ref.X) < 0.00001 && std::abs(v.Y - ref.Y) < 0.00001) {
                k->Delete(i);
            } else {
                ref = v;
                ++i;
            }
        }
    }
}

// Lets Mark engrave the glyph again.
void TGlyphOutLine::ResetMarking() {
    Processed = false;
    ContourListIndex = 0;
}

// Vertices are in units of the character size; the spacing is split, half of it before the glyph.
// With size 5, spacing 0.2, origin 10 and V.X 0.4, X becomes 2 + 10 + 0.5 = 12.5.
TCoord TGlyphOutLine::Place(const TVertex& V, const TCoord& O) const {
    const double rs = RelativeSize;
    return {rs * V.X + O.X + rs * Spacing / 2, (V.Y + Offset) * rs + O.Y};
}

void TGlyphOutLine::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    const QPen saved = Canvas.pen();
    // Without a tree node there is no selection to show, and the caller's pen is used as it is.
    if (TreeNode) {
        const bool sel = NodeSelected();
        const TColor col = sel ? (Processed ? Settings::ColorSelectedProcessed : Settings::ColorSelected)
                               : (Processed ? Settings::ColorProcessed : Settings::ColorOutline);
        QPen pen = saved;
        pen.setColor(TColorToQColor(col));
        Canvas.setPen(pen);
    }
    const TCoord o = PaintOrigin();
    for (int c = 0; c < ContourList->Count(); ++c) {
        const TContour* k = ContourList->GetContour(c);
        QPoint last;
        for (int i = 0; i < k->Count(); ++i) {
            const QPoint p = CoordToPoint(XYTF.TransFormCoord(Place((*k)[i], o)));
            if (i > 0)
                Canvas.drawLine(last, p);
            last = p;
        }
    }
    Canvas.setPen(saved);
    // Moves on by the full advance so that the next glyph is painted beside this one.
    PaintOrigin().X += (UnitWidth + Spacing) * RelativeSize;
}

// Only widens the limits passed in, so the caller sets their start values. It moves MarkingOrigin,
// so the origin has to be set back before a later Mark of the same text.
void TGlyphOutLine::ExtendMarkingRect(const TXYTransform& XYTF, TCoord& MinValues, TCoord& MaxValues) {
    const TCoord o = MarkingOrigin();
    for (int c = 0; c < ContourList->Count(); ++c) {
        const TContour* k = ContourList->GetContour(c);
        for (int i = 0; i < k->Count(); ++i) {
            // Placed as Mark places it, half the spacing share included: the work-area check and
            // the focus table cover where the ink goes.
            const TCoord p = XYTF.TransFormCoord(Place((*k)[i], o));
            MinValues.X = std::min(MinValues.X, p.X);
            MinValues.Y = std::min(MinValues.Y, p.Y);
            MaxValues.X = std::max(MaxValues.X, p.X);
            MaxValues.Y = std::max(MaxValues.Y, p.Y);
        }
    }
    MarkingOrigin().X += (UnitWidth + Spacing) * RelativeSize;
}

// Engraves the glyph unless it is already processed. A processed glyph still moves the origin, so
// the characters after it land in their places when an interrupted text is resumed.
void TGlyphOutLine::Mark(const TXYTransform& XYTF) {
    const TSpeedPlanParams params{Settings::MarkingSpeed, Settings::CornerSpeed, Settings::RadialAccel,
                                  Settings::LinearDecel};
    if (MarkingAborted)
        return;
    TOutlineLaser* laser = OutlineLaser();
    if (!Processed) {
        // Speeds the controller cannot take are refused, naming their setting, before anything.
        if (const QString why = Settings::StreamSettingsProblem(true, false); !why.isEmpty()) {
            LogDebug(QStringLiteral("TGlyphOutline - refused: ") + why);
            MarkingAborted = true;
            ShowEngineError(why);
            return;
        }
        // A thousandth of the setting, used to thin out points lying close together.
        const double dmin = Settings::MinSegmentLength * 0.001;
        const TCoord o = MarkingOrigin();
        // An outline with a point the machine cannot be sent to is refused whole, before any of
        // it is marked.
        for (int c = 0; c < ContourList->Count(); ++c) {
            const TContour* k = ContourList->GetContour(c);
            for (int i = 0; i < k->Count(); ++i) {
                const TCoord p = XYTF.TransFormCoord(Place((*k)[i], o));
                QString why;
                if (!laser->CanReach(p.X, p.Y, why)) {
                    LogDebug(QStringLiteral("TGlyphOutline - refused: ") + why);
                    MarkingAborted = true;
                    ShowEngineError(QStringLiteral("The outline was refused, nothing of it was sent: ") +
                                    why + QLatin1Char('.'));
                    return;
                }
            }
        }
        // Earlier motion has to end before this glyph's first move.
        laser->WaitOnMotionComplete();
        if (DebugMode)
            ClipboardClear();
        // Engraved only when every contour was confirmed whole by the controller: an Esc, a
        // refusal or a lost controller before that leaves the character unprocessed, one after it
        // (during the enable-off or the return) does not.
        bool whole = true;
        std::vector<TPlannedPoint> pts;
        for (int c = 0; c < ContourList->Count(); ++c) {
            const TContour* k = ContourList->GetContour(c);
            const int m = k->Count();
            if (m == 0)
                continue;
            pts.clear();
            for (int i = 0; i < m; ++i) {
                const TCoord p = XYTF.TransFormCoord(Place((*k)[i], o));
                // Inner points nearer than dmin to the last kept point are dropped, while the
                // first and last always stay, so a closed contour still closes. With dmin 0.05 and
                // points at 0, 0.03 and 0.06, the middle one goes and 0.06 is kept.
                if (i > 0 && i < m - 1) {
                    const double dx = p.X - pts.back().X, dy = p.Y - pts.back().Y;
                    if (dx * dx + dy * dy < dmin * dmin)
                        continue;
                }
                TPlannedPoint q;
                q.X = p.X;
                q.Y = p.Y;
                pts.push_back(q);
            }
            LogDebug(QStringLiteral("TGlyphOutline - Moving to X = ") + CADFloatToStr(pts[0].X) +
                     QStringLiteral(" Y = ") + CADFloatToStr(pts[0].Y));
            laser->MoveTo(pts[0].X, pts[0].Y);
            if (DebugMode)
                ClipboardAddLine(F3(pts[0].X) + QLatin1Char(',') + F3(pts[0].Y) +
                                 QStringLiteral(" Start Contour"));
            PlanContourSpeeds(pts, params);

            // The laser must stand at the start point before streaming begins, and an abort may
            // come during this wait, hence the test after it.
            laser->WaitOnMotionComplete();
            if (MarkingAborted) {
                whole = false;
            } else {
                laser->StartLIXYMode();
                // Starts at 1 because MoveTo has already reached the first point.
                for (size_t j = 1; j < pts.size(); ++j) {
                    if (MarkingAborted) {
                        laser->StopLIXYMode();
                        break;
                    }
                    const TPlannedPoint& p = pts[j];
                    laser->AddLIXYVertex(p.X, p.Y, p.v);
                    if (DebugMode)
                        ClipboardAddLine(F3(p.X) + QLatin1Char(',') + F3(p.Y) + QStringLiteral(",Vd=") +
                                         F3(p.Vd) + QStringLiteral(",Vr=") + F3(p.Vr) +
                                         QStringLiteral(",Vc=") + F3(p.Vc) + QStringLiteral(",v=") + F3(p.v));
                }
                // FinishLIXYMode stands first so that it is called whatever whole holds, also
                // after StopLIXYMode.
                whole = laser->FinishLIXYMode() && whole;
            }
            if (!whole)
                break;
        }
        // A glyph without contours, such as a blank, ends up processed too, as nothing in it was
        // left unconfirmed.
        Processed = whole;
    }
    MarkingOrigin().X += Width();
}

// Writes the 16-byte magic, the width and the contour count, then for each contour its vertex
// count and X, Y pairs. All numbers, counts included, are little-endian doubles: one contour of 4
// vertices makes 16 + 8 + 8 + 8 + 64 = 104 bytes. Throws when the write fails.
void TGlyphOutLine::SaveToFile(const QString& FileName) const {
    QByteArray out(OutlineMagic, 16);
    auto putDouble = [&out](double v) {
        char b[8];
        qToLittleEndian(v, b);
        out.append(b, 8);
    };
    putDouble(UnitWidth);
    putDouble(ContourList->Count());
    for (int c = 0; c < ContourList->Count(); ++c) {
        const TContour* k = ContourList->GetContour(c);
        putDouble(k->Count());
        for (int i = 0; i < k->Count(); ++i) {
            putDouble((*k)[i].X);
            putDouble((*k)[i].Y);
        }
    }
    // The old file is replaced only once the new one is wholly on the disk.
    QString error;
    if (!AtomicSave::write(FileName, out, &error))
        throw std::runtime_error(error.toStdString());
}

// An empty name clears the outline and succeeds. The failures found here are shown to the operator
// and return false with the present outline untouched.
bool TGlyphOutLine::LoadFromFile(const QString& FileName) {
    if (FileName.isEmpty()) {
        ContourList->Clear();
        return true;
    }
    if (!QFileInfo::exists(FileName)) {
        ShowEngineError(QStringLiteral("File \"") + FileName + QStringLiteral("\" does not exist"));
        return false;
    }
    // Only a regular file of an outline's size is read (not a device that never ends, nor a FIFO
    // that would hold the open).
    QByteArray data;
    RegularFile::read(FileName, MaxOutlineFileSize, &data);
    // The magic is a length-prefixed text of which the first 11 characters count.
    if (data.size() < 16 || quint8(data[0]) < 11 ||
        std::memcmp(data.constData() + 1, OutlineMagic + 1, 11) != 0) {
        ShowEngineError(QStringLiteral("Invalid file format"));
        return false;
    }
    // Read everything before changing anything: counts that do not fit the file's size (a
    // truncated or damaged file) or numbers that are not finite refuse the whole file instead of
    // reading past its end or handing NaN to the marking.
    qsizetype pos = 16;
    auto getDouble = [&](double& v) {
        if (pos + 8 > data.size())
            return false;
        v = qFromLittleEndian<double>(data.constData() + pos);
        pos += 8;
        return true;
    };
    // Reads a count and checks it against the bytes left, perItem being the least an item takes.
    // With 100 bytes left and 16 per vertex, 6 passes and 7 is refused, so a damaged count cannot
    // start a huge loop.
    auto getCount = [&](qsizetype perItem, int& n) {
        double d = 0;
        if (!getDouble(d) || !std::isfinite(d))
            return false;
        const double r = std::nearbyint(d);
        if (r < 0 || r > double(data.size() - pos) / double(perItem))
            return false;
        n = int(r);
        return true;
    };
    double unitWidth = 0;
    int contours = 0;
    // A contour takes at least the 8 bytes of its own vertex count.
    bool ok = getDouble(unitWidth) && std::isfinite(unitWidth) && getCount(8, contours);
    auto list = std::make_unique<TContourList>();
    // Each contour gets room for just its vertices: a file of many short contours takes memory in
    // step with its size, not a contour's growing room for each.
    std::vector<TVertex> points;
    for (int c = 0; ok && c < contours; ++c) {
        int n = 0;
        ok = getCount(16, n);
        points.clear();
        for (int i = 0; ok && i < n; ++i) {
            double x = 0, y = 0;
            ok = getDouble(x) && getDouble(y) && std::isfinite(x) && std::isfinite(y);
            points.push_back(TVertex{x, y, false});
        }
        list->Add(new TContour(points));
    }
    if (!ok) {
        ShowEngineError(QStringLiteral("Invalid file format: \"") + FileName +
                        QStringLiteral("\" is truncated or holds numbers that are no coordinates"));
        return false;
    }
    // Reached only after the whole file was read, so the old outline is given up only for a
    // complete new one.
    delete ContourList;
    ContourList = list.release();
    UnitWidth = unitWidth;
    return true;
}

// ---------------------------------------------------------------------------------------------

TGlyphChar::TGlyphChar(TTaskNode* ATreeNode, TGlyphWideString* AGlyphWideString, ushort AUniCode)
    : TGlyphOutLine(ATreeNode), GlyphWideString(AGlyphWideString), UniCode(AUniCode) {
    // Without an owning string the outline is built with an empty font name and no style.
    const QString font = GlyphWideString ? GlyphWideString->FontName : QString();
    const TFontStyles style = GlyphWideString ? GlyphWideString->FontStyle : 0;
    // The base constructor has already made an empty list, which is replaced here.
    delete ContourList;
    ContourList = BuildCharOutline(font, style, UniCode, OriginX, BlackBoxX, CellIncX);
    TrimZeroLengthSegments();
    UnitWidth = CellIncX;
}

TGlyphLogo::TGlyphLogo(TTaskNode* ATreeNode, const QString& AFileName, double AHeight, double AOffset)
    : TGlyphOutLine(ATreeNode) {
    UpDate(AFileName, AHeight, AOffset);
}

// Size and offset take effect at once, while the drawing is read again only when the name changes.
// With the same name the marking state also stays; Reload must be called to pick up a file changed
// on disk.
void TGlyphLogo::UpDate(const QString& AFileName, double AHeight, double AOffset) {
    RelativeSize = AHeight;
    Offset = AOffset;
    if (AFileName == FileName)
        return;
    FileName = AFileName;
    // The node shows the name without folder and last extension: "logos/star.dxf" becomes Logo
    // "star".
    const QString name = QFileInfo(FileName).completeBaseName();
    SetNodeText(name.isEmpty() ? QStringLiteral("Logo")
                               : QStringLiteral("Logo \"") + name + QLatin1Char('"'));
    Reload();
}

void TGlyphLogo::Reload() {
    // A new drawing has not been engraved yet, so the processed mark of the old one must go.
    ResetMarking();
    TCADOnPaintBox drawing;
    drawing.LoadFromFile(FileName);
    TContourList* outline = drawing.GetOutLine(UnitWidth);
    delete ContourList;
    // The glyph takes over the list and deletes it later; the drawing itself ends with this
    // method.
    ContourList = outline;
}
