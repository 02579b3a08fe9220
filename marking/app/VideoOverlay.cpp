/*
 * Draws the measuring aids into the video buffer and holds the arithmetic behind them, the pulse
 * rate and the centering points. Machine positions reach the picture as distances from the axis
 * position through the video transform; label coordinates first pass the slant and the marking
 * reference. PaintOnOverlay paints in a fixed order, so later parts lie over earlier ones. The
 * centering tool draws nothing: edge points go in through Set, and Update derives the centre.
 */
#include "VideoOverlay.h"

#include "F_Settings.h"
#include "TaskTree.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Settings.h"

#include <QLocale>
#include <QPainter>
#include <QTreeWidget>

#include <cmath>

void SetupOverlayTransform(TXYTransform& t, TXYTransform* video, double slantDegrees, double refX,
                           double refY, double axisX, double axisY) {
    t.Clear();
    t.SetRotation(slantDegrees * M_PI / 180);
    // The video transform takes distances from the axis position: a reference at 12 with the axis
    // at 10 puts the label 2 mm off the cross-hair, and it follows the stone when the stage moves.
    t.SetOutTranslation(refX - axisX, refY - axisY);
    if (video)
        t.AddTransform(video, false);
}

namespace {

// Whole cell counts that come out a hair below an integer in binary floating point count as whole.
int TruncCells(double v) {
    // 0.3 / 0.1 gives 2.9999999999999996, which counts as 3 here; 2.7 still becomes 2 and -2.7
    // becomes -2.
    const double r = std::round(v);
    return std::fabs(v - r) < 1e-9 ? int(r) : int(std::trunc(v));
}

} // namespace

QList<QPoint> GridCrosses(QPoint origin, double s, double sy, double g, QSize picture, QRect area) {
    QList<QPoint> crosses;
    if (s <= 0 || sy <= 0 || g <= 0)
        return crosses;
    const int ox = origin.x(), oy = origin.y();
    // Cells are counted from the origin to both picture edges: with the origin at 504, 100 pixels
    // per mm, 0.5 mm spacing and a width of 1008, c runs from -10 to 10 and x from 4 to 1004.
    const int c0 = TruncCells(-ox / s / g), c1 = TruncCells((picture.width() - ox) / s / g);
    const int r0 = TruncCells(-oy / sy / g), r1 = TruncCells((picture.height() - oy) / sy / g);
    if (c1 - c0 > 101 || r1 - r0 > 81 || c1 - c0 <= 0)
        return crosses;
    for (int c = c0; c <= c1; ++c) {
        const int x = int(std::lround(s * g * c)) + ox;
        if (x < area.left())
            continue;
        if (x > area.right())
            break;
        for (int r = r0; r <= r1; ++r) {
            const int y = int(std::lround(sy * g * r)) + oy;
            if (y < area.top() || y > area.bottom())
                continue;
            crosses << QPoint(x, y);
        }
    }
    return crosses;
}

namespace {

QPoint Pixel(const TXYTransform& t, double x, double y) {
    return CoordToPoint(t.TransFormCoord({x, y}));
}

void Mesh(QPainter& p, const QRect& r) {
    if (r.isEmpty())
        return;
    // The first line is the next multiple of 16 at or after the edge (top 20 gives 32), so meshes
    // of overlapping strips fall on the same lines.
    for (int y = (r.top() + 15) / 16 * 16; y <= r.bottom(); y += 16)
        p.drawLine(r.left(), y, r.right(), y);
    for (int x = (r.left() + 15) / 16 * 16; x <= r.right(); x += 16)
        p.drawLine(x, r.top(), x, r.bottom());
}

} // namespace

void PaintNotice(QImage& buffer, const QRect& visible, const QString& text) {
    if (buffer.isNull() || text.isEmpty())
        return;
    QPainter p(&buffer);
    QFont font = p.font();
    font.setPixelSize(18);
    p.setFont(font);
    const QRect area = visible.intersected(buffer.rect());
    // A narrow picture wraps the words rather than cutting them off.
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const QRect lines = p.fontMetrics().boundingRect(area.adjusted(8, 0, -8, 0), flags, text);
    const QRect band(area.left(), area.top() + 8, area.width(), lines.height() + 8);
    p.fillRect(band, QColor(0, 0, 0, 160));
    p.setPen(QColor(255, 255, 160));
    p.drawText(band.adjusted(8, 4, -8, -4), flags, text);
}

void PaintOnOverlay(QImage& buffer, const TOverlayInput& in) {
    if (!in.Video || buffer.isNull())
        return;
    QPainter p(&buffer);
    const int W = buffer.width(), H = buffer.height();
    TXYTransform overlay;
    SetupOverlayTransform(overlay, in.Video, in.Slant, in.RefX, in.RefY, in.AxisX, in.AxisY);
    p.setPen(Qt::gray);
    p.setBrush(Qt::NoBrush);

    // With Y pointing up, as SetupVideoTransform sets it, a is the lower left corner of the work
    // area and b the upper right one, hence the mesh below a and above b.
    const QPoint a = Pixel(*in.Video, Settings::X_MinPos - in.AxisX, Settings::Y_MinPos - in.AxisY);
    const QPoint b = Pixel(*in.Video, Settings::X_MaxPos - in.AxisX, Settings::Y_MaxPos - in.AxisY);
    if (in.Idle) {
        if (a.x() >= 0)
            Mesh(p, QRect(QPoint(0, 0), QPoint(std::min(a.x(), W - 1), H - 1)));
        if (a.y() >= 0 && a.y() < H)
            Mesh(p, QRect(QPoint(0, a.y()), QPoint(W - 1, H - 1)));
        if (b.x() >= 0 && b.x() < W)
            Mesh(p, QRect(QPoint(b.x(), 0), QPoint(W - 1, H - 1)));
        if (b.y() >= 0)
            Mesh(p, QRect(QPoint(0, 0), QPoint(W - 1, std::min(b.y(), H - 1))));
    }
    const QRect area = QRect(a, b).normalized();
    p.drawRect(area);

    const QPoint cross = in.Geometry.CrossHair;
    // Rings 16 pixels apart tell that Z is outside its limits; a buffer 1008 pixels wide gets 63
    // of them.
    if (in.Idle && (in.AxisZ < Settings::Z_MinPos || in.AxisZ > Settings::Z_MaxPos))
        for (int k = 1; k <= W / 16; ++k)
            p.drawEllipse(cross, 16 * k, 16 * k);

    if (in.Idle && in.GridShown) {
        p.setPen(TColorToQColor(Settings::ColorGrid));
        // The crosses start at the marking reference, but their rows and columns stay level with
        // the picture whatever the slant is.
        const double s = in.Geometry.Scale, sy = s * in.Geometry.Aspect / 100;
        for (const QPoint& c :
             GridCrosses(Pixel(overlay, 0, 0), s, sy, in.GridSpacing, buffer.size(), area)) {
            p.drawLine(c.x() - 3, c.y(), c.x() + 3, c.y());
            p.drawLine(c.x(), c.y() - 3, c.x(), c.y() + 3);
        }
    }

    // The threshold keeps a zero interval out of the division below. A span of 2 with an interval
    // of 0.5 gives n = 4 and so five ticks.
    if (in.DebugMode && std::fabs(in.CurvatureInterval) > 0.001) {
        p.setPen(Qt::white);
        const long n = std::lround(in.CurvatureSpan / in.CurvatureInterval);
        for (long k = 0; k <= n; ++k) {
            const int x = Pixel(*in.Video, in.CurvatureStart + k * in.CurvatureInterval - in.AxisX, 0).x();
            p.drawLine(x, 0, x, 19);
            p.drawLine(x, H - 1, x, H - 20);
        }
    }

    const QColor hair = TColorToQColor(Settings::ColorCrossHair);
    p.setPen(hair);
    p.setBrush(hair);
    if (in.State == aimsInspecting) {
        for (double rel : {in.LeftX, 0.0, in.RightX}) {
            const int x = Pixel(*in.Video, in.RefX + rel - in.AxisX, 0).x();
            const QPoint top[] = {{x - 16, 0}, {x, 16}, {x + 16, 0}};
            const QPoint bottom[] = {{x - 16, H}, {x, H - 16}, {x + 16, H}};
            p.drawPolygon(top, 3);
            p.drawPolygon(bottom, 3);
        }
    }
    p.drawLine(cross.x(), 0, cross.x(), H - 1);
    p.drawLine(0, cross.y(), W - 1, cross.y());

    if (in.Idle) {
        p.setPen(TColorToQColor(Settings::ColorGirdle));
        const double g = in.GirdleHeight;
        p.drawLine(Pixel(overlay, -1000, -g / 2), Pixel(overlay, 1000, -g / 2));
        p.drawLine(Pixel(overlay, -1000, g / 2), Pixel(overlay, 1000, g / 2));
    }

    if (in.Tree) {
        // From here on overlay coordinates are multiples of the girdle height, the unit of the
        // glyphs; the girdle lines above needed plain millimetres, so this cannot move up.
        overlay.SetScale(in.GirdleHeight, in.GirdleHeight);
        SetPaintOrigin(-in.TotalLabelWidth / 2, 0);
        p.setBrush(Qt::NoBrush);
        for (QTreeWidgetItem* n : NodesInOrder(in.Tree))
            if (TGlyph* gl = GlyphOfNode(n))
                gl->Paint(p, overlay);
    }
}

int PulseTrainRate(double value, int maxReprate) {
    // 2.5 becomes 2, 3.5 becomes 4 and 0.2 is lifted to 1. The maximum is applied last and wins
    // over the lower bound.
    const double r = std::nearbyint(value); // the default rounding mode: half to even
    return int(std::min(std::max(1.0, r), double(maxReprate)));
}

QString CircleCoordText(const TCircleCoord& c) {
    if (!c.XIsSet || !c.YIsSet)
        return "not set";
    auto r3 = [](double v) { return std::round(v * 1000) / 1000; };
    return QLocale().toString(r3(c.X), 'g', 15) + " , " + QLocale().toString(r3(c.Y), 'g', 15);
}

const TCircleCoord* TCenteringTool::ChosenPoint() const {
    switch (Chosen) {
    case TCirclePoint::Left:
        return &Circle_Left;
    case TCirclePoint::Right:
        return &Circle_Right;
    case TCirclePoint::Top:
        return &Circle_Top;
    case TCirclePoint::Bottom:
        return &Circle_Bottom;
    case TCirclePoint::Center:
        return &Circle_Center;
    case TCirclePoint::None:
        break;
    }
    return nullptr;
}

void TCenteringTool::Set(double axisX, double axisY) {
    if (Chosen == TCirclePoint::None || Chosen == TCirclePoint::Center)
        return;
    auto* c = const_cast<TCircleCoord*>(ChosenPoint());
    *c = {axisX, axisY, true, true};
    Update();
}

// An unset coordinate keeps the axis value, so a centre known in X alone moves X and leaves Y
// where it is.
void TCenteringTool::GotoTarget(double axisX, double axisY, double& x, double& y) const {
    x = axisX;
    y = axisY;
    if (const TCircleCoord* c = ChosenPoint()) {
        if (c->XIsSet)
            x = c->X;
        if (c->YIsSet)
            y = c->Y;
    }
}

void TCenteringTool::Clear() {
    Circle_Left = Circle_Right = Circle_Top = Circle_Bottom = Circle_Center = TCircleCoord();
    Chosen = TCirclePoint::None;
    Update();
}

// X needs just Left and Right, Y just Top and Bottom: edges at X 10 and 14 give 12 before any Y is
// known. While a flag is false its coordinate may hold an old value, so the flag has to be read
// first.
void TCenteringTool::Update() {
    Circle_Center.XIsSet = Circle_Left.XIsSet && Circle_Right.XIsSet;
    if (Circle_Center.XIsSet)
        Circle_Center.X = (Circle_Left.X + Circle_Right.X) / 2;
    Circle_Center.YIsSet = Circle_Top.YIsSet && Circle_Bottom.YIsSet;
    if (Circle_Center.YIsSet)
        Circle_Center.Y = (Circle_Top.Y + Circle_Bottom.Y) / 2;
}

bool TCenteringTool::SetEnabled(TAIMState state) const {
    return Chosen != TCirclePoint::None && Chosen != TCirclePoint::Center && state != aimsHoming &&
           state != aimsMarking;
}

bool TCenteringTool::GotoEnabled(TAIMState state) const {
    if (state == aimsHoming || state == aimsMarking)
        return false;
    const TCircleCoord* c = ChosenPoint();
    if (!c)
        return false;
    // The centre may be known in one direction alone, while Set fills both coordinates of an edge,
    // so its X flag speaks for the whole point.
    return Chosen == TCirclePoint::Center ? (c->XIsSet || c->YIsSet) : c->XIsSet;
}

bool TCenteringTool::ClearEnabled() const {
    return Chosen != TCirclePoint::None || Circle_Left.XIsSet || Circle_Right.XIsSet || Circle_Top.YIsSet ||
           Circle_Bottom.YIsSet;
}
