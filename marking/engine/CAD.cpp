// The drawing objects (lines and arcs), their list and the world-to-screen transform, the drawing
// box that shows them, and the drawing file.
#include "CAD.h"

#include "EngineServices.h"
#include "Settings.h"
#include "platform/AtomicSave.h"
#include "platform/IniStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>

namespace {

int RoundEven(double v) {
    return int(std::nearbyint(v));
}

QString Fixed3(double v) {
    return QString::number(v, 'f', 3);
}

double ReadReal(const IniStore& Ini, const QString& S, const QString& N) {
    return CADStrToFloat(Ini.readString(S, N, QStringLiteral("0")));
}

} // namespace

QString CADFloatToStr(double V, int Precision) {
    // General format as the old writer did it: up to Precision significant digits, fixed from
    // 0.00001 on (one decade lower than printf's %g), else an "E" exponent without padding;
    // always "." as separator so files read the same in every locale.
    if (V == 0)
        V = 0; // no "-0"
    QString s = QString::number(V, 'g', Precision);
    const int e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        QString mant = s.left(e);
        const int exp = s.mid(e + 1).toInt();
        if (exp == -5) {
            const bool negative = mant.startsWith(QLatin1Char('-'));
            mant.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
            return (negative ? QStringLiteral("-0.0000") : QStringLiteral("0.0000")) + mant;
        }
        s = mant + QLatin1Char('E') + QString::number(exp);
    }
    return s;
}

double CADStrToFloat(const QString& S) {
    QString t = S.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok); // C locale, whatever the user's locale is
    return ok && std::isfinite(v) ? v : 0.0;
}

// ---------------------------------------------------------------------------------------------

TCADObject::TCADObject(TCADOnPaintBox* AOwner) : Owner(AOwner) {
    if (Owner)
        Owner->CADObjectList.Add(this);
}

void TCADObject::WriteFile(IniStore& Ini, const QString& S) const {
    Ini.writeBool(S, QStringLiteral("Surpressed"), Surpressed);
    Ini.writeBool(S, QStringLiteral("Visible"), Visible);
    Ini.writeString(S, QStringLiteral("LayerName"), LayerName);
    Ini.writeInteger(S, QStringLiteral("PLineID"), PLineID);
}

void TCADObject::ReadFile(const IniStore& Ini, const QString& S) {
    Surpressed = Ini.readBool(S, QStringLiteral("Surpressed"), false);
    Visible = Ini.readBool(S, QStringLiteral("Visible"), true);
    LayerName = Ini.readString(S, QStringLiteral("LayerName"), QStringLiteral("0"));
    PLineID = Ini.readInteger(S, QStringLiteral("PLineID"), 0);
}

// ---------------------------------------------------------------------------------------------

TCADLine::TCADLine(TCADOnPaintBox* AOwner, const TCoord& AP1, const TCoord& AP2) : TCADObject(AOwner) {
    P1 = AP1;
    P2 = AP2;
}

void TCADLine::SetPen(QPainter& P) const {
    QPen pen(Owner && Owner->CADObjectSelected == this ? Qt::red : Qt::black);
    pen.setStyle(Surpressed ? Qt::DotLine : Qt::SolidLine);
    P.setPen(pen);
}

void TCADLine::Paint(QPainter& P) {
    if (!Visible || !Owner)
        return;
    SetPen(P);
    P.drawLine(Owner->XYTFW2S.TransFormCoord(P1), Owner->XYTFW2S.TransFormCoord(P2));
}

void TCADLine::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int Xm, int Ym) {
    if (!Visible || !Owner)
        return;
    const QPoint a = Owner->XYTFW2S.TransFormCoord(P1), b = Owner->XYTFW2S.TransFormCoord(P2);
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double d;
    if (std::abs(dx) > std::abs(dy)) {
        if ((Xm - a.x()) * (Xm - b.x()) > 0)
            return;
        d = a.y() + dy * (Xm - a.x()) / dx - Ym;
    } else {
        if ((Ym - a.y()) * (Ym - b.y()) > 0)
            return;
        d = dy == 0 ? a.x() - Xm : a.x() + dx * (Ym - a.y()) / dy - Xm;
    }
    d = std::abs(d);
    if (d <= Owner->SelectDistance) {
        Owner->SelectDistance = d;
        Owner->CADObjectSelected = this;
    }
}

void TCADLine::GetBoundRect(TCoord& B1, TCoord& B2) const {
    B1 = {std::min(P1.X, P2.X), std::min(P1.Y, P2.Y)};
    B2 = {std::max(P1.X, P2.X), std::max(P1.Y, P2.Y)};
}

void TCADLine::ExtendBoundRect(TCoord& M1, TCoord& M2) {
    TCoord b1, b2;
    GetBoundRect(b1, b2);
    M1.X = std::min(M1.X, b1.X);
    M1.Y = std::min(M1.Y, b1.Y);
    M2.X = std::max(M2.X, b2.X);
    M2.Y = std::max(M2.Y, b2.Y);
}

void TCADLine::WriteFile(IniStore& Ini, const QString& S) const {
    TCADObject::WriteFile(Ini, S);
    Ini.writeString(S, QStringLiteral("BeginX"), CADFloatToStr(P1.X));
    Ini.writeString(S, QStringLiteral("BeginY"), CADFloatToStr(P1.Y));
    Ini.writeString(S, QStringLiteral("EndX"), CADFloatToStr(P2.X));
    Ini.writeString(S, QStringLiteral("EndY"), CADFloatToStr(P2.Y));
}

void TCADLine::ReadFile(const IniStore& Ini, const QString& S) {
    TCADObject::ReadFile(Ini, S);
    P1 = {ReadReal(Ini, S, QStringLiteral("BeginX")), ReadReal(Ini, S, QStringLiteral("BeginY"))};
    P2 = {ReadReal(Ini, S, QStringLiteral("EndX")), ReadReal(Ini, S, QStringLiteral("EndY"))};
}

std::unique_ptr<TContour> TCADLine::Linearize(bool ReversedDirection) const {
    std::vector<TCoord> pts;
    LinearizeInto(pts, ReversedDirection);
    auto c = std::make_unique<TContour>();
    for (const TCoord& p : pts)
        c->Add(p.X, p.Y);
    return c;
}

void TCADLine::LinearizeInto(std::vector<TCoord>& Points, bool ReversedDirection) const {
    Points.assign({ReversedDirection ? P2 : P1, ReversedDirection ? P1 : P2});
}

// ---------------------------------------------------------------------------------------------

TCADArc::TCADArc(TCADOnPaintBox* AOwner, const TCoord& AP1, const TCoord& AP2, double AA) : TCADLine(AOwner) {
    P1 = AP1;
    P2 = AP2;
    A = AA;
    const double x1 = P1.X, y1 = P1.Y, x2 = P2.X, y2 = P2.Y;
    // sin A / (1 - cos A) and (1 + cos A) / sin A are both cot(A/2); taken as such they keep their
    // precision for a nearly straight arc (a tiny bulge), where 1 - cos A cancels to 0.
    const double cot = std::cos(A / 2) / std::sin(A / 2);
    if (std::isfinite(cot)) {
        Pc.X = (x1 + x2 - cot * (y2 - y1)) / 2;
        Pc.Y = (cot * (x2 - x1) + (y1 + y2)) / 2;
    } else {
        // No turn at all: the arc is its chord (see StraightArc).
        Pc = {(x1 + x2) / 2, (y1 + y2) / 2};
    }
    R = CoordDistance(P1, Pc);
    A1 = std::atan2(y1 - Pc.Y, x1 - Pc.X);
    A2 = A1 + A;
}

TCADArc::TCADArc(TCADOnPaintBox* AOwner, const TCoord& APc, double AR, double AA1, double AA2)
    : TCADLine(AOwner) {
    Pc = APc;
    R = AR;
    P1 = {Pc.X + R * std::cos(AA1), Pc.Y + R * std::sin(AA1)};
    P2 = {Pc.X + R * std::cos(AA2), Pc.Y + R * std::sin(AA2)};
    A = AA2 - AA1;
    if (A < 0)
        A += 2 * M_PI;
    A1 = AA1 > M_PI ? AA1 - 2 * M_PI : AA1;
    A2 = A1 + A;
}

namespace {

// An arc that cannot be drawn round stands for its chord: no turn to speak of (its far centre
// would only cost precision), or a centre or radius that is not a number.
bool StraightArc(const TCADArc& a) {
    return !(std::abs(a.A) >= 1e-6) || !std::isfinite(a.R) || !std::isfinite(a.Pc.X) ||
           !std::isfinite(a.Pc.Y) || !std::isfinite(a.A1) || !std::isfinite(a.A2);
}

// The turn that an arc's points follow: its own, or for an arc of more than one turn (which
// retraces its circle) one full turn plus the part turn that brings it to its end angle, so the
// points stay bounded by the resolution whatever the angle.
double DrawnSweep(double A) {
    const double a = std::abs(A);
    if (a <= 2 * M_PI)
        return A;
    return std::copysign(2 * M_PI + std::fmod(a, 2 * M_PI), A);
}

// Steps of at most `step` radians over a sweep; the resolution is held to at least 0.1 degree.
int ArcSteps(double sweep, double step) {
    if (!(step >= M_PI / 1800))
        step = M_PI / 1800;
    return std::max(1, RoundEven(std::abs(sweep) / step));
}

} // namespace

void TCADArc::Paint(QPainter& P) {
    if (!Visible || !Owner)
        return;
    SetPen(P);
    if (StraightArc(*this)) {
        P.drawLine(Owner->XYTFW2S.TransFormCoord(P1), Owner->XYTFW2S.TransFormCoord(P2));
        return;
    }
    // Drawn in 3-degree steps; marking uses the contour resolution instead.
    const double sweep = DrawnSweep(A);
    const int n = ArcSteps(sweep, M_PI / 60);
    QPoint last = Owner->XYTFW2S.TransFormCoord(P1);
    for (int i = 1; i <= n; ++i) {
        const double t = A1 + sweep * i / n;
        const QPoint p = Owner->XYTFW2S.TransFormCoord({Pc.X + R * std::cos(t), Pc.Y + R * std::sin(t)});
        P.drawLine(last, p);
        last = p;
    }
}

void TCADArc::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int Xm, int Ym) {
    if (!Visible || !Owner)
        return;
    const QPoint c = Owner->XYTFW2S.TransFormCoord(Pc);
    const double d = std::hypot(Xm - c.x(), Ym - c.y());
    const double dist = std::abs(d - RoundEven(Owner->XYTFW2S.S1 * R));
    double ang = std::atan2(-double(Ym - c.y()), double(Xm - c.x()));
    auto between = [this](double t) { return (t - A1) * (t - A2) <= 0; };
    if (!between(ang) && !between(ang + 2 * M_PI))
        return;
    if (dist <= Owner->SelectDistance) {
        Owner->SelectDistance = dist;
        Owner->CADObjectSelected = this;
    }
}

void TCADArc::GetBoundRect(TCoord& B1, TCoord& B2) const {
    TCADLine::GetBoundRect(B1, B2);
    auto in = [this](double t) { return (t - A1) * (t - A2) <= 0; };
    for (double t : {-M_PI, M_PI, 3 * M_PI})
        if (in(t))
            B1.X = std::min(B1.X, Pc.X - R);
    for (double t : {-M_PI / 2, 3 * M_PI / 2})
        if (in(t))
            B1.Y = std::min(B1.Y, Pc.Y - R);
    for (double t : {0.0, 2 * M_PI})
        if (in(t))
            B2.X = std::max(B2.X, Pc.X + R);
    for (double t : {M_PI / 2, 5 * M_PI / 2})
        if (in(t))
            B2.Y = std::max(B2.Y, Pc.Y + R);
}

void TCADArc::WriteFile(IniStore& Ini, const QString& S) const {
    TCADLine::WriteFile(Ini, S);
    Ini.writeString(S, QStringLiteral("CenterX"), CADFloatToStr(Pc.X));
    Ini.writeString(S, QStringLiteral("CenterY"), CADFloatToStr(Pc.Y));
    Ini.writeString(S, QStringLiteral("Radius"), CADFloatToStr(R));
    Ini.writeString(S, QStringLiteral("Angle"), CADFloatToStr(A));
    Ini.writeString(S, QStringLiteral("BeginAngle"), CADFloatToStr(A1));
    Ini.writeString(S, QStringLiteral("EndAngle"), CADFloatToStr(A2));
}

void TCADArc::ReadFile(const IniStore& Ini, const QString& S) {
    TCADLine::ReadFile(Ini, S);
    Pc = {ReadReal(Ini, S, QStringLiteral("CenterX")), ReadReal(Ini, S, QStringLiteral("CenterY"))};
    R = ReadReal(Ini, S, QStringLiteral("Radius"));
    // An angle of many turns is kept as the turn it draws: written back with the file's digits,
    // a huge angle would come back with another remainder and draw another arc.
    A = DrawnSweep(ReadReal(Ini, S, QStringLiteral("Angle")));
    A1 = ReadReal(Ini, S, QStringLiteral("BeginAngle"));
    A2 = ReadReal(Ini, S, QStringLiteral("EndAngle"));
}

void TCADArc::LinearizeInto(std::vector<TCoord>& Points, bool ReversedDirection) const {
    if (StraightArc(*this)) {
        TCADLine::LinearizeInto(Points, ReversedDirection);
        return;
    }
    Points.clear();
    const double sweep = DrawnSweep(A);
    const int n = ArcSteps(sweep, ContourResolution);
    Points.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const int k = ReversedDirection ? n - i : i;
        const double t = k == n ? A2 : A1 + sweep * k / n;
        Points.push_back({Pc.X + R * std::cos(t), Pc.Y + R * std::sin(t)});
    }
}

// ---------------------------------------------------------------------------------------------

int TCADObjectList::Add(TCADObject* ACADObject) {
    m_items.emplace_back(ACADObject);
    return int(m_items.size()) - 1;
}

void TXYTFW2S::SetOutTranslation(int X, int Y) {
    Oout1 = X;
    Oout2 = Y;
    TXYTransform::SetOutTranslation(X, Y);
}

void TXYTFW2S::AddOutTranslation(int X, int Y) {
    Oout1 += X;
    Oout2 += Y;
    TXYTransform::AddOutTranslation(X, Y);
}

void TXYTFW2S::TransFormXY() {
    TXYTransform::TransFormXY();
    Xout = RoundEven(TXYTransform::Xout);
    Yout = RoundEven(TXYTransform::Yout);
}

void TXYTFW2S::TransFormXYBack() {
    TXYTransform::Xout = Xout;
    TXYTransform::Yout = Yout;
    TXYTransform::TransFormXYBack();
}

QPoint TXYTFW2S::TransFormCoord(const TCoord& Coord) const {
    return CoordToPoint(TXYTransform::TransFormCoord(Coord));
}

TCoord TXYTFW2S::TransFormCoordBack(const QPoint& Point) const {
    return TXYTransform::TransFormCoordBack(PointToCoord(Point));
}

// ---------------------------------------------------------------------------------------------

TCADOnPaintBox::TCADOnPaintBox(TCADView AView) : View(std::move(AView)) {
    XYTFW2S.SetScale(1, -1);
}

TCADOnPaintBox::~TCADOnPaintBox() = default;

void TCADOnPaintBox::Clear() {
    CADObjectSelected = nullptr;
    CADObjectList.Clear();
    ZoomAll();
    Paint();
}

QSize TCADOnPaintBox::ViewSize() const {
    return View.Size ? View.Size() : QSize(0, 0);
}

void TCADOnPaintBox::Paint() {
    if (View.Repaint)
        View.Repaint();
}

void TCADOnPaintBox::Render(QPainter& P, int W, int H) {
    // One off-screen picture, copied in one step, so the view does not flicker.
    QImage bitmap(std::max(W, 1), std::max(H, 1), QImage::Format_RGB32);
    XYTFW2S.SetOutTranslation(W / 2, H / 2);
    bitmap.fill(Qt::white);
    {
        QPainter b(&bitmap);
        const QPoint o = XYTFW2S.TransFormCoord({0, 0});
        b.setPen(QColor(0xC0, 0xC0, 0xC0));
        b.drawLine(0, o.y(), W, o.y());
        b.drawLine(o.x(), 0, o.x(), H);
        for (int i = 0; i < CADObjectList.Count(); ++i)
            CADObjectList.GetCADObject(i)->Paint(b);
    }
    P.drawImage(0, 0, bitmap);
}

void TCADOnPaintBox::ShowStatus(const QString& Text) {
    if (View.ShowStatus)
        View.ShowStatus(Text);
}

void TCADOnPaintBox::AddScale(double Scale) {
    XYTFW2S.AddScale(Scale, Scale);
    ShowStatus(QStringLiteral("Scale : ") + CADFloatToStr(XYTFW2S.S1, 3));
    Paint();
}

void TCADOnPaintBox::ZoomAll() {
    TCoord m1{1e300, 1e300}, m2{-1e300, -1e300};
    for (int i = 0; i < CADObjectList.Count(); ++i)
        CADObjectList.GetCADObject(i)->ExtendBoundRect(m1, m2);
    if (CADObjectList.Count() == 0 || m1.X > m2.X) {
        XYTFW2S.SetInTranslation(0, 0);
        XYTFW2S.SetScale(1, -1);
    } else {
        const QSize v = ViewSize();
        const double W = v.width(), H = v.height();
        const double dx = m2.X - m1.X, dy = m2.Y - m1.Y;
        double S = 1;
        // A drawing with no extent (a single point) keeps scale 1.
        if (W * dy >= H * dx) {
            if (dy > 0)
                S = 0.9 * H / dy;
        } else if (dx > 0) {
            S = 0.9 * W / dx;
        }
        if (!(S > 0) || !std::isfinite(S))
            S = 1;
        XYTFW2S.SetInTranslation(-(m1.X + m2.X) / 2, -(m1.Y + m2.Y) / 2);
        XYTFW2S.SetScale(S, -S);
    }
    Paint();
}

void TCADOnPaintBox::MouseMove(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y) {
    if (Buttons & (Qt::RightButton | Qt::MiddleButton)) {
        if (Shift & Qt::ShiftModifier) {
            const double f = Y < LastMouseY ? 1.1 : (Y > LastMouseY ? 1 / 1.1 : 1.0);
            XYTFW2S.AddScale(f, f);
            ShowStatus(QStringLiteral("Scale : ") + CADFloatToStr(XYTFW2S.S1, 3));
        } else {
            const TCoord a = XYTFW2S.TransFormCoordBack(QPoint(LastMouseX, LastMouseY));
            const TCoord b = XYTFW2S.TransFormCoordBack(QPoint(X, Y));
            XYTFW2S.AddInTranslation(b.X - a.X, b.Y - a.Y);
            ShowStatus(QStringLiteral("Origin : (") + Fixed3(XYTFW2S.Oin1) + QLatin1Char(',') +
                       Fixed3(XYTFW2S.Oin2) + QLatin1Char(')'));
        }
        Paint();
    } else {
        const TCoord w = XYTFW2S.TransFormCoordBack(QPoint(X, Y));
        ShowStatus(QStringLiteral("Coordinates : (") + Fixed3(w.X) + QLatin1Char(',') + Fixed3(w.Y) +
                   QLatin1Char(')'));
    }
    LastMouseX = X;
    LastMouseY = Y;
    for (int i = 0; i < CADObjectList.Count(); ++i)
        if (CADObjectList.GetCADObject(i)->MouseMoveCatched(Shift, X, Y))
            break;
    if (View.SetCursor)
        View.SetCursor(LastCursor);
}

void TCADOnPaintBox::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
    CADObjectSelected = nullptr;
    SelectDistance = 4.0;
    for (int i = 0; i < CADObjectList.Count(); ++i)
        CADObjectList.GetCADObject(i)->MouseDown(Button, Shift, X, Y);
    Paint();
}

// ---------------------------------------------------------------------------------------------

QString MissingDrawingText(const QString& FileName) {
    return QStringLiteral("File not found:\r\n") + QDir::toNativeSeparators(FileName);
}

bool TCADOnPaintBox::LoadFromFile(const QString& FileName) {
    const QString general = QStringLiteral("General");
    if (FileName.isEmpty()) {
        ShowEngineError(QStringLiteral("Invalid file format"));
        return false;
    }
    // A file that is not there is said so: "Invalid file format" would send the operator looking
    // for a fault in a file that does not exist.
    struct stat st {};
    if (::lstat(QFile::encodeName(FileName).constData(), &st) != 0 && errno == ENOENT) {
        ShowEngineError(MissingDrawingText(FileName));
        return false;
    }
    // Only a regular file of a drawing's size is read (the store's bound, which its saves keep
    // too): a FIFO, a device or a huge file (a damaged template naming /dev/zero) is refused with
    // the reason.
    IniStore ini(FileName, false);
    if (!ini.loadError().isEmpty()) {
        ShowEngineError(ini.loadError());
        return false;
    }
    if (ini.readString(general, QStringLiteral("Description")).toLower() !=
        QLatin1String("vovoruvu drawing")) {
        ShowEngineError(QStringLiteral("Invalid file format"));
        return false;
    }
    // Only numbers whose section exists can give an object, so a damaged huge count walks just
    // the sections there are, in number order.
    const int count = ini.readInteger(general, QStringLiteral("ObjectCount"), 0);
    std::vector<int> numbers;
    const QString prefix = QStringLiteral("object_");
    for (const QString& sec : ini.sections()) {
        if (!sec.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString digits = sec.mid(prefix.size());
        bool ok = false;
        const int n = digits.toInt(&ok);
        if (ok && n >= 1 && n <= count && QString::number(n) == digits)
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    if (numbers.size() > size_t(MaxDrawingObjects)) {
        ShowEngineError(QStringLiteral("The drawing \"%1\" holds %2 objects, more than %3")
                            .arg(FileName)
                            .arg(numbers.size())
                            .arg(MaxDrawingObjects));
        return false;
    }
    for (const int i : numbers) {
        const QString sec = QStringLiteral("Object_") + QString::number(i);
        const QString type = ini.readString(sec, QStringLiteral("Type"));
        TCADObject* obj = nullptr;
        if (type.compare(QLatin1String("TCADObject"), Qt::CaseInsensitive) == 0)
            obj = new TCADObject(this);
        else if (type.compare(QLatin1String("TCADLine"), Qt::CaseInsensitive) == 0)
            obj = new TCADLine(this);
        else if (type.compare(QLatin1String("TCADArc"), Qt::CaseInsensitive) == 0)
            obj = new TCADArc(this);
        if (obj)
            obj->ReadFile(ini, sec);
    }
    Paint();
    return true;
}

bool TCADOnPaintBox::SaveToFile(const QString& FileName, QString* Error) {
    // A layer name the file cannot hold (a control character from a DXF file) would be left out
    // of the saved drawing: the save is refused with the name instead, and the old file stays.
    for (int i = 0; i < CADObjectList.Count(); ++i) {
        const QString& layer = CADObjectList.GetCADObject(i)->LayerName;
        if (!IniStore::isStorableValue(layer)) {
            if (Error)
                *Error = QStringLiteral("the layer name \"%1\" of object %2 holds a control character")
                             .arg(QString(layer).replace(QRegularExpression("\\p{Cc}"), QStringLiteral("?")))
                             .arg(i + 1);
            return false;
        }
    }
    // A drawing of more objects than a drawing file may hold would not load again.
    if (CADObjectList.Count() > MaxDrawingObjects) {
        if (Error)
            *Error = QStringLiteral("Cannot write \"%1\": the drawing holds %2 objects, more than %3")
                         .arg(FileName)
                         .arg(CADObjectList.Count())
                         .arg(MaxDrawingObjects);
        return false;
    }
    // The drawing is built in memory and replaces the old file only once it is wholly on the disk.
    IniStore ini(QString(), false, IniStore::Access::Shared);
    const QString general = QStringLiteral("General");
    ini.writeString(general, QStringLiteral("Description"), QStringLiteral("VovorUVU Drawing"));
    ini.writeInteger(general, QStringLiteral("Version"), 1);
    ini.writeInteger(general, QStringLiteral("ObjectCount"), CADObjectList.Count());
    for (int i = 0; i < CADObjectList.Count(); ++i) {
        const TCADObject* o = CADObjectList.GetCADObject(i);
        const QString sec = QStringLiteral("Object_") + QString::number(i + 1);
        ini.writeString(sec, QStringLiteral("Type"), o->ClassName());
        o->WriteFile(ini, sec);
    }
    // A drawing too large to be loaded again is refused before anything is written.
    const QByteArray text = ini.toText();
    if (const QString refusal = IniStore::sizeRefusal(text.size()); !refusal.isEmpty()) {
        if (Error)
            *Error = QStringLiteral("Cannot write \"%1\": the drawing of %2 objects %3")
                         .arg(FileName)
                         .arg(CADObjectList.Count())
                         .arg(refusal);
        return false;
    }
    // Drawings are documents that other accounts load from a shared logos folder: each save gets
    // the mode the user's umask gives new files.
    return AtomicSave::write(FileName, text, Error, AtomicSave::Mode::Umask);
}
