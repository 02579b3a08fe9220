// The engine's readers of files (DXF, drawings, outline files, stroke fonts, photos) take time
// linear in every dimension their input can grow in, within a stated multiple of it in memory.
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/StrokeFonts.h"
#include "platform/testing/ScalingTable.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

#include <memory>

namespace {

using scaling::repeated;

// A group is the code right-aligned in three columns, then its value, each ended by CR LF: pair(0,
// "LINE") gives "  0", then "LINE". A longer code is kept whole, since rightJustified only pads.
QByteArray pair(int code, const QByteArray& value) {
    return QByteArray::number(code).rightJustified(3, ' ') + "\r\n" + value + "\r\n";
}

// The body is wrapped in the least a DXF needs: one ENTITIES section, closed by ENDSEC, and the
// EOF mark. Sections that should come before it are put in front of the result.
QByteArray entities(const QByteArray& body) {
    return pair(0, "SECTION") + pair(2, "ENTITIES") + body + pair(0, "ENDSEC") + pair(0, "EOF");
}

// The remainder by 1000 keeps the coordinate at three digits or fewer, so the size of a line
// hardly depends on i. dxfLine(1) runs from (1.25, 1.5) to (1.25, 7.5).
QByteArray dxfLine(int i) {
    const QByteArray x = QByteArray::number(i % 1000) + ".25";
    return pair(0, "LINE") + pair(8, "L") + pair(10, x) + pair(20, "1.5") + pair(11, x) + pair(21, "7.5");
}

// The errors the engine would show go to the outcome of the reading.
struct ShownErrors {
    QString last;
    ShownErrors() {
        // The hook holds a pointer to this object, so the destructor has to take it out before the
        // object goes.
        Hooks().ShowError = [this](const QString& t) { last = t; };
    }
    ~ShownErrors() { Hooks().ShowError = nullptr; }
};

// An empty string means success here and in the readers below. The errors of a DXF come as an
// exception, so no hook is needed; a file that is read without giving an object counts as a
// failure too.
QString readDXF(const QString& path) {
    TCADOnPaintBox box;
    try {
        box.LoadDXF(path);
    } catch (const EDXFError& e) {
        return QString::fromStdString(e.what());
    }
    return box.CADObjectList.Count() > 0 ? QString() : "nothing imported";
}

scaling::Reader drawingReader() {
    // The returned reader shares ownership, so the hook stays in place as long as a copy of the
    // reader lives.
    auto errors = std::make_shared<ShownErrors>();
    return [errors](const QString& path) {
        // Cleared before each reading, or a failure could report the words of an earlier file.
        errors->last.clear();
        TCADOnPaintBox box;
        return box.LoadFromFile(path) ? QString() : errors->last;
    };
}

scaling::Reader outlineReader() {
    auto errors = std::make_shared<ShownErrors>();
    return [errors](const QString& path) {
        errors->last.clear();
        TGlyphOutLine outline(nullptr);
        return outline.LoadFromFile(path) ? QString() : errors->last;
    };
}

// The stroke tables read their fonts from the folder the environment names.
QString readStrokeFont(const QString& path) {
    // Only the folder is handed over, so the file must have the name the table looks for; that is
    // why the rows write rowmans.jhf.
    qputenv("ORVENDAL_HERSHEY_DIR", QFileInfo(path).absolutePath().toLocal8Bit());
    return BuildStrokeTable("ROMANS").isEmpty() ? "no table" : QString();
}

QString readPhoto(const QString& path) {
    QImage picture;
    QString error;
    return LoadPhotoPicture(path, picture, error) ? QString() : error;
}

// Objects are numbered from 1 and ObjectCount tells how many follow. BeginY is padded to seven
// digits (1 becomes 0000001), so that sections stay nearly equal in size while their values
// differ.
QByteArray drawing(int objects, int layerLength = 1) {
    QByteArray text =
        "[General]\nDescription=VovorUVU Drawing\nObjectCount=" + QByteArray::number(objects) + "\n";
    const QByteArray layer(layerLength, 'L');
    for (int i = 1; i <= objects; ++i)
        text += "[Object_" + QByteArray::number(i) + "]\nType=TCADLine\nLayerName=" + layer +
                "\nBeginX=0\nBeginY=" + QByteArray::number(i).rightJustified(7, '0') + "\nEndX=1\nEndY=2\n";
    return text;
}

// The first byte, 15, is the length of the text after it, which makes a header of 16 bytes. Then
// come doubles: two for the file, one with the number of points for each contour, two for each
// point. outline(2, 3) is 16 + 8 * (2 + 2 * 7) = 144 bytes.
QByteArray outline(int contours, int points) {
    QByteArray out("\x0FQOR Outline V01", 16);
    auto put = [&out](double v) {
        char b[8];
        // The byte order is fixed here, so the file is the same on a host of either order.
        qToLittleEndian(v, b);
        out.append(b, 8);
    };
    put(1);
    put(contours);
    for (int c = 0; c < contours; ++c) {
        put(points);
        for (int i = 0; i < points; ++i) {
            put(i * 0.001);
            put(c * 0.5);
        }
    }
    return out;
}

// A Hershey font of `glyphs` glyphs (at least the 96 the tables need) of `pairs` pairs each.
QByteArray hershey(int glyphs, int pairs) {
    QByteArray text;
    for (int g = 0; g < glyphs; ++g) {
        // The first pair of a glyph holds its side bearings and counts in `pairs`, so the loop
        // starts at 1. Every tenth pair is " R", which lifts the pen: 20 pairs have one lift, at k
        // = 10, and so two strokes.
        QByteArray data = "JZ";
        for (int k = 1; k < pairs; ++k)
            data += k % 10 == 0 ? QByteArray(" R") : QByteArray("RM");
        // The glyph number takes five columns and the pair count three. Counts above 999 would
        // widen the field and shift the data; the row that grows the pairs starts at 100 and so
        // stays within three digits at 8n.
        QByteArray line = QByteArray::number(g + 1).rightJustified(5, ' ') +
                          QByteArray::number(pairs).rightJustified(3, ' ');
        // Long glyphs go on over lines of 72 characters, as the files hold them.
        for (qsizetype i = 0; i < data.size(); i += 72)
            line += data.mid(i, 72) + "\n";
        text += line;
    }
    return text;
}

// An uncompressed picture of w x h pixels (BMP: its bytes grow as its pixels do).
QByteArray picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// A row gives the dimension, the name of the file, the base size n, the builder of an input for n,
// and the allowed multiple in memory. A builder must let only its own dimension grow, and still
// leave something to import, as readDXF refuses an empty result.
const scaling::Row dxfRows[] = {
    {"DXF", "Entities", "d.dxf", 1500, [](int n) { return entities(repeated(dxfLine(1), n)); }, 96},
    {"DXF", "PolylineVertices", "d.dxf", 1500,
     [](int n) {
         // Group 90 announces the n vertices that follow and must agree with the loop; 0 in group
         // 70 leaves the polyline open.
         QByteArray body =
             pair(0, "LWPOLYLINE") + pair(8, "L") + pair(90, QByteArray::number(n)) + pair(70, "0");
         for (int i = 0; i < n; ++i)
             body += pair(10, QByteArray::number(i) + ".5") + pair(20, QByteArray::number(i % 7) + ".5");
         return entities(body);
     },
     96},
    {"DXF", "IgnoredGroups", "d.dxf", 10000,
     [](int n) { return entities(dxfLine(1) + repeated(pair(999, "a comment"), n) + dxfLine(2)); }, 48},
    {"DXF", "OtherSections", "d.dxf", 5000,
     [](int n) {
         return repeated(pair(0, "SECTION") + pair(2, "HEADER") + pair(0, "ENDSEC"), n) +
                entities(dxfLine(1));
     },
     48},
    // A line holds at most 64 kB.
    {"DXF", "ValueLength", "d.dxf", 8000,
     [](int n) {
         // The layer name is the long value. At 8n it has 64000 characters, which still fits in a
         // line.
         return entities(pair(0, "LINE") + pair(8, QByteArray(n, 'L')) + pair(10, "1") + pair(20, "2") +
                         pair(11, "3") + pair(21, "4"));
     },
     48},
    {"DXF", "Layers", "d.dxf", 1500,
     [](int n) {
         // Each circle has a layer of its own, so the list of layers grows with the objects; a
         // search through that list for every object would show as quadratic time.
         QByteArray body;
         for (int i = 0; i < n; ++i)
             body += pair(0, "CIRCLE") + pair(8, "Layer" + QByteArray::number(i)) + pair(10, "1") +
                     pair(20, "2") + pair(40, "3");
         return entities(body);
     },
     96},
};

const scaling::Row drawingRows[] = {
    {"Drawing", "Objects", "d.ovl", 500, [](int n) { return drawing(n); }, 128},
    {"Drawing", "LayerNameLength", "d.ovl", 50000, [](int n) { return drawing(2, n); }, 48},
    {"Drawing", "NamesOfAnObject", "d.ovl", 4000,
     [](int n) {
         // The text ends inside the section of the only object, so the added names all belong to
         // that section.
         QByteArray text = drawing(1);
         for (int i = 0; i < n; ++i)
             text += "Extra" + QByteArray::number(i) + "=1\n";
         return text;
     },
     128},
};

const scaling::Row outlineRows[] = {
    {"OutlineFile", "Contours", "o.out", 5000, [](int n) { return outline(n, 3); }, 24},
    {"OutlineFile", "PointsPerContour", "o.out", 20000, [](int n) { return outline(2, n); }, 24},
};

const scaling::Row strokeFontRows[] = {
    {"StrokeFont", "Glyphs", "rowmans.jhf", 1000, [](int n) { return hershey(n, 20); }, 64},
    {"StrokeFont", "PairsPerGlyph", "rowmans.jhf", 100, [](int n) { return hershey(96, n); }, 64},
    // Sized up to the reader's bound of 16 MB at 8n: shorter lines cost less than building the table.
    {"StrokeFont", "LineLength", "rowmans.jhf", 2000000,
     [](int n) { return hershey(96, 20) + " 9999 10" + QByteArray(n, 'R') + "\n"; }, 8},
};

// One side stays at 200 pixels while the other grows, so the bytes of the picture follow n.
const scaling::Row photoRows[] = {
    {"Photo", "Rows", "p.bmp", 100, [](int n) { return picture(200, n); }, 8},
    {"Photo", "Columns", "p.bmp", 100, [](int n) { return picture(n, 200); }, 8},
};

} // namespace

INSTANTIATE_SCALING_TABLE(DXF, dxfRows, readDXF);
INSTANTIATE_SCALING_TABLE(Drawing, drawingRows, drawingReader());
INSTANTIATE_SCALING_TABLE(OutlineFile, outlineRows, outlineReader());
INSTANTIATE_SCALING_TABLE(StrokeFont, strokeFontRows, readStrokeFont);
INSTANTIATE_SCALING_TABLE(Photo, photoRows, readPhoto);
