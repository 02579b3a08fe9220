// DXF import: the ENTITIES section's lines, circles, arcs and polylines become drawing objects.
#include "CAD.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>
#include <cmath>

namespace {

class DXFReader {
public:
    explicit DXFReader(QFile& file) : m_stream(&file) {}

    bool atEnd() const { return !m_held && m_stream.atEnd(); }

    // Reads one group pair; false at the end of the file.
    bool read() {
        if (m_held) {
            m_held = false;
            return true;
        }
        if (m_stream.atEnd())
            return false;
        const QString codeLine = trimmed(m_stream.readLine());
        ++m_line;
        if (m_stream.atEnd() && codeLine.isEmpty())
            return false;
        const QString valueLine = trimmed(m_stream.readLine());
        ++m_line;
        bool ok = false;
        const int code = codeLine.toInt(&ok);
        if (!ok)
            throw EDXFError(QString("'%1' is not a valid group code (line %2)")
                                .arg(codeLine)
                                .arg(m_line - 1)
                                .toStdString());
        Code = code;
        Value = valueLine;
        return true;
    }

    void pushBack() { m_held = true; }

    // DXF writes numbers with a period, whatever the user's locale.
    double number() const {
        bool ok = false;
        const double v = QLocale::c().toDouble(Value, &ok);
        if (!ok)
            throw EDXFError(
                QString("'%1' is not a valid number (line %2)").arg(Value).arg(m_line).toStdString());
        return v;
    }

    bool is(int code, const char* value) const { return Code == code && Value == QLatin1String(value); }

    int Code = -1;
    QString Value;

private:
    static QString trimmed(const QString& s) {
        int b = 0, e = int(s.size());
        while (b < e && s[b].unicode() <= ' ')
            ++b;
        while (e > b && s[e - 1].unicode() <= ' ')
            --e;
        return s.mid(b, e - b);
    }

    QTextStream m_stream;
    bool m_held = false;
    int m_line = 0;
};

class DXFImport {
public:
    DXFImport(TCADOnPaintBox& box, DXFReader& r) : m_box(box), m_r(r) {}

    void entities() {
        m_layer = "0";
        while (m_r.read()) {
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.is(0, "LINE"))
                line();
            if (m_r.is(0, "CIRCLE"))
                circle(false);
            if (m_r.is(0, "ARC"))
                circle(true);
            if (m_r.is(0, "POLYLINE"))
                polyline();
            if (m_r.is(0, "LWPOLYLINE"))
                lwpolyline();
            if (m_r.is(0, "ENDSEC"))
                return;
        }
    }

private:
    // Reads pairs up to the group code, taking every layer group on the way; false at the end.
    bool until(int code) {
        while (m_r.read()) {
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.Code == code)
                return true;
        }
        return false;
    }

    // The number of the next group with the code; false at the end of the file.
    bool number(int code, double& v) {
        if (!until(code))
            return false;
        v = m_r.number();
        return true;
    }

    // X and Y of a point from their groups (10/20, 11/21, ...).
    bool point(int xCode, TCoord& p) { return number(xCode, p.X) && number(xCode + 10, p.Y); }

    void optional(int code) {
        if (m_r.read() && m_r.Code != code)
            m_r.pushBack();
    }

    // A drawing object joins its drawing's list when it is made.
    void add(TCADObject* object, int polyline = 0) {
        object->LayerName = m_layer;
        object->PLineID = polyline;
    }

    void line() {
        TCoord p1, p2;
        if (!point(10, p1))
            return;
        optional(30);
        if (!point(11, p2))
            return;
        optional(31);
        add(new TCADLine(&m_box, p1, p2));
    }

    void circle(bool arc) {
        TCoord c;
        double r = 0, a1 = 0, a2 = 360;
        if (!point(10, c))
            return;
        optional(30);
        if (!number(40, r))
            return;
        if (arc && !(number(50, a1) && number(51, a2)))
            return;
        add(new TCADArc(&m_box, c, r, M_PI * a1 / 180.0, M_PI * a2 / 180.0));
    }

    void polyline() {
        const int id = ++m_polylines;
        bool first = true;
        TCoord current, previous;
        while (m_r.read()) {
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.is(0, "VERTEX")) {
                previous = current;
                if (!point(10, current))
                    return;
                if (first)
                    first = false;
                else
                    add(new TCADLine(&m_box, previous, current), id);
            }
            if (m_r.is(0, "SEQEND"))
                return;
        }
    }

    void lwpolyline() {
        const int id = ++m_polylines;
        bool first = true;
        TCoord current, previous, start;
        while (m_r.read()) {
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.Code != 90)
                continue;
            int n = int(m_r.number());
            bool closed = false;
            if (m_r.read()) {
                if (m_r.Code == 70)
                    closed = (int(m_r.number()) & 1) == 1;
                else
                    m_r.pushBack();
            }
            if (closed)
                ++n;
            for (int i = 1; i <= n; ++i) {
                const bool last = i == n;
                previous = current;
                double bulge = 0;
                if (closed && last) {
                    if (m_r.read()) {
                        if (m_r.Code == 42)
                            bulge = m_r.number();
                        else
                            m_r.pushBack();
                    }
                    current = start;
                } else {
                    bool found = false;
                    while (m_r.read()) {
                        if (m_r.Code == 8)
                            m_layer = m_r.Value;
                        if (m_r.Code == 10 || m_r.Code == 42) {
                            found = true;
                            break;
                        }
                    }
                    if (!found)
                        return;
                    if (m_r.Code == 42) {
                        // The vertex after a bulge is found by its group codes.
                        bulge = m_r.number();
                        if (!until(10))
                            return;
                    }
                    current.X = m_r.number();
                    if (!number(20, current.Y))
                        return;
                }
                if (first) {
                    first = false;
                    start = current;
                } else if (bulge != 0) {
                    add(new TCADArc(&m_box, previous, current, 4 * std::atan(bulge)), id);
                } else {
                    add(new TCADLine(&m_box, previous, current), id);
                }
            }
            return;
        }
    }

    TCADOnPaintBox& m_box;
    DXFReader& m_r;
    QString m_layer = "0";
    int m_polylines = 0;
};

} // namespace

void TCADOnPaintBox::LoadDXF(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw EDXFError(
            QString("Cannot open file \"%1\". %2").arg(FileName, file.errorString()).toStdString());
    DXFReader r(file);
    DXFImport import(*this, r);
    while (r.read()) {
        if (r.is(0, "SECTION")) {
            while (r.read() && !r.is(0, "ENDSEC")) {
                if (r.is(2, "ENTITIES")) {
                    import.entities();
                    break;
                }
            }
        }
        if (r.is(0, "EOF"))
            break;
    }
}
