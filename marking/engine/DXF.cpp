// DXF import: the ENTITIES section's lines, circles, arcs and polylines become drawing objects.
#include "CAD.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QStringList>
#include <cmath>

namespace {

// Longest line read: group values hold at most a few hundred characters; anything far longer
// (a device, a binary file) is not DXF.
constexpr qint64 MaxLineLength = 64 * 1024;
// Largest DXF file read: far above a logo of MaxDrawingObjects objects with the header and tables
// that come with it, and read through in a moment.
constexpr qint64 MaxDXFFileSize = qint64(64) << 20;

// The text encoding named by a header's $DWGCODEPAGE, as the decoder knows it; empty when the
// name is not one of the code pages AutoCAD writes.
QByteArray EncodingOfCodePage(const QString& codePage) {
    const QString cp = codePage.trimmed().toUpper();
    auto digitsAfter = [&](const QString& prefix) {
        const QString d = cp.mid(prefix.size());
        bool ok = false;
        d.toInt(&ok);
        return cp.startsWith(prefix) && ok ? d : QString();
    };
    if (const QString d = digitsAfter("ANSI_"); !d.isEmpty())
        return (d == "1361" ? QString("JOHAB") : "windows-" + d).toLatin1();
    if (const QString d = digitsAfter("DOS"); !d.isEmpty())
        return ("IBM" + d).toLatin1();
    if (cp.startsWith("ISO8859-") || cp.startsWith("ISO8859_"))
        return ("ISO-8859-" + cp.mid(8)).toLatin1();
    if (cp == "UTF8" || cp == "UTF-8")
        return "UTF-8";
    if (cp == "MACINTOSH" || cp == "BIG5" || cp == "GB2312" || cp == "KSC5601" || cp == "JOHAB")
        return cp.toLatin1();
    return {};
}

class DXFReader {
public:
    DXFReader(const QByteArray& text, const QByteArray& encoding)
        : m_text(text), m_decoder(encoding.constData()) {
        if (!m_decoder.isValid())
            m_decoder = QStringDecoder(QStringDecoder::Utf8);
    }

    bool atEnd() const { return !m_held && m_pos >= m_text.size(); }

    // Reads one group pair; false at the end of the file.
    bool read() {
        if (m_held) {
            m_held = false;
            return true;
        }
        if (m_pos >= m_text.size())
            return false;
        const QString codeLine = line();
        if (m_pos >= m_text.size() && codeLine.isEmpty())
            return false;
        const QString valueLine = line();
        bool ok = false;
        const int code = codeLine.toInt(&ok);
        if (!ok)
            throw EDXFError(QString("'%1' is not a valid group code (line %2)")
                                .arg(codeLine.left(80))
                                .arg(m_line - 1)
                                .toStdString());
        Code = code;
        Value = valueLine;
        if (Flattened)
            noteExtrusion();
        return true;
    }

    void pushBack() { m_held = true; }

    // While set, counts by kind the imported kinds of entity whose extrusion direction (groups
    // 210, 220, 230) is not +Z: they come in flat, as seen from above.
    QMap<QString, int>* Flattened = nullptr;
    // Counts the entity read last when it was drawn in 3D; at every group 0 and at the end.
    void closeEntity() {
        if (Flattened && m_extruded &&
            (m_entity == "LINE" || m_entity == "CIRCLE" || m_entity == "ARC" || m_entity == "POLYLINE" ||
             m_entity == "LWPOLYLINE"))
            ++(*Flattened)[m_entity];
        m_extruded = false;
    }

    // DXF writes numbers with a period, whatever the user's locale. "inf" and "nan", which the
    // C-locale reader accepts, are no coordinates.
    double number() const {
        bool ok = false;
        const double v = QLocale::c().toDouble(Value, &ok);
        if (!ok || !std::isfinite(v))
            throw EDXFError(QString("'%1' is not a valid number (line %2)")
                                .arg(Value.left(80))
                                .arg(m_line)
                                .toStdString());
        return v;
    }

    // A count or flag: a whole number an int holds.
    int integer() const {
        const double v = number();
        if (!(std::fabs(v) <= 2147483647.0))
            throw EDXFError(QString("'%1' is not a valid integer (line %2)")
                                .arg(Value.left(80))
                                .arg(m_line)
                                .toStdString());
        return int(v);
    }

    // The number of the line read last.
    int Line() const { return m_line; }

    bool is(int code, const char* value) const { return Code == code && Value == QLatin1String(value); }

    int Code = -1;
    QString Value;

private:
    QString line() {
        // A last line without its line feed leaves the position one past the end.
        if (m_pos >= m_text.size()) {
            ++m_line;
            return QString();
        }
        qsizetype end = m_text.indexOf('\n', m_pos);
        if (end < 0)
            end = m_text.size();
        ++m_line;
        if (end - m_pos > MaxLineLength)
            throw EDXFError(QString("Line %1 is too long for a DXF file").arg(m_line).toStdString());
        const QString s = m_decoder.decode(QByteArrayView(m_text).sliced(m_pos, end - m_pos));
        m_pos = end + 1;
        return trimmed(s);
    }

    static QString trimmed(const QString& s) {
        int b = 0, e = int(s.size());
        while (b < e && s[b].unicode() <= ' ')
            ++b;
        while (e > b && s[e - 1].unicode() <= ' ')
            --e;
        return s.mid(b, e - b);
    }

    void noteExtrusion() {
        if (Code == 0) {
            closeEntity();
            m_entity = Value;
        } else if (Code == 210 || Code == 220 || Code == 230) {
            bool ok = false;
            const double v = QLocale::c().toDouble(Value, &ok);
            if (ok && (Code == 230 ? v < 0 : std::fabs(v) > 1e-9))
                m_extruded = true;
        }
    }

    const QByteArray& m_text;
    qsizetype m_pos = 0;
    QStringDecoder m_decoder;
    bool m_held = false;
    int m_line = 0;
    QString m_entity;
    bool m_extruded = false;
};

// The text encoding of a DXF file: UTF-8 from AutoCAD 2007 on ($ACADVER AC1021 and later),
// before that the code page that $DWGCODEPAGE declares (ANSI_1252 and so on); UTF-8 when the
// header declares none. Reads the HEADER section only.
QByteArray DXFEncoding(const QByteArray& text) {
    DXFReader r(text, "UTF-8");
    QString version, codePage;
    bool inHeader = false;
    while (r.read()) {
        if (r.is(0, "SECTION")) {
            if (!r.read())
                break;
            inHeader = r.is(2, "HEADER");
            if (!inHeader)
                break; // the header comes first
        } else if (r.is(0, "ENDSEC") || r.is(0, "EOF")) {
            if (inHeader)
                break;
        } else if (inHeader && r.Code == 9 && (r.Value == "$ACADVER" || r.Value == "$DWGCODEPAGE")) {
            const QString name = r.Value;
            if (!r.read())
                break;
            (name == "$ACADVER" ? version : codePage) = r.Value;
        }
    }
    if (version.toUpper() >= QLatin1String("AC1021"))
        return "UTF-8";
    const QByteArray enc = EncodingOfCodePage(codePage);
    return enc.isEmpty() ? QByteArray("UTF-8") : enc;
}

// Bulges below this (an arc whose height is less than a millionth of its chord; files hold values
// such as 4e-13 where they mean a straight segment) give a line.
constexpr double MinBulge = 1e-6;

class DXFImport {
public:
    DXFImport(TCADOnPaintBox& box, DXFReader& r, TDXFReport& report) : m_box(box), m_r(r), m_report(report) {}

    // Every entity handler leaves the group 0 that ends its entity to be read here next.
    void entities() {
        m_layer = "0";
        m_r.Flattened = &m_report.Flattened;
        while (m_r.read()) {
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.Code != 0)
                continue;
            const QString kind = m_r.Value;
            if (kind == "LINE")
                line();
            else if (kind == "CIRCLE")
                circle(false);
            else if (kind == "ARC")
                circle(true);
            else if (kind == "POLYLINE")
                polyline();
            else if (kind == "LWPOLYLINE")
                lwpolyline();
            else if (kind == "ENDSEC")
                break;
            else if (kind != "VERTEX" && kind != "SEQEND" && kind != "EOF")
                ++m_report.LeftOut[kind]; // read over, and the operator is told
        }
        m_r.closeEntity(); // a file that ends inside the section
        m_r.Flattened = nullptr;
    }

private:
    // Reads pairs of the entity up to the group code, taking every layer group on the way. False
    // at the end of the file, or when the entity ends first (its group 0 is left to be read next).
    bool until(int code) {
        while (m_r.read()) {
            if (m_r.Code == 0) {
                m_r.pushBack();
                return false;
            }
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

    // A drawing object joins its drawing's list when it is made. A file that would make more
    // objects than a drawing holds is refused there: what was read before stays.
    template <class Object, class... Args> void add(int polyline, const Args&... args) {
        if (m_made >= TCADOnPaintBox::MaxDrawingObjects)
            throw EDXFError(QString("The drawing would hold more than %1 objects (line %2)")
                                .arg(TCADOnPaintBox::MaxDrawingObjects)
                                .arg(m_r.Line())
                                .toStdString());
        ++m_made;
        TCADObject* object = new Object(&m_box, args...);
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
        add<TCADLine>(0, p1, p2);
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
        // An arc runs counter-clockwise from its start to its end angle, more than nothing and at
        // most one turn, whatever turns the angles themselves count: 10 to 370 degrees is a whole
        // circle, 350 to 10 is 20 degrees, and an end angle of 5000000 degrees is 320.
        if (arc) {
            double sweep = std::fmod(a2 - a1, 360.0);
            if (sweep <= 0)
                sweep += 360;
            a1 = std::fmod(a1, 360.0);
            if (a1 < 0)
                a1 += 360;
            a2 = a1 + sweep;
        }
        add<TCADArc>(0, c, r, M_PI * a1 / 180.0, M_PI * a2 / 180.0);
    }

    void polyline() {
        const int id = ++m_polylines;
        bool first = true;
        TCoord current, previous;
        while (m_r.read()) {
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.is(0, "VERTEX")) {
                TCoord p;
                if (!point(10, p))
                    continue; // a vertex without its point; the next group 0 is read next
                previous = current;
                current = p;
                if (first)
                    first = false;
                else
                    add<TCADLine>(id, previous, current);
            } else if (m_r.is(0, "SEQEND")) {
                return;
            } else if (m_r.Code == 0) {
                m_r.pushBack(); // no SEQEND: the polyline ends with the next entity
                return;
            }
        }
    }

    // A segment of a lightweight polyline, bulged by the bulge of the vertex it leaves.
    void segment(const TCoord& from, const TCoord& to, double bulge, int id) {
        if (std::abs(bulge) >= MinBulge)
            add<TCADArc>(id, from, to, 4 * std::atan(bulge));
        else
            add<TCADLine>(id, from, to);
    }

    void lwpolyline() {
        const int id = ++m_polylines;
        if (!until(90))
            return;
        // Counted wide: a count of 2147483647 plus the closing step still counts.
        const long long n = m_r.integer();
        bool closed = false;
        if (m_r.read()) {
            if (m_r.Code == 70)
                closed = (m_r.integer() & 1) == 1;
            else
                m_r.pushBack();
        }
        // Each vertex is found by its group codes: a bulge (42) belongs to the vertex read before
        // it and bends the segment that leaves that vertex; widths (40, 41) and vertex ids (91)
        // are passed over. A count larger than the vertices present ends with the entity.
        TCoord start, previous, current;
        double bulge = 0;
        long long vertices = 0;
        while (vertices < n) {
            if (!m_r.read())
                return;
            if (m_r.Code == 0) {
                m_r.pushBack();
                break;
            }
            if (m_r.Code == 8)
                m_layer = m_r.Value;
            if (m_r.Code == 42)
                bulge = m_r.number();
            if (m_r.Code != 10)
                continue;
            current.X = m_r.number();
            if (!number(20, current.Y))
                return;
            if (vertices == 0)
                start = current;
            else
                segment(previous, current, bulge, id);
            previous = current;
            bulge = 0;
            ++vertices;
        }
        if (!closed || vertices < 2)
            return;
        // The closing segment takes the last vertex's bulge, after its widths and id.
        while (vertices == n && m_r.read()) {
            if (m_r.Code == 40 || m_r.Code == 41 || m_r.Code == 91)
                continue;
            if (m_r.Code == 42)
                bulge = m_r.number();
            else
                m_r.pushBack();
            break;
        }
        segment(previous, start, bulge, id);
    }

    TCADOnPaintBox& m_box;
    DXFReader& m_r;
    TDXFReport& m_report;
    QString m_layer = "0";
    int m_polylines = 0;
    int m_made = 0;
};

} // namespace

QString TDXFReport::Text() const {
    auto list = [](const QMap<QString, int>& m) {
        QStringList l;
        for (auto i = m.cbegin(); i != m.cend(); ++i)
            l << QString("%1 %2").arg(i.value()).arg(i.key() == "INSERT" ? "INSERT (block reference)"
                                                                         : i.key());
        return l.join(", ");
    };
    QString t;
    if (!LeftOut.isEmpty())
        t = "Part of the drawing was not imported; left out: " + list(LeftOut) + ".";
    if (!Flattened.isEmpty())
        t += QString(t.isEmpty() ? "" : " ") +
             "Drawn in 3D and imported flat, as seen from above: " + list(Flattened) + ".";
    return t;
}

void TCADOnPaintBox::LoadDXF(const QString& FileName, TDXFReport* Report) {
    TDXFReport own;
    TDXFReport& report = Report ? *Report : own;
    // A device or a pipe never ends; only a regular file of a drawing's size is read, opened
    // without waiting on a FIFO.
    QByteArray text;
    QString error;
    switch (RegularFile::read(FileName, MaxDXFFileSize, &text, &error)) {
    case RegularFile::Status::Ok:
        break;
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::TooLarge:
        throw EDXFError(QString("\"%1\" is not a DXF file of at most %2 MB")
                            .arg(FileName)
                            .arg(MaxDXFFileSize >> 20)
                            .toStdString());
    case RegularFile::Status::Missing:
    case RegularFile::Status::Failed:
        throw EDXFError(error.toStdString());
    }
    DXFReader r(text, DXFEncoding(text));
    DXFImport import(*this, r, report);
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
