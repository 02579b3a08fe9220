/*
 * Imports small DXF drawings into TCADOnPaintBox and checks the objects left in its CADObjectList.
 * The text of a drawing is put together from code/value pairs by dxf(), wrapped into an ENTITIES
 * section by entities() and written to a temporary file by load(), which imports it and turns an
 * EDXFError into a string. A test can therefore look at the error and at the objects read before
 * it. Objects are fetched by index, so the expectations also fix that objects come out in file
 * order. Tests that need a TDXFReport, a fixture or installed drawings call LoadDXF directly.
 */
#include "marking/engine/CAD.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {
// Builds a DXF text from "code value" pairs, one pair per line, with the indentation real files use.
QByteArray dxf(std::initializer_list<std::pair<int, const char*>> pairs) {
    QByteArray text;
    // Codes are padded to three places, so 0 is written as "  0" and 10 as " 10", and lines end in
    // CR LF. The importer has to accept both the leading blanks and the carriage return.
    for (auto& [code, value] : pairs)
        text += QByteArray::number(code).rightJustified(3, ' ') + "\r\n" + value + "\r\n";
    return text;
}

// The body must consist of whole pairs: the format alternates code lines and value lines, so one
// odd line would make every later value read as a code.
QByteArray entities(const QByteArray& body) {
    return dxf({{0, "SECTION"}, {2, "ENTITIES"}}) + body + dxf({{0, "ENDSEC"}, {0, "EOF"}});
}

// Keeps the temporary directory next to the import result, because QTemporaryDir deletes its
// folder when it is destroyed. Handing the whole struct around by unique_ptr means neither the
// directory nor the box has to be copied or moved.
struct Loaded {
    QTemporaryDir dir;
    TCADOnPaintBox box;
    // Stays empty unless LoadDXF threw an EDXFError.
    QString error;
};

std::unique_ptr<Loaded> load(const QByteArray& text) {
    auto l = std::make_unique<Loaded>();
    const QString path = l->dir.path() + "/t.dxf";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    // Closing writes out the buffered bytes. LoadDXF opens the file again by its name and could
    // otherwise find it empty or cut short.
    f.close();
    // Only EDXFError is turned into text; another exception leaves load() and fails the test. The
    // box is returned in either case, with whatever had been read up to the error.
    try {
        l->box.LoadDXF(path);
    } catch (const EDXFError& e) {
        l->error = QString::fromStdString(e.what());
    }
    return l;
}

// Compares without a tolerance, so it suits only points that must come through the import
// unrounded.
bool same(const TCoord& a, const TCoord& b) {
    return a.X == b.X && a.Y == b.Y;
}

// Gives null when the object is of another type, which is why tests assert the pointer before they
// use it. The bulge test still checks the result against TCADArc, so a non-null pointer is not
// taken as proof of a straight segment.
TCADLine* lineAt(Loaded& l, int i) {
    return dynamic_cast<TCADLine*>(l.box.CADObjectList.GetCADObject(i));
}
TCADArc* arcAt(Loaded& l, int i) {
    return dynamic_cast<TCADArc*>(l.box.CADObjectList.GetCADObject(i));
}
} // namespace

// Groups 30 and 31 are optional. With Z, the end point's X is the fifth coordinate pair from the
// layer on, without Z the fourth, so the importer has to find values by their code and not by
// their place.
TEST(DXF, LinesWithAndWithoutZ) {
    for (bool withZ : {true, false}) {
        QByteArray body =
            withZ ? dxf({{0, "LINE"},
                         {8, "Outline"},
                         {10, "0.0"},
                         {20, "0.0"},
                         {30, "0.0"},
                         {11, "10.0"},
                         {21, "5.0"},
                         {31, "0.0"}})
                  : dxf({{0, "LINE"}, {8, "Outline"}, {10, "0.0"}, {20, "0.0"}, {11, "10.0"}, {21, "5.0"}});
        auto l = load(entities(body));
        // ASSERT rather than EXPECT, since the lines below dereference object 0. The streamed flag
        // tells which of the two variants failed.
        ASSERT_EQ(l->box.CADObjectList.Count(), 1) << withZ;
        TCADLine* line = lineAt(*l, 0);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->P1.X, 0.0);
        EXPECT_EQ(line->P2.X, 10.0);
        EXPECT_EQ(line->P2.Y, 5.0);
        // 0 marks a line that belongs to no polyline; polylines are numbered from 1.
        EXPECT_EQ(line->PLineID, 0);
        EXPECT_EQ(line->LayerName, "Outline");
    }
}

TEST(DXF, CirclesAndArcs) {
    auto l = load(entities(dxf({{0, "CIRCLE"},
                                {8, "C"},
                                {10, "1"},
                                {20, "2"},
                                {30, "0"},
                                {40, "3"},
                                {0, "ARC"},
                                {10, "0"},
                                {20, "0"},
                                {40, "1"},
                                {50, "270"},
                                {51, "90"}})));
    ASSERT_EQ(l->box.CADObjectList.Count(), 2);
    TCADArc* circle = arcAt(*l, 0);
    ASSERT_TRUE(circle);
    // A is the sweep and A1 the start angle, both in radians. A circle is kept as an arc that
    // starts at 0 and makes one full turn.
    EXPECT_NEAR(circle->A, 2 * M_PI, 1e-12);
    EXPECT_NEAR(circle->A1, 0, 1e-12);
    EXPECT_EQ(circle->R, 3.0);
    EXPECT_EQ(circle->LayerName, "C");
    TCADArc* arc = arcAt(*l, 1);
    ASSERT_TRUE(arc);
    // From 270 to 90 degrees the plain difference is -180; one turn added gives 180, that is pi.
    // The start is kept as -90 degrees instead of 270.
    EXPECT_NEAR(arc->A, M_PI, 1e-12);
    EXPECT_NEAR(arc->A1, -M_PI / 2, 1e-12);
    EXPECT_EQ(arc->LayerName, "C"); // the layer carries on until another group 8
}

TEST(DXF, PolylinesGetTheirNumbers) {
    // Group 70 with value 1 closes the polyline, so four vertices give four lines, the last one
    // back to the start.
    const QByteArray square = dxf({{0, "LWPOLYLINE"},
                                   {8, "P"},
                                   {90, "4"},
                                   {70, "1"},
                                   {10, "0"},
                                   {20, "0"},
                                   {10, "1"},
                                   {20, "0"},
                                   {10, "1"},
                                   {20, "1"},
                                   {10, "0"},
                                   {20, "1"}});
    // The older form, where each vertex is an entity of its own and SEQEND ends the list. It has
    // no group 70, so it stays open and three vertices give two lines. The vertices name no layer,
    // so the lines get "Q" from the POLYLINE header.
    const QByteArray old = dxf({{0, "POLYLINE"},
                                {8, "Q"},
                                {66, "1"},
                                {0, "VERTEX"},
                                {10, "5"},
                                {20, "5"},
                                {0, "VERTEX"},
                                {10, "6"},
                                {20, "5"},
                                {0, "VERTEX"},
                                {10, "6"},
                                {20, "7"},
                                {0, "SEQEND"}});
    auto l = load(entities(square + old));
    // 4 lines of the closed square and 2 of the open polyline.
    ASSERT_EQ(l->box.CADObjectList.Count(), 6);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(lineAt(*l, i));
        EXPECT_EQ(lineAt(*l, i)->PLineID, 1);
    }
    EXPECT_EQ(lineAt(*l, 3)->P2.X, 0.0); // the closing line returns to the first vertex
    EXPECT_EQ(lineAt(*l, 3)->P2.Y, 0.0);
    EXPECT_EQ(lineAt(*l, 3)->P1.Y, 1.0);
    // The number goes up by one for the next polyline, whichever of the two entity forms it is
    // written in.
    EXPECT_EQ(lineAt(*l, 4)->PLineID, 2);
    EXPECT_EQ(lineAt(*l, 5)->P2.Y, 7.0);
    EXPECT_EQ(lineAt(*l, 5)->LayerName, "Q");
}

TEST(DXF, BulgeMakesAnArcAndTheNextVertexIsFoundByItsCodes) {
    // A bulge of 1 after the first vertex: a half circle to the second one. Group 91 (vertex id)
    // stands between the bulge and the next coordinates.
    auto l = load(entities(dxf({{0, "LWPOLYLINE"},
                                {90, "3"},
                                {70, "0"},
                                {10, "0"},
                                {20, "0"},
                                {42, "1"},
                                {91, "7"},
                                {10, "2"},
                                {20, "0"},
                                {10, "2"},
                                {20, "3"}})));
    // Three vertices without the closing flag make two segments: the arc from (0,0) to (2,0) and
    // the line on to (2,3).
    ASSERT_EQ(l->box.CADObjectList.Count(), 2);
    TCADArc* arc = arcAt(*l, 0);
    ASSERT_TRUE(arc);
    // A bulge is the tangent of a quarter of the sweep, so a bulge of 1 means 4 x atan(1) = pi.
    EXPECT_NEAR(arc->A, M_PI, 1e-12);
    // Compared exactly: the end point has to be the vertex as written, without rounding from the
    // arc's centre and radius.
    EXPECT_EQ(arc->P2.X, 2.0);
    TCADLine* line = lineAt(*l, 1);
    ASSERT_TRUE(line);
    EXPECT_FALSE(dynamic_cast<TCADArc*>(line));
    EXPECT_EQ(line->P1.X, 2.0);
    EXPECT_EQ(line->P2.Y, 3.0);
}

TEST(DXF, OtherSectionsAndEntitiesCreateNothing) {
    // The LINE in BLOCKS is complete and would give an object if the importer paid no heed to
    // sections. A count of 0 shows that only ENTITIES is turned into objects.
    QByteArray text = dxf({{0, "SECTION"},
                           {2, "BLOCKS"},
                           {0, "LINE"},
                           {10, "0"},
                           {20, "0"},
                           {11, "1"},
                           {21, "1"},
                           {0, "ENDSEC"}});
    text +=
        entities(dxf({{0, "TEXT"}, {10, "1"}, {20, "1"}, {1, "Hello"}, {0, "POINT"}, {10, "3"}, {20, "3"}}));
    auto l = load(text);
    // Passing something over is not an error; the import has to run to the end of the file.
    EXPECT_TRUE(l->error.isEmpty()) << l->error.toStdString();
    EXPECT_EQ(l->box.CADObjectList.Count(), 0);
}

// What the import leaves out is counted by kind, and entities drawn in 3D (mirrored arcs, with
// the extrusion direction -Z) are named as imported flat; a drawing read whole reports nothing.
TEST(DXF, WhatIsLeftOutIsReported) {
    const QByteArray line = dxf({{0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
    const QByteArray mirroredArc = dxf({{0, "ARC"},
                                        {10, "0"},
                                        {20, "0"},
                                        {40, "1"},
                                        {50, "0"},
                                        {51, "90"},
                                        {210, "0.0"},
                                        {220, "0.0"},
                                        {230, "-1.0"}});
    // Has the same extrusion groups as the mirrored arc but points along +Z, the normal direction
    // of a flat drawing. The mere presence of groups 210 to 230 must therefore not count as 3D.
    const QByteArray flatArc = dxf({{0, "ARC"},
                                    {10, "0"},
                                    {20, "0"},
                                    {40, "1"},
                                    {50, "0"},
                                    {51, "90"},
                                    {210, "0.0"},
                                    {220, "0.0"},
                                    {230, "1.0"}});
    // Added twice to the second case, so that a repeated kind shows up as one entry with a count
    // of 2.
    const QByteArray insert = dxf({{0, "INSERT"}, {2, "LOGO"}, {10, "0"}, {20, "0"}});
    const QByteArray rest =
        dxf({{0, "ELLIPSE"}, {10, "0"}, {20, "0"}, {0, "SPLINE"}, {70, "8"}, {0, "TEXT"}, {1, "Hi"}});
    struct Case {
        QByteArray body;
        // A flattened entity is still imported: the second case gets 2 objects, the line and the
        // mirrored arc.
        int objects;
        // QMap keeps its keys sorted, which matches the alphabetical order of the kinds in the
        // expected text even though the file has INSERT before ELLIPSE.
        QMap<QString, int> leftOut, flattened;
        // When empty, the whole report text must be empty; otherwise it only has to occur
        // somewhere in the report.
        QString says;
    } cases[] = {
        {line + flatArc, 2, {}, {}, QString()},
        {line + insert + insert + rest + mirroredArc,
         2,
         {{"ELLIPSE", 1}, {"INSERT", 2}, {"SPLINE", 1}, {"TEXT", 1}},
         {{"ARC", 1}},
         "left out: 1 ELLIPSE, 2 INSERT (block reference), 1 SPLINE, 1 TEXT. Drawn in 3D and imported flat, "
         "as seen from above: 1 ARC."},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QFile f(dir.filePath("t.dxf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(entities(c.body));
        f.close();
        // A new box and a new report for each case, so objects and counts of the first cannot add
        // to those of the second.
        TCADOnPaintBox box;
        TDXFReport report;
        box.LoadDXF(f.fileName(), &report);
        EXPECT_EQ(box.CADObjectList.Count(), c.objects);
        EXPECT_EQ(report.LeftOut, c.leftOut);
        EXPECT_EQ(report.Flattened, c.flattened);
        if (c.says.isEmpty())
            EXPECT_EQ(report.Text(), QString());
        else
            EXPECT_TRUE(report.Text().contains(c.says)) << report.Text().toStdString();
    }
}

// The closing segment of a closed polyline takes the bulge of its last vertex, found past that
// vertex's widths (40, 41) and id (91), as AutoCAD writes them.
TEST(DXF, ClosedPolylineWithWidthsKeepsItsClosingArc) {
    TCADOnPaintBox box;
    TDXFReport report;
    // ENGINE_FIXTURES must be a macro for a string literal, because it is joined to the file name
    // at compile time.
    box.LoadDXF(ENGINE_FIXTURES "/closed-widths.dxf", &report);
    ASSERT_EQ(box.CADObjectList.Count(), 4);
    // Segments 0 to 2 must be straight. The bulge belongs to the last vertex alone, so only the
    // closing segment, object 3, may be an arc.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(dynamic_cast<TCADArc*>(box.CADObjectList.GetCADObject(i))) << i;
    auto* arc = dynamic_cast<TCADArc*>(box.CADObjectList.GetCADObject(3));
    ASSERT_TRUE(arc);
    EXPECT_NEAR(arc->A, M_PI, 1e-12); // bulge 1: a half circle
    EXPECT_TRUE(same(arc->P1, {0, 10}));
    EXPECT_TRUE(same(arc->P2, {0, 0}));
    EXPECT_EQ(arc->PLineID, 1);
    EXPECT_EQ(arc->LayerName, "Outline");
    // Widths and vertex ids must not be reported as left out.
    EXPECT_EQ(report.Text(), QString());
}

// A vertex count beyond the vertices present (up to the largest count a file can give) ends
// with the polyline's entity: it closes there, and the entity after it is read as itself.
TEST(DXF, VertexCountBeyondTheVerticesPresent) {
    // 2147483647 is the largest signed 32-bit number, so a count plus one held in an int would
    // overflow. With 4 the count is just one too many.
    for (const char* count : {"2147483647", "4"}) {
        auto l = load(entities(dxf({{0, "LWPOLYLINE"},
                                    {90, count},
                                    {70, "1"},
                                    {10, "0"},
                                    {20, "0"},
                                    {10, "1"},
                                    {20, "0"},
                                    {10, "1"},
                                    {20, "1"},
                                    {42, "0.5"},
                                    {0, "LINE"},
                                    {10, "5"},
                                    {20, "5"},
                                    {11, "6"},
                                    {21, "6"}})));
        SCOPED_TRACE(count);
        // Two lines between the three vertices, the closing arc and the separate LINE.
        ASSERT_EQ(l->box.CADObjectList.Count(), 4);
        ASSERT_TRUE(arcAt(*l, 2)); // the closing segment, with its bulge
        EXPECT_TRUE(same(arcAt(*l, 2)->P2, {0, 0}));
        // The LINE after the polyline must not take over the polyline's number, nor be swallowed
        // as its missing vertices.
        EXPECT_EQ(lineAt(*l, 3)->PLineID, 0);
        EXPECT_TRUE(same(lineAt(*l, 3)->P1, {5, 5}));
    }
}

TEST(DXF, MalformedFileStopsWithAnErrorAndKeepsWhatWasRead) {
    struct Case {
        const char* name;
        QByteArray text;
        // Objects that must still be in the box after the import has stopped.
        int kept;
    };
    const QByteArray good = dxf({{0, "LINE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
    // Each text holds one good LINE before the damage, so one object is kept. The non-numeric code
    // "xx" comes after ENDSEC, so codes are checked there too. The last text ends after group 10
    // of its second LINE, without ENDSEC or EOF.
    std::vector<Case> cases = {
        {"bad number", entities(good + dxf({{0, "LINE"}, {10, "1,5x"}, {20, "0"}, {11, "1"}, {21, "1"}})), 1},
        {"bad code", entities(good).replace("ENDSEC", "ENDSEC\r\nxx\r\nfoo"), 1},
        {"ends inside an entity",
         dxf({{0, "SECTION"}, {2, "ENTITIES"}}) + good + dxf({{0, "LINE"}, {10, "2"}}), 1},
    };
    for (Case& c : cases) {
        auto l = load(c.text);
        EXPECT_EQ(l->box.CADObjectList.Count(), c.kept) << c.name;
        // A file that simply ends is not an error: the half-read LINE gives no object and the
        // import finishes quietly.
        if (std::string(c.name) != "ends inside an entity")
            EXPECT_FALSE(l->error.isEmpty()) << c.name;
        else
            EXPECT_TRUE(l->error.isEmpty()) << c.name;
    }
    // A file that cannot be opened is reported by the same exception type as a malformed one.
    TCADOnPaintBox box;
    EXPECT_THROW(box.LoadDXF("/nonexistent/file.dxf"), EDXFError);
}

TEST(DXF, NumbersReadWithAPeriodInAnyLocale) {
    const QLocale saved;
    // German writes the decimal sign as a comma and uses the period to group digits, so a
    // conversion that follows the default locale would not read "1.25" as 1.25.
    QLocale::setDefault(QLocale(QLocale::German));
    auto l = load(entities(dxf({{0, "LINE"}, {10, "1.25"}, {20, "0"}, {11, "2.5"}, {21, "1e1"}})));
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would then run with the German locale.
    QLocale::setDefault(saved);
    ASSERT_EQ(l->box.CADObjectList.Count(), 1);
    EXPECT_EQ(lineAt(*l, 0)->P1.X, 1.25);
    EXPECT_EQ(lineAt(*l, 0)->P2.Y, 10.0);
}

TEST(DXF, RealDrawingsFromTheLibreCADPartsLibrary) {
    const QString root = "/usr/share/librecad/library";
    // GTEST_SKIP returns from the test, so nothing below runs without the library.
    if (!QFile::exists(root))
        GTEST_SKIP() << "librecad-data is not installed";
    // Lines, arcs and circles of their ENTITIES sections; text and hatches are passed over.
    struct {
        const char* file;
        int objects;
    } known[] = {{"misc/screw.dxf", 27}, {"misc/t-part.dxf", 39}, {"misc/tux.dxf", 87}, {"misc/a3.dxf", 80}};
    for (auto k : known) {
        TCADOnPaintBox box;
        ASSERT_NO_THROW(box.LoadDXF(root + "/" + k.file)) << k.file;
        EXPECT_EQ(box.CADObjectList.Count(), k.objects) << k.file;
    }
    // The second pass walks the whole library. EXPECT_NO_THROW goes on after a failure, so one run
    // names every drawing that cannot be read.
    int files = 0, objects = 0;
    QDirIterator it(root, {"*.dxf"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        TCADOnPaintBox box;
        EXPECT_NO_THROW(box.LoadDXF(f)) << f.toStdString();
        ++files;
        objects += box.CADObjectList.Count();
    }
    // Lower bounds only, so added drawings do no harm, while a walk that finds few files or
    // imports next to nothing fails.
    EXPECT_GT(files, 1000);
    EXPECT_GT(objects, 50000);
}

TEST(DXF, TextIsDecodedByTheDeclaredCodePage) {
    // Layer names "Öl" and "Ol" differ only in one non-ASCII letter; in a code-page file that
    // letter is one byte, which read as UTF-8 became a replacement character.
    auto file = [](const QByteArray& header, const QByteArray& umlautLayer) {
        return dxf({{0, "SECTION"}, {2, "HEADER"}}) + header + dxf({{0, "ENDSEC"}}) +
               entities("  0\r\nLINE\r\n  8\r\n" + umlautLayer + "\r\n" +
                        dxf({{10, "0"},
                             {20, "0"},
                             {11, "1"},
                             {21, "0"},
                             {0, "LINE"},
                             {8, "Ol"},
                             {10, "1"},
                             {20, "0"},
                             {11, "1"},
                             {21, "1"}}));
    };
    // A header variable takes two pairs: group 9 with its name, then its value under a code that
    // depends on the variable, 1 for the version and 3 for the code page.
    auto var = [](const char* name, int code, const char* value) { return dxf({{9, name}, {code, value}}); };
    // The same letter has different bytes: "Öl" starts with D6 in ANSI_1252, 99 in dos850 and C3
    // 96 in UTF-8. In the AC1021 case the version must win over the declared code page, since C3
    // 96 read as ANSI_1252 would give two characters.
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray layer; // the bytes of the first layer's name
        QString expected;
    } cases[] = {
        {"ANSI_1252", var("$ACADVER", 1, "AC1015") + var("$DWGCODEPAGE", 3, "ANSI_1252"), "\xD6l", "Öl"},
        {"ANSI_1251", var("$DWGCODEPAGE", 3, "ANSI_1251"), "\xC6l", "Жl"},
        {"DOS850", var("$DWGCODEPAGE", 3, "dos850"), "\x99l", "Öl"},
        {"ISO8859-2", var("$DWGCODEPAGE", 3, "ISO8859-2"), "\xA3l", "Łl"},
        {"AutoCAD 2007 on is UTF-8", var("$ACADVER", 1, "AC1021") + var("$DWGCODEPAGE", 3, "ANSI_1252"),
         "\xC3\x96l", "Öl"},
        {"no code page: UTF-8", QByteArray(), "\xC3\x96l", "Öl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = load(file(c.header, c.layer));
        ASSERT_TRUE(l->error.isEmpty()) << l->error.toStdString();
        ASSERT_EQ(l->box.CADObjectList.Count(), 2);
        EXPECT_EQ(l->box.CADObjectList.GetCADObject(0)->LayerName, c.expected);
        // The plain ASCII name must come through unchanged and stay distinct from the first layer.
        EXPECT_EQ(l->box.CADObjectList.GetCADObject(1)->LayerName, "Ol");
    }
}

// Sweep is end minus start, brought into one turn, where a difference of whole turns counts as 360
// and not as 0: 10 to 370 is a full circle. For the last case, 320 - (-10) = 330.
TEST(DXF, ArcSweepsMoreThanNothingAndAtMostOneTurn) {
    // Start and end angle in degrees; the sweep and the start as the arc keeps them.
    const struct {
        const char *start, *end;
        double sweep, first;
    } cases[] = {
        {"10", "370", 360, 10},        // a whole turn written from a start that is not 0
        {"0", "360", 360, 0},          // a whole turn
        {"270", "90", 180, -90},       // through 0
        {"350", "10", 20, -10},        // a small arc through 0
        {"-370", "5000000", 330, -10}, // angles of many turns: -10 and 320 degrees
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.end);
        auto l =
            load(entities(dxf({{0, "ARC"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, c.start}, {51, c.end}})));
        ASSERT_EQ(l->box.CADObjectList.Count(), 1);
        EXPECT_NEAR(arcAt(*l, 0)->A, c.sweep * M_PI / 180, 1e-9);
        EXPECT_NEAR(arcAt(*l, 0)->A1, c.first * M_PI / 180, 1e-9);
        double width = 0;
        // GetOutLine hands over a list that the caller has to delete, so it goes straight into a
        // unique_ptr.
        std::unique_ptr<TContourList> outline(l->box.GetOutLine(width));
        ASSERT_EQ(outline->Count(), 1);
        // Two points would be a single chord; an arc of even 20 degrees has to be broken into
        // more.
        EXPECT_GT(outline->GetContour(0)->Count(), 2);
    }
}
