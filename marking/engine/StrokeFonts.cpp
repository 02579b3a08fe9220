#include "StrokeFonts.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QVector>

namespace {

struct Glyph {
    int number = 0;
    int left = 0, right = 0;
    QVector<TStrokeItem::Point> points; // pen-up as (-64, 0)
};

// Reads a ".jhf" file: per glyph a 5-column number, a 3-column count of coordinate pairs (the
// extent pair included), then the pairs as letters offset from 'R'; " R" lifts the pen.
// Long glyphs may continue on the next line.
QVector<Glyph> ReadJhf(const QString& path) {
    QVector<Glyph> glyphs;
    // A font file is some tens of kilobytes; anything but a regular file of a sane size is none.
    QByteArray bytes;
    if (RegularFile::read(path, 16 << 20, &bytes) != RegularFile::Status::Ok)
        return glyphs;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int li = 0; li < lines.size(); ++li) {
        QByteArray line = lines[li];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.size() < 8)
            continue;
        bool ok1 = false, ok2 = false;
        Glyph g;
        g.number = line.left(5).trimmed().toInt(&ok1);
        const int pairs = line.mid(5, 3).trimmed().toInt(&ok2);
        if (!ok1 || !ok2 || pairs < 1)
            continue;
        QByteArray data = line.mid(8);
        while (data.size() < pairs * 2 && li + 1 < lines.size()) {
            QByteArray next = lines[++li];
            if (next.endsWith('\r'))
                next.chop(1);
            data += next;
        }
        if (data.size() < pairs * 2)
            continue;
        g.left = data[0] - 'R';
        g.right = data[1] - 'R';
        for (int k = 1; k < pairs; ++k) {
            const char x = data[2 * k], y = data[2 * k + 1];
            if (x == ' ' && y == 'R')
                g.points.push_back({-64, 0});
            else
                g.points.push_back({x - 'R', y - 'R'});
        }
        glyphs.push_back(g);
    }
    return glyphs;
}

QString Field(int x, int y) {
    return QString::asprintf("%3d %3d:", x, y);
}

QString Item(int code, const Glyph& g) {
    const QChar shown = code <= 0xFF ? QChar(code) : QChar(' ');
    QString s = QString::asprintf("$%04X ", code) + shown + QString::asprintf("  %3d  :", g.number);
    s += Field(g.left, g.right);
    for (const auto& p : g.points)
        s += Field(p.X, p.Y);
    s += Field(-64, -64);
    return s;
}

bool InAsciiSet(int c) {
    // Printable ASCII up to "|", without the signs the tables never held.
    if (c < 0x20 || c > 0x7C)
        return false;
    return c != 0x25 && c != 0x3C && c != 0x3E && c != 0x40 && !(c >= 0x5B && c <= 0x60) && c != 0x7B;
}

} // namespace

QString HersheyFolder() {
    const QByteArray env = qgetenv("ORVENDAL_HERSHEY_DIR");
    return env.isEmpty() ? QStringLiteral("/usr/share/hershey-fonts") : QString::fromLocal8Bit(env);
}

QStringList BuildStrokeTable(const QString& upperName) {
    QString file;
    if (upperName == QLatin1String("ROMANS"))
        file = QStringLiteral("rowmans.jhf");
    else if (upperName == QLatin1String("SCRIPTS"))
        file = QStringLiteral("scripts.jhf");
    else if (upperName == QLatin1String("GREEKS"))
        file = QStringLiteral("greeks.jhf");
    else
        return {};
    const QVector<Glyph> glyphs = ReadJhf(HersheyFolder() + QLatin1Char('/') + file);
    // The files hold one glyph per code 32..127; the last place carries the degree sign.
    if (glyphs.size() < 96)
        return {};
    // The script table writes only its letters in script; digits and signs are the Roman ones.
    QVector<Glyph> roman = glyphs;
    if (upperName == QLatin1String("SCRIPTS"))
        roman = ReadJhf(HersheyFolder() + QStringLiteral("/rowmans.jhf"));
    if (roman.size() < 96)
        return {};
    QHash<int, Glyph> byNumber;
    for (const Glyph& g : glyphs)
        byNumber.insert(g.number, g);

    QMap<int, Glyph> table;
    const bool greek = upperName == QLatin1String("GREEKS");
    for (int c = 0x20; c <= 0x7C; ++c) {
        if (!InAsciiSet(c))
            continue;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (greek && letter)
            continue; // placed below in Greek order
        table.insert(c, letter ? glyphs[c - 0x20] : roman[c - 0x20]);
    }
    // The word space of the tables is the narrow one (Hershey 698, eight units wide).
    Glyph space;
    space.number = 698;
    space.left = -4;
    space.right = 4;
    table.insert(0x20, space);
    table.insert(0xB0, roman[95]);

    if (greek) {
        // The 24 Greek capitals (527...) and small letters (627...) in Hershey order, typed on
        // the Latin letters without J and V, and on their own code points.
        static const char latin[] = "ABCDEFGHIKLMNOPQRSTUWXYZ";
        static const int capitals[24] = {0x391, 0x392, 0x393, 0x394, 0x395, 0x396, 0x397, 0x398,
                                         0x399, 0x39A, 0x39B, 0x39C, 0x39D, 0x39E, 0x39F, 0x3A0,
                                         0x3A1, 0x3A3, 0x3A4, 0x3A5, 0x3A6, 0x3A7, 0x3A8, 0x3A9};
        static const int smalls[24] = {0x3B1, 0x3B2, 0x3B3, 0x3B4, 0x3B5, 0x3B6, 0x3B7, 0x3D1,
                                       0x3B9, 0x3BA, 0x3BB, 0x3BC, 0x3BD, 0x3BE, 0x3BF, 0x3C0,
                                       0x3C1, 0x3C3, 0x3C4, 0x3C5, 0x3D5, 0x3C7, 0x3C8, 0x3C9};
        for (int i = 0; i < 24; ++i) {
            const auto cap = byNumber.constFind(527 + i), sm = byNumber.constFind(627 + i);
            if (cap != byNumber.constEnd()) {
                table.insert(latin[i], *cap);
                table.insert(capitals[i], *cap);
            }
            if (sm != byNumber.constEnd()) {
                table.insert(QChar(latin[i]).toLower().unicode(), *sm);
                table.insert(smalls[i], *sm);
            }
        }
    }
    QStringList items;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        items << Item(it.key(), it.value());
    return items;
}

int StrokeItemCode(const QString& Item) {
    bool ok = false;
    const int c = Item.mid(1, 4).toInt(&ok, 16);
    return ok && Item.startsWith(QLatin1Char('$')) ? c : -1;
}

bool ParseStrokeItem(const QString& Item, TStrokeItem& Out) {
    Out = TStrokeItem();
    Out.Code = StrokeItemCode(Item);
    const int colon = Item.indexOf(QLatin1Char(':'), 9);
    if (Out.Code < 0 || colon < 0)
        return false;
    const QStringList fields = Item.mid(colon + 1).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    bool first = true;
    for (const QString& f : fields) {
        const QStringList xy = f.simplified().split(QLatin1Char(' '));
        if (xy.size() != 2)
            return false;
        bool okx = false, oky = false;
        const int x = xy[0].toInt(&okx), y = xy[1].toInt(&oky);
        if (!okx || !oky)
            return false;
        if (first) {
            Out.Left = x;
            Out.Right = y;
            first = false;
        } else {
            Out.Points.push_back({x, y});
        }
    }
    return !first;
}
