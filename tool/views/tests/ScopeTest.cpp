// The Scope window: project section, controls, scaling and read-outs, zoom, data files,
// printing, and acquisition against the controller simulator.
#include "sim/MovraSim.h"
#include "sim/tests/support/SimAddress.h"

#include "commlib/Movra.h"
#include "platform/testing/WaitUntil.h"
#include "tool/common/ControllerText.h"
#include "tool/views/Scope.h"
#include "tool/views/ScopeCursor.h"
#include "tool/views/ScopeScene.h"
#include "tool/views/ScopeSourceBox.h"
#include "tool/views/ScopeSpinBox.h"
#include "tool/views/ScopeThread.h"
#include "tool/views/ScopeTrace.h"
#include "tool/views/tests/support/OpenController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

using namespace scope;

namespace {

QString project(const QString& section) {
    return "{\n   MovraTools:\n   {\n   },\n\n" + section + "\n}\n";
}

const QString defaultSection = "   Scope:\n"
                               "   {\n"
                               "      Tab: \"Vertical\",\n"
                               "      Vertical:\n"
                               "      [\n"
                               "         {Derivative: false, Source: \"_RPA\", Scale: 1, Offset: 3},\n"
                               "         {Derivative: false, Source: \"\", Scale: 1, Offset: 2},\n"
                               "         {Derivative: false, Source: \"_TPA\", Scale: 1, Offset: 1},\n"
                               "         {Derivative: false, Source: \"\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"_TEA\", Scale: 1, Offset: -1},\n"
                               "         {Derivative: false, Source: \"\", Scale: 1, Offset: -2},\n"
                               "         {Derivative: false, Source: \"_TTA\", Scale: 1, Offset: -3},\n"
                               "         {Derivative: false, Source: \"\", Scale: 1, Offset: -4},\n"
                               "      ],\n"
                               "      Horizontal:\n"
                               "      [\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Derivative: false, Source: \"t\", Scale: 1, Offset: 0},\n"
                               "         {Scale: 100, Offset: 0},\n"
                               "      ],\n"
                               "      Channel: 0, Edge: \"/\", Level: 0, Mode: \"Auto\", Start: false,\n"
                               "      Autoscale: true, Cursors: false, Overlay: false, Points: false\n"
                               "   }";

constexpr int H = Scope::Horizontal, V = Scope::Vertical;

TEST(ScopeWindow, DefaultsWriteTheProjectSection) {
    Scope s(openContext(), "");
    EXPECT_EQ(s.projectSection(), defaultSection);
    EXPECT_EQ(s.count(), 3);                // controls, plot, tool bar
    EXPECT_FALSE(s.runButton->isEnabled()); // no controller
    EXPECT_EQ(s.stateLabel->text(), "<font color=red>STOP</font>");
    EXPECT_EQ(s.channelBox->itemText(0), "_RPA");
    EXPECT_EQ(s.channelBox->itemText(1), "");
    EXPECT_FALSE(s.traces[1]->isVisible());
    EXPECT_FALSE(s.traces[9]->isVisible());
    EXPECT_TRUE(s.traces[8]->isVisible());
}

TEST(ScopeWindow, ProjectSectionRoundTrips) {
    Scope a(openContext(), "");
    a.tabs->setCurrentIndex(1);
    a.derivativeBoxes[V][2]->setChecked(true);
    a.sourceBoxes[V][1]->addItem("odd\"name", "odd\"name"); // quotes cannot break the script text
    a.sourceBoxes[V][1]->setCurrentIndex(a.sourceBoxes[V][1]->count() - 1);
    a.scaleBoxes[V][3]->setValue(0.002);
    a.offsetBoxes[H][4]->setValue(-1.5);
    a.scaleBoxes[H][8]->setValue(20);
    a.offsetBoxes[H][8]->setValue(2.5);
    a.channelBox->setCurrentIndex(4);
    a.edgeBox->setCurrentIndex(1);
    a.levelBox->setValue(-12.25);
    a.modeBox->setCurrentIndex(2);
    a.cursorsAction->setChecked(true);
    a.pointsAction->setChecked(true);
    a.autoscaleAction->setChecked(false);
    const QString section = a.projectSection();
    EXPECT_TRUE(section.contains(" Edge: \"\\\\\",")) << section.toStdString();

    Scope b(openContext(), project(section));
    EXPECT_EQ(b.projectSection(), section);
    EXPECT_EQ(b.edgeBox->currentText(), "\\");
    EXPECT_EQ(b.sourceBoxes[V][1]->currentData().toString(), "odd\"name");
    EXPECT_FALSE(b.autoscaleAction->isChecked());
}

TEST(ScopeWindow, ProjectValuesOutsideTheirChoicesAreIgnored) {
    struct Case {
        const char* what;
        QString section;
        std::function<void(Scope&)> check;
    } cases[] = {
        {"channel below range", "Scope: {Channel: -1}",
         [](Scope& s) { EXPECT_EQ(s.channelBox->currentIndex(), 0); }},
        {"channel above range", "Scope: {Channel: 8}",
         [](Scope& s) { EXPECT_EQ(s.channelBox->currentIndex(), 0); }},
        {"channel in range", "Scope: {Channel: 7}",
         [](Scope& s) { EXPECT_EQ(s.channelBox->currentIndex(), 7); }},
        {"unknown edge", "Scope: {Edge: \"|\"}", [](Scope& s) { EXPECT_EQ(s.edgeBox->currentIndex(), 0); }},
        {"unknown mode", "Scope: {Mode: \"auto\"}",
         [](Scope& s) { EXPECT_EQ(s.modeBox->currentIndex(), 0); }},
        {"no autoscale key", "Scope: {}", [](Scope& s) { EXPECT_TRUE(s.autoscaleAction->isChecked()); }},
        {"autoscale false", "Scope: {Autoscale: false}",
         [](Scope& s) { EXPECT_FALSE(s.autoscaleAction->isChecked()); }},
        {"zero and text scales", "Scope: {Vertical: [{Scale: 0}, {Scale: \"x\"}, {Scale: 5}], Level: 1e13}",
         [](Scope& s) {
             EXPECT_EQ(s.scaleBoxes[V][0]->value(), 1);
             EXPECT_EQ(s.scaleBoxes[V][1]->value(), 1);
             EXPECT_EQ(s.scaleBoxes[V][2]->value(), 5);
             EXPECT_EQ(s.levelBox->value(), 0);
         }},
        {"unknown source", "Scope: {Vertical: [{Source: \"NOPE\"}]}",
         [](Scope& s) {
             EXPECT_EQ(s.sourceBoxes[V][0]->currentText(), "NOPE");
             EXPECT_EQ(s.sourceBoxes[V][0]->currentData().toString(), "NOPE");
         }},
        // the last row of a short horizontal list carries only scale and offset
        {"short horizontal list",
         "Scope: {Horizontal: [{Source: \"A\", Derivative: true, Scale: 2}, "
         "{Source: \"B\", Derivative: true, Scale: 3, Offset: 1}], Autoscale: false}",
         [](Scope& s) {
             EXPECT_EQ(s.sourceBoxes[H][0]->currentData().toString(), "A");
             EXPECT_TRUE(s.derivativeBoxes[H][0]->isChecked());
             EXPECT_EQ(s.sourceBoxes[H][1]->currentData().toString(), "t");
             EXPECT_FALSE(s.derivativeBoxes[H][1]->isChecked());
             EXPECT_EQ(s.scaleBoxes[H][1]->value(), 3);
             EXPECT_EQ(s.offsetBoxes[H][1]->value(), 1);
         }},
        {"start without a controller", "Scope: {Start: true}",
         [](Scope& s) {
             EXPECT_FALSE(s.runButton->isChecked());
             EXPECT_FALSE(s.runButton->isEnabled());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scope s(openContext(), "{" + c.section + "}");
        c.check(s);
    }
}

TEST(ScopeWindow, ErrorCodesBecomeTitles) {
    Scope s(openContext(), "");
    QSignalSpy title(&s, &Scope::windowTitleUpdate);
    s.errorSlot("1151 TIMEOUT ERROR.  Movra::record(\"DR\") took longer than 100 ms to read 226 bytes\n");
    s.errorSlot("  1150 TIMEOUT ERROR.  x\n");
    s.errorSlot("garbage");
    ASSERT_EQ(title.size(), 3);
    EXPECT_EQ(title.at(0).at(0).toString(), "Timeout Error");
    EXPECT_EQ(title.at(1).at(0).toString(), "Error 1150");
    EXPECT_EQ(title.at(2).at(0).toString(), "Error garbage");
}

// The 2 x 9 scales and offsets, for comparing whole states.
std::vector<double> boxes(Scope& s) {
    std::vector<double> v;
    for (int axis = 0; axis < 2; ++axis)
        for (int row = 0; row < 9; ++row)
            v.insert(v.end(), {s.scaleBoxes[axis][row]->value(), s.offsetBoxes[axis][row]->value()});
    return v;
}

TEST(ScopeWindow, ZoomBoxFillsTheScreenAndZoomLastRestores) {
    Scope s(openContext(), "");
    s.scaleBoxes[V][0]->setValue(4);
    s.offsetBoxes[V][0]->setValue(1);
    s.scaleBoxes[H][8]->setValue(10);
    s.offsetBoxes[H][8]->setValue(-2);
    const auto before = boxes(s);

    s.zoomLastSlot(); // empty history: nothing
    EXPECT_EQ(boxes(s), before);

    s.zoomBoxSlot(QRectF(-3, 0, 4, 2)); // x -3..1, y 0..2
    EXPECT_DOUBLE_EQ(s.scaleBoxes[V][0]->value(), 4 * 2 / 10.0);
    EXPECT_DOUBLE_EQ(s.offsetBoxes[V][0]->value(), (1 - 0) * 10 / 2.0 - 5);
    EXPECT_DOUBLE_EQ(s.scaleBoxes[H][8]->value(), 10 * 4 / 10.0);
    EXPECT_DOUBLE_EQ(s.offsetBoxes[H][8]->value(), (-2 + 3) * 10 / 4.0 - 5);
    EXPECT_FALSE(s.autoscaleAction->isChecked());
    // a value at the box's corner lands on the screen's corner
    const double value = (0 - 1) * 4.0; // y = 0 division of channel 1 before the zoom
    EXPECT_DOUBLE_EQ(value / s.scaleBoxes[V][0]->value() + s.offsetBoxes[V][0]->value(), -5);

    s.zoomBoxSlot(QRectF(-1, 1, 2, 0)); // no height: the vertical axis stays
    const double vScale = s.scaleBoxes[V][0]->value();
    s.zoomLastSlot();
    EXPECT_EQ(s.scaleBoxes[V][0]->value(), vScale);
    s.zoomLastSlot();
    EXPECT_EQ(boxes(s), before);
}

TEST(ScopeWindow, WheelKeepsThePointUnderTheMouse) {
    Scope s(openContext(), "");
    s.scaleBoxes[V][2]->setValue(10);
    s.offsetBoxes[V][2]->setValue(1);
    const double timeScale = s.scaleBoxes[H][8]->value();
    const QPointF p(2, 3);
    const double valueAtP = (p.y() - 1) * 10;

    s.traceWheelSlot(2, p, true);
    EXPECT_EQ(s.scaleBoxes[V][2]->value(), 5);
    EXPECT_DOUBLE_EQ(valueAtP / 5 + s.offsetBoxes[V][2]->value(), p.y());
    EXPECT_EQ(s.scaleBoxes[H][2]->value(), 0.5); // its own horizontal box, not the time row
    EXPECT_EQ(s.scaleBoxes[H][8]->value(), timeScale);

    s.traceWheelSlot(-1, p, false);
    EXPECT_EQ(s.scaleBoxes[V][2]->value(), 10);
    EXPECT_EQ(s.scaleBoxes[H][8]->value(), 2 * timeScale);
}

TEST(ScopeWindow, DraggingMovesOffsets) {
    Scope s(openContext(), "");
    const auto before = boxes(s);
    s.traceMoveSlot(-1, QPointF(0.5, -0.25));
    for (int i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(s.offsetBoxes[H][i]->value(), before[size_t(H * 18 + i * 2 + 1)] + 0.5);
        EXPECT_DOUBLE_EQ(s.offsetBoxes[V][i]->value(), before[size_t(V * 18 + i * 2 + 1)] - 0.25);
    }
    EXPECT_DOUBLE_EQ(s.offsetBoxes[H][8]->value(), 0.5);

    s.traceMoveSlot(3, QPointF(1, 1));
    EXPECT_DOUBLE_EQ(s.offsetBoxes[V][3]->value(), before[size_t(V * 18 + 3 * 2 + 1)] + 0.75);
    EXPECT_DOUBLE_EQ(s.offsetBoxes[H][8]->value(), 1.5);
}

TEST(ScopeWindow, ReadOutsFormatValuesAndCursorDifferences) {
    Scope s(openContext(), "");
    struct Case {
        int axis, channel;
        double scale, v;
        QString suffix, text;
    } cases[] = {
        {V, 0, 1, 12.0, " counts", "12  counts"},    // all-zero decimals dropped
        {V, 0, 1, 12.5, " counts", "12.50  counts"}, // two decimals at scale 1
        {V, 0, 0.01, 0.1234, " V", "0.1234  V"},     // four decimals at 0.01/div
        {V, 0, 1000, 1234.4, " counts", "1234  counts"},
        {V, 0, 0.01, 1, " Boolean", "1  Boolean"}, // booleans never have decimals
    };
    for (const auto& c : cases) {
        s.scaleBoxes[c.axis][c.channel]->setValue(c.scale);
        s.scaleBoxes[c.axis][c.channel]->setSuffix(c.suffix);
        EXPECT_EQ(s.valueText(c.axis, c.channel, c.v), c.text);
    }

    s.scaleBoxes[H][0]->setValue(1);
    s.scaleBoxes[H][8]->setValue(100); // the cursors 2 divisions apart: 200 ms
    EXPECT_EQ(s.cursorText(H), "<font color=#808080>dt = 200  ms, 1/dt = 5.0 Hz");
    s.scaleBoxes[V][0]->setValue(0.5);
    s.scaleBoxes[V][0]->setSuffix(" V");
    EXPECT_EQ(s.cursorText(V), "<font color=" + QColor("red").name() + ">d_RPA = 1  V");

    s.traceHoverSlot(0, QPointF(10, 1.25));
    EXPECT_EQ(s.readoutLabel->text(),
              "<font color=#ff0000>_RPA = 1.25  V</font><font color=#808080>, t = 10  ms</font>");

    s.cursorsSlot(true);
    s.cursors[V][0]->setPos(0, 2.5);
    s.cursorMoveSlot(Scope::Vertical, 2.5);
    EXPECT_EQ(s.readoutLabel->text(),
              "<font color=" + QColor("red").name() + ">d_RPA = 0.75  V, _RPA = -0.25  V</font>"); // offset 3
    EXPECT_EQ(s.toolTip(), s.readoutLabel->text());
    s.hoverLeaveSlot();
    EXPECT_TRUE(s.toolTip().isEmpty());
    EXPECT_TRUE(s.readoutLabel->text().contains("_TPA</font> ")) << s.readoutLabel->text().toStdString();
    EXPECT_TRUE(s.readoutLabel->text().endsWith("1/dt = 5.0 Hz"));
}

QString writeText(const QString& path, const QString& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Text);
    f.write(text.toUtf8());
    return path;
}

TEST(ScopeWindow, OfflineFileBecomesTheOverlayTraces) {
    QTemporaryDir dir;
    const QString path = writeText(dir.filePath("a.Scope.csv"), "t (ms),A first axis (counts),B flat\n"
                                                                "-10,0,0\n"
                                                                "\n"
                                                                "0,40,0\n"
                                                                "10,-80\n"
                                                                "30,20,0\n");
    Scope s(openContext(), "{Scope: {Vertical: [{Source: \"A\"}, {Source: \"B\"}]}}");
    s.scaleBoxes[V][1]->setValue(7);
    s.autoscaleAction->setChecked(true);
    s.readFile(path);

    EXPECT_EQ(s.fileColumns.value("t"), QList<double>({-10, 0, 10, 30}));
    EXPECT_EQ(s.fileColumns.value("A"), QList<double>({0, 40, -80, 20}));
    EXPECT_EQ(s.fileColumns.value("B"), QList<double>({0, 0, 0, 0})); // a missing field reads 0
    EXPECT_EQ(s.fileUnits.value("A"), "counts");
    EXPECT_FALSE(s.fileUnits.contains("B"));
    QComboBox* box = s.sourceBoxes[V][0];
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "");
    EXPECT_EQ(box->itemText(1), "A first axis");
    EXPECT_EQ(box->itemData(2).toString(), "B");
    EXPECT_EQ(s.sourceBoxes[H][5]->itemText(0), "t");
    EXPECT_TRUE(s.overlayAction->isChecked());
    // the channels the project chose are the file's columns: still chosen, drawn at once
    EXPECT_EQ(box->currentData().toString(), "A");
    EXPECT_EQ(s.sourceBoxes[V][1]->currentData().toString(), "B");
    EXPECT_EQ(s.traces[8]->path().elementCount(), 4);

    // choose the file's columns and let autoscale fit them
    box->setCurrentIndex(1);
    s.sourceBoxes[V][1]->setCurrentIndex(2);
    s.autoscaleSlot(true);
    EXPECT_EQ(s.scaleBoxes[V][0]->suffix(), " counts");
    EXPECT_EQ(s.traces[0]->path().elementCount(), 0); // live traces stay empty offline
    ASSERT_EQ(s.traces[8]->path().elementCount(), 4);
    EXPECT_EQ(s.traces[8]->path().elementAt(2).y, -80);
    EXPECT_EQ(s.scaleBoxes[V][0]->value(), 80);
    EXPECT_EQ(s.scaleBoxes[V][1]->value(), 7);     // flat channel: scale unchanged
    EXPECT_EQ(s.scaleBoxes[H][8]->value(), 4);     // 40 ms over 10 divisions
    EXPECT_EQ(s.offsetBoxes[H][8]->value(), -2.5); // centred: -0.5 * (30 - 10) / 4
}

TEST(ScopeWindow, DerivativeSkipsTheFirstPoint) {
    QTemporaryDir dir;
    const QString path = writeText(dir.filePath("d.Scope.csv"), "t (ms),A\n0,100\n1,101\n2,103\n");
    Scope s(openContext(), "{Scope: {Vertical: [{Source: \"A\", Derivative: true}]}}");
    s.readFile(path);
    s.sourceBoxes[V][0]->setCurrentIndex(1);
    s.derivativeBoxes[V][0]->setChecked(true);
    s.autoscaleAction->setChecked(true);
    const QPainterPath& p = s.traces[8]->path();
    ASSERT_EQ(p.elementCount(), 2);
    EXPECT_EQ(p.elementAt(0).y, 1000); // units per second
    EXPECT_EQ(p.elementAt(1).y, 2000);
    EXPECT_EQ(s.scaleBoxes[V][0]->value(), 2000);
    EXPECT_EQ(s.scaleBoxes[V][0]->suffix(), " /s");

    const QString one = writeText(dir.filePath("one.Scope.csv"), "t (ms),A\n0,100\n");
    s.readFile(one);
    s.sourceBoxes[V][0]->setCurrentIndex(1);
    EXPECT_TRUE(s.traces[8]->path().isEmpty() || s.traces[8]->path().elementCount() == 1);
}

// However narrow the panel, a source's name shows whole and its description is cut between words.
TEST(ScopeWindow, SourceBoxesKeepNamesWholeAndCutDescriptionsBetweenWords) {
    const QFontMetrics fm(QApplication::font());
    const QString text = "_RPA Axis A reference position";
    const struct {
        const char* room;
        const char* shown;
    } cases[] = {{"_RPA Axis A reference position", "_RPA Axis A reference position"},
                 {"_RPA Axis A ...", "_RPA Axis A ..."},
                 {"_RPA Axis A ..", "_RPA Axis ..."},
                 {"_R", "_RPA ..."}};
    for (const auto& c : cases)
        EXPECT_EQ(ScopeSourceBox::fitted(text, fm, fm.horizontalAdvance(c.room)), c.shown) << c.room;

    Scope s(openContext(), "");
    QComboBox* box = s.sourceBoxes[V][0];
    EXPECT_GT(box->minimumSizeHint().width(), box->fontMetrics().horizontalAdvance("_RPA ..."));
    // the trigger channel box shows the channels' names
    EXPECT_GT(s.channelBox->minimumSizeHint().width(), 16 + box->fontMetrics().horizontalAdvance("@AN[8]"));
}

// A file that cannot be read is named in the title until a file is read: the title shows what holds now.
TEST(ScopeWindow, MissingFileIsReportedInTheTitleUntilAFileOpens) {
    Scope s(openContext(), "");
    QSignalSpy title(&s, &Scope::windowTitleUpdate);
    s.readFile("/nonexistent/x.Scope.csv");
    ASSERT_EQ(title.size(), 1);
    EXPECT_TRUE(
        title.first().at(0).toString().endsWith("No such file or directory: /nonexistent/x.Scope.csv"));
    QTemporaryDir dir;
    s.readFile(writeText(dir.filePath("a.Scope.csv"), "t (ms),A\n0,1\n1,2\n"));
    ASSERT_EQ(title.size(), 2);
    EXPECT_EQ(title.last().at(0).toString(), ""); // offline, never started: the plain dock title
}

// Markers are the small triangles they are drawn as, whatever the channel colour becomes: a pen in
// scene units would make each a blob a division wide over the traces.
TEST(ScopeWindow, MarkersAreSmallTrianglesWithAHairlinePen) {
    Scope s(openContext(), "");
    s.channelBox->setCurrentIndex(2); // the level and time markers take the trigger channel's colour
    int markers = 0;
    for (QGraphicsItem* item : s.traces[0]->scene()->items())
        if (auto* m = qgraphicsitem_cast<QGraphicsPolygonItem*>(item)) {
            ++markers;
            EXPECT_TRUE(m->pen().isCosmetic());
            EXPECT_EQ(m->pen().color(), m->brush().color());
            EXPECT_LT(m->boundingRect().width(), 0.2) << m->toolTip().toStdString();
            EXPECT_LT(m->boundingRect().height(), 0.2) << m->toolTip().toStdString();
        }
    EXPECT_EQ(markers, 18);
    EXPECT_EQ(s.levelMarker->pen().color(), traceColor(2));
}

// At fine time scales differences keep the digits the time row's scale calls for, and cursors on
// one spot give no rate.
TEST(ScopeWindow, TimeReadOutsUseTheTimeRow) {
    Scope s(openContext(), "");
    s.scaleBoxes[H][0]->setValue(1);
    s.scaleBoxes[H][8]->setValue(0.001); // the cursors 2 divisions apart: 2 microseconds
    EXPECT_EQ(s.cursorText(H), "<font color=#808080>dt = 0.00200  ms, 1/dt = 500000.0 Hz");
    s.traceHoverSlot(0, QPointF(0.0123, 1));
    EXPECT_TRUE(s.readoutLabel->text().endsWith(", t = 0.01230  ms</font>"))
        << s.readoutLabel->text().toStdString();
    s.cursorsSlot(true);
    s.cursors[H][1]->setPos(-1, 0);
    s.cursorMoveSlot(Scope::Horizontal, -1);
    EXPECT_EQ(s.readoutLabel->text(), "<font color=#808080>dt = 0  ms, t = -0.00100  ms</font>");
    EXPECT_FALSE(s.readoutLabel->text().contains("inf"));
}

TEST(ScopeWindow, ProjectRowWithoutSourceKeepsTheChannelsSource) {
    Scope s(openContext(), project("   Scope: { Vertical: [{Scale: 2}, {Source: 7}, {Source: \"_TPA\"}],"
                                   " Horizontal: [{Offset: 1}, {Scale: 5}] }"));
    EXPECT_EQ(s.sourceBoxes[V][0]->currentData().toString(), "_RPA");
    EXPECT_EQ(s.scaleBoxes[V][0]->value(), 2);
    EXPECT_EQ(s.sourceBoxes[V][1]->currentData().toString(), "");
    EXPECT_EQ(s.sourceBoxes[V][2]->currentData().toString(), "_TPA");
    EXPECT_EQ(s.sourceBoxes[H][0]->currentData().toString(), "t");
    for (int axis : {H, V})
        for (QComboBox* box : s.sourceBoxes[axis])
            for (const char* made : {"undefined", "7"})
                EXPECT_LT(box->findData(made), 0) << made;
}

// Numbers that cannot be drawn are refused with the file's name; columns of one name stay apart.
TEST(ScopeWindow, FileValuesMustBeFiniteAndColumnsKeepApart) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        const char* text;
        const char* error;
    } refused[] = {
        {"nan time", "t (ms),A\n0,1\nnan,2\n", "Line 3: \"nan\" is not a finite number"},
        {"infinite value", "t (ms),A\n0,inf\n", "Line 2: \"inf\" is not a finite number"},
        {"negative infinity", "t (ms),A\n0,1\n1,-inf\n", "Line 3: \"-inf\" is not a finite number"},
    };
    for (const auto& c : refused) {
        Scope s(openContext(), "");
        QSignalSpy title(&s, &Scope::windowTitleUpdate);
        const QString path = writeText(dir.filePath("bad.Scope.csv"), c.text);
        s.readFile(path);
        ASSERT_EQ(title.size(), 1) << c.name;
        EXPECT_EQ(title.at(0).at(0).toString(), QString(c.error) + ": " + QDir::toNativeSeparators(path))
            << c.name;
    }

    Scope s(openContext(), "");
    s.readFile(
        writeText(dir.filePath("twice.Scope.csv"), "t (ms),A x,A y,t,,A\n0,1,2,3,4,5\n1e308,6,7,8,9,10\n"));
    EXPECT_EQ(s.fileColumns.value("t"), QList<double>({0, 1e308}));
    EXPECT_EQ(s.fileColumns.value("A"), QList<double>({1, 6}));
    EXPECT_EQ(s.fileColumns.value("A#3"), QList<double>({2, 7}));
    EXPECT_EQ(s.fileColumns.value("t#4"), QList<double>({3, 8}));
    EXPECT_EQ(s.fileColumns.value("#5"), QList<double>({4, 9}));
    EXPECT_EQ(s.fileColumns.value("A#6"), QList<double>({5, 10}));
    EXPECT_EQ(s.sourceBoxes[V][0]->count(), 6); // the empty item and five columns
}

// Every line is read within its bound: an over-long line (a file without line ends, a header
// run on) or a header of too many columns is refused by its number at once, without reading the
// rest of the file into memory.
TEST(ScopeWindow, OverLongLinesAreRefusedByNumber) {
    QTemporaryDir dir;
    const QString bound = QString::number(Scope::maxLineLength);
    const QByteArray longLine(Scope::maxLineLength + 1, '1');
    const struct {
        const char* name;
        QByteArray text;
        qint64 zeros; // zero bytes added at the end (a sparse file)
        QString error;
    } cases[] = {
        {"zero bytes without line ends", QByteArray(), 256 << 20,
         "Line 1: longer than " + bound + " characters"},
        {"long header", "t (ms)," + longLine + "\n0,1\n", 0, "Line 1: longer than " + bound + " characters"},
        {"long data line", "t (ms),A\n0,1\n1," + longLine + "\n", 0,
         "Line 3: longer than " + bound + " characters"},
        {"a line at the bound", "t (ms),A\n0," + QByteArray(Scope::maxLineLength - 3, ' ') + "1\n", 0, ""},
        // Every column becomes an entry of each source box: a header of commas is no header.
        {"a header of many columns", "t (ms)" + QByteArray(Scope::maxColumns, ',') + "\n0,1\n", 0,
         "Line 1: more than " + QString::number(Scope::maxColumns) + " columns"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath("long.Scope.csv");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        if (c.zeros) {
            ASSERT_TRUE(f.resize(c.text.size() + c.zeros));
        }
        f.close();
        Scope s(openContext(), "");
        QSignalSpy title(&s, &Scope::windowTitleUpdate);
        s.readFile(path);
        if (c.error.isEmpty()) {
            // A good file shows the plain dock title (never started here), no error.
            EXPECT_TRUE(title.isEmpty() || title.last().at(0).toString().isEmpty()) << c.name;
            EXPECT_EQ(s.fileColumns.value("A").size(), 1) << c.name;
            continue;
        }
        ASSERT_EQ(title.size(), 1) << c.name;
        EXPECT_EQ(title.at(0).at(0).toString(), c.error + ": " + QDir::toNativeSeparators(path)) << c.name;
    }
}

// A wide header over short lines would keep a number for every column of every line: the file
// is refused with words once its lines would keep more than their bound, not read until memory
// runs out.
TEST(ScopeWindow, WideHeaderOverShortLinesIsRefused) {
    QTemporaryDir dir;
    QByteArray text = "t (ms)";
    for (int j = 1; j < Scope::maxColumns; ++j)
        text += ",S" + QByteArray::number(j);
    text += "\n";
    for (int i = 0; i < 200000; ++i)
        text += "0\n";
    const QString path = writeText(dir.filePath("wide.Scope.csv"), QString::fromLatin1(text));
    Scope s(openContext(), "");
    QSignalSpy title(&s, &Scope::windowTitleUpdate);
    s.readFile(path);
    ASSERT_EQ(title.size(), 1);
    const QString said = title.at(0).at(0).toString();
    EXPECT_TRUE(said.startsWith("Line ")) << said.toStdString();
    EXPECT_TRUE(said.contains("its 4096 columns over lines this short would take more than"))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QDir::toNativeSeparators(path))) << said.toStdString();
    // What was kept stays within its bound.
    const qint64 bound = Scope::keptPerByte * QFileInfo(path).size() + Scope::keptFixed;
    EXPECT_LE(qint64(s.fileColumns.value("S1").size()) * 8 * Scope::maxColumns, bound);
}

// Numbers in the usual form are read on a fast path; every text must read as QString reads it.
TEST(ScopeWindow, FileNumbersReadAsQStringReadsThem) {
    const QStringList texts = {"1",
                               "-2.5",
                               "1e3",
                               "1E-3",
                               ".5",
                               "5.",
                               "-0",
                               "007",
                               "1e",
                               "abc",
                               "+4",
                               "1.2.3",
                               " 3 ",
                               "--1",
                               "1e-400",
                               "-",
                               "e5",
                               "0.1",
                               "123456789012345678901234567890",
                               "2.2250738585072014e-308"};
    QString text = "t (ms),A\n";
    for (qsizetype i = 0; i < texts.size(); ++i)
        text += QString::number(i) + "," + texts[i] + "\n";
    QTemporaryDir dir;
    Scope s(openContext(), "");
    s.readFile(writeText(dir.filePath("n.Scope.csv"), text));
    const QList<double> a = s.fileColumns.value("A");
    ASSERT_EQ(a.size(), texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(a[i], QStringView(texts[i]).trimmed().toDouble()) << texts[i].toStdString();
}

TEST(ScopeWindow, DeviceIsNoDataFile) {
    Scope s(openContext(), "");
    QSignalSpy title(&s, &Scope::windowTitleUpdate);
    s.readFile("/dev/zero");
    ASSERT_EQ(title.size(), 1);
    EXPECT_EQ(title.at(0).at(0).toString(), "Not a regular file: /dev/zero");
}

TEST(ScopeWindow, PrintsToAPdfAndRestoresTheWindow) {
    QTemporaryDir dir;
    Scope s(openContext(), "");
    s.resize(700, 400);
    s.show();
    QApplication::processEvents();
    const QRect before = s.geometry();
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("scope.pdf"));
    printer.setPageOrientation(QPageLayout::Landscape);
    s.printTo(&printer);
    EXPECT_EQ(s.geometry(), before);
    for (QGraphicsItem* item : s.traces[0]->scene()->items())
        if (auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item)) {
            EXPECT_EQ(line->pen().style(), Qt::DotLine);
        }
    QFile pdf(dir.filePath("scope.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(4) == "%PDF");
    EXPECT_GT(pdf.size(), 1000);
}

// ---- against the simulator ----------------------------------------------------------------------

class ScopeSim : public testing::Test {
protected:
    movrasim::MovraSim sim;
    std::unique_ptr<Movra> controller;

    void open(const std::string& options = "") {
        const auto ports = sim.start("full36");
        controller = std::make_unique<Movra>(simtest::simAddress(ports, options));
        openController = controller.get();
    }
    void TearDown() override { openController = nullptr; }
};

TEST_F(ScopeSim, ListsSourcesAndStartsFromTheProject) {
    open();
    Scope s(openContext(), project("   Scope:\n   {\n      Start: true\n   }"));
    QComboBox* box = s.sourceBoxes[V][0];
    EXPECT_EQ(box->currentData().toString(), "_RPA");
    EXPECT_EQ(box->itemText(box->findData("@AN[1]")), "@AN[1] Analog input 1");
    EXPECT_TRUE(s.runButton->isEnabled());
    EXPECT_TRUE(s.isRunning());
    EXPECT_EQ(s.runButton->text(), "Stop");
    EXPECT_TRUE(s.projectSection().contains("Start: true,"));
    // not yet shown: nothing acquires, so hiding a hidden dock can never miss a running thread
    EXPECT_FALSE(s.thread->isRunning());
    s.show();
    EXPECT_TRUE(s.thread->isRunning());

    // hiding stops the thread, showing starts it again; the run button stays as it was
    s.hide();
    EXPECT_FALSE(s.thread->isRunning());
    EXPECT_TRUE(s.runButton->isChecked());
    QSignalSpy title(&s, &Scope::windowTitleUpdate);
    s.show();
    EXPECT_TRUE(s.thread->isRunning());
    ASSERT_FALSE(title.isEmpty());
    EXPECT_EQ(title.last().at(0).toString(), "DR Mode");

    s.runButton->setChecked(false);
    EXPECT_FALSE(s.thread->isRunning());
    EXPECT_EQ(s.stateLabel->text(), "<font color=red>STOP</font>");
    EXPECT_EQ(s.runButton->text(), "Start");
    s.start();
    EXPECT_TRUE(s.isRunning());
    EXPECT_TRUE(waitUntil([&] { return s.traces[0]->path().elementCount() > 1; }));
}

// The wheel over the controls scrolls them: a control that was not clicked first stays as it was,
// the one that has the focus steps as its tool tip says.
TEST_F(ScopeSim, WheelChangesOnlyTheControlClickedFirst) {
    open();
    Scope s(openContext(), "");
    s.show();
    s.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return s.isActiveWindow(); }));
    auto turn = [](QWidget* w, int delta) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };
    std::vector<QComboBox*> boxes{s.channelBox, s.edgeBox, s.modeBox};
    std::vector<SpinBox*> spins{s.levelBox};
    for (int axis : {H, V})
        for (int i = 0; i < 9; ++i) {
            if (i < 8)
                boxes.push_back(s.sourceBoxes[axis][i]);
            if (s.scaleBoxes[axis][i]->isVisibleTo(&s))
                spins.insert(spins.end(), {s.scaleBoxes[axis][i], s.offsetBoxes[axis][i]});
        }
    auto state = [&] {
        QStringList st;
        for (QComboBox* b : boxes)
            st << b->currentText();
        for (SpinBox* b : spins)
            st << QString::number(b->value());
        return st;
    };
    const QStringList before = state();
    for (int delta : {-120, 120}) {
        for (QComboBox* b : boxes)
            turn(b, delta);
        for (SpinBox* b : spins)
            turn(b, delta);
    }
    EXPECT_EQ(state(), before);

    QComboBox* clicked = s.sourceBoxes[V][1]; // the empty source: the next item is a source
    clicked->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(clicked->hasFocus());
    turn(clicked, -120);
    EXPECT_EQ(clicked->currentIndex(), 1);
}

TEST_F(ScopeSim, RecordTimeoutStopsWithATitle) {
    sim.script("DR*", movrasim::SimBehaviour::fixedReply("")); // accepted, but no records come
    open();
    controller->timeout_ms = 100;
    Scope s(openContext(), "");
    s.show();
    QSignalSpy title(&s, &Scope::windowTitleUpdate);
    s.start();
    ASSERT_TRUE(waitUntil([&] { return !s.runButton->isChecked(); }));
    EXPECT_EQ(title.last().at(0).toString(), "Timeout Error");
    EXPECT_EQ(s.stateLabel->text(), "<font color=red>STOP</font>");
}

TEST_F(ScopeSim, SavedCaptureOpensAgainAtItsByteOffsets) {
    open();
    controller->setSource("Offset", "@AN[2]", "1.5");
    controller->setSource("Scale", "@IN[02]", "-1");
    sim.setAnalogInput(0, 16384);
    sim.setAnalogInput(1, 1000);
    sim.setInputs(0x1);
    Scope s(openContext(), "");

    // a capture whose sample counter wraps
    std::vector<DataRecord> capture;
    for (int time : {65530, 65534, 2, 6}) {
        DataRecord r = controller->record("QR");
        r[0] = uint8_t(time);
        r[1] = uint8_t(time >> 8);
        capture.push_back(r);
    }
    {
        QMutexLocker lock(&s.thread->mutex);
        s.thread->publishedRecords = capture;
        s.thread->publishedPeriod = 0.5;
        s.thread->publishedTrigger = 3;
    }
    QTemporaryDir dir;
    EXPECT_TRUE(s.writeFile(dir.filePath("cap.SCOPE.CSV")).isEmpty());
    EXPECT_TRUE(s.writeFile(dir.filePath("cap")).isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath("cap.SCOPE.CSV")));
    const QString path = dir.filePath("cap.Scope.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&f);
    const QStringList header = in.readLine().split(',');
    EXPECT_EQ(header.value(0), "t (ms)");
    EXPECT_TRUE(header.contains("@AN[1] Analog input 1 (V)"));
    EXPECT_EQ(header.size(), int(controller->sources().size()) + 1);
    QList<double> times;
    while (!in.atEnd())
        times << in.readLine().section(',', 0, 0).toDouble();
    EXPECT_EQ(times, QList<double>({-3, -1, 1, 3})); // (TIME + wraps - 65530) * 0.5 - 3
    f.close();

    s.readFile(path);
    ASSERT_EQ(s.overlayRecords.size(), capture.size());
    EXPECT_EQ(s.overlayTrigger, 3);
    EXPECT_EQ(s.overlayPeriod, 0.5);
    for (size_t i = 0; i < capture.size(); ++i)
        for (const std::string& name : controller->sources())
            EXPECT_NEAR(controller->sourceValue(s.overlayRecords[i], name),
                        controller->sourceValue(capture[i], name), 1e-6)
                << name << " in record " << i;
    EXPECT_DOUBLE_EQ(controller->sourceValue(s.overlayRecords[0], "@AN[2]"), 1000 / 3276.8 + 1.5);
    EXPECT_EQ(controller->sourceValue(s.overlayRecords[0], "@IN[02]"), 1); // inverted bit, clear
    EXPECT_TRUE(s.overlayAction->isChecked());
    EXPECT_EQ(s.traces[8]->path().elementCount(), 4);
}

TEST_F(ScopeSim, OverlayFreezesTheLiveCapture) {
    open();
    Scope s(openContext(), "");
    std::vector<DataRecord> capture = {controller->record("QR"), controller->record("QR")};
    {
        QMutexLocker lock(&s.thread->mutex);
        s.thread->publishedRecords = capture;
    }
    s.overlayAction->setChecked(true);
    EXPECT_EQ(s.overlayRecords, capture);
    EXPECT_TRUE(s.thread->publishedRecords.empty());
    s.overlayAction->setChecked(false);
    EXPECT_TRUE(s.overlayRecords.empty());
}

TEST_F(ScopeSim, SingleCaptureReleasesTheRunButton) {
    open();
    sim.setAnalogInput(0, 0);
    Scope s(openContext(), project("   Scope:\n   {\n      Vertical: [{Source: \"@AN[1]\"}],\n"
                                   "      Level: 1, Mode: \"Single\", Start: true\n   }"));
    s.show();
    ASSERT_TRUE(s.isRunning());
    ASSERT_TRUE(waitUntil([&] { return s.stateLabel->text() == Thread::readyText(); }));
    EXPECT_EQ(s.traces[0]->path().elementCount(), 0);
    sim.setAnalogInput(0, 16384);
    ASSERT_TRUE(waitUntil([&] { return !s.runButton->isChecked(); }));
    EXPECT_EQ(s.stateLabel->text(), "<font color=red>STOP</font>");
    const QPainterPath& p = s.traces[0]->path();
    ASSERT_GT(p.elementCount(), 2);
    EXPECT_LT(p.elementAt(0).x, 0); // times since the trigger
    EXPECT_GT(p.elementAt(p.elementCount() - 1).x, 0);
    EXPECT_EQ(p.elementAt(p.elementCount() - 1).y, 5);
    EXPECT_EQ(s.scaleBoxes[V][0]->value(), 5); // autoscale
    EXPECT_EQ(s.scaleBoxes[V][0]->suffix(), " V");
}

// The traces reuse the room of the paths they showed before: each build must still show its own
// capture, also when it equals the one shown (the trace then keeps no stale, shared copy).
TEST_F(ScopeSim, EachCaptureShowsItsOwnPointsWhenBuiltAgain) {
    open();
    Scope s(openContext(), project("   Scope:\n   {\n      Vertical: [{Source: \"@AN[1]\"}]\n   }"));
    auto captureAt = [&](int level) {
        sim.setAnalogInput(0, level);
        std::vector<DataRecord> capture(3, controller->record("QR"));
        for (size_t i = 0; i < capture.size(); ++i)
            capture[i][0] = uint8_t(i); // the sample counter: one point per record
        return capture;
    };
    const std::vector<DataRecord> low = captureAt(0), high = captureAt(16384);
    const struct {
        const std::vector<DataRecord>* capture;
        double volts;
    } builds[] = {{&low, 0}, {&low, 0}, {&high, 5}, {&high, 5}, {&low, 0}, {&high, 5}};
    QPainterPath first;
    for (const auto& b : builds) {
        {
            QMutexLocker lock(&s.thread->mutex);
            s.thread->publishedRecords = *b.capture;
        }
        s.newDataSlot();
        const QPainterPath p = s.traces[0]->path();
        ASSERT_EQ(p.elementCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p.elementAt(i).y, b.volts);
        if (first.isEmpty())
            first = p;
    }
    EXPECT_EQ(first.elementAt(2).y, 0); // what a trace showed is never written over
}

// Records of the stream that never reached the Scope: each record is drawn at its own sample time,
// no line joins the records on either side of a gap (a derivative starts afresh after it), a band
// covers each gap and the count of lost records shows under the plot. Over seeded captures with
// gaps of any size anywhere (at either end, back to back, across the counter's wrap).
TEST_F(ScopeSim, LostRecordsBreakTheTracesAndAreCounted) {
    open();
    Scope s(openContext(),
            project("   Scope:\n   {\n      Vertical: [{Source: \"@AN[1]\", Offset: 0}, {Source: \"@AN[1]\", "
                    "Derivative: true}],\n      Autoscale: false\n   }"));
    const DataRecord base = controller->record("QR");
    const double period = 0.9765625, step = 2; // records every second sample
    std::mt19937 random(80);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<DataRecord> records;
        std::vector<double> samples; // unwrapped sample of each record
        int lost = 0, gaps = 0;
        double sample = double(random() % 65536);
        // a record of the current sample, its counter wrapped to 16 bits
        const auto addRecord = [&] {
            DataRecord r = base;
            const auto counter = uint16_t(int64_t(sample) % 65536);
            r[0] = uint8_t(counter & 0xFF);
            r[1] = uint8_t(counter >> 8);
            records.push_back(r);
            samples.push_back(sample);
        };
        const int n = 1 + int(random() % 40);
        for (int i = 0; i < n; ++i) {
            if (i > 0 && random() % 4 == 0) {
                const int missing = 1 + int(random() % 30);
                sample += step * missing;
                lost += missing;
                ++gaps;
            }
            addRecord();
            sample += step;
        }
        // the stream's step shows at least once where there is more than one record
        if (n >= 2 && gaps == n - 1)
            addRecord();
        {
            QMutexLocker lock(&s.thread->mutex);
            s.thread->publishedRecords = records;
            s.thread->publishedPeriod = period;
            s.thread->publishedTrigger = 0;
            s.thread->publishedStreamed = true;
        }
        s.newDataSlot();
        // every record at its own time, a derivative's at every record that follows another of
        // the stream; a line only from one record to the next of the stream
        std::set<double> atRecords, atDerivatives;
        for (size_t i = 0; i < samples.size(); ++i) {
            const double t = std::round((samples[i] - samples[0]) * period * 1000) / 1000;
            atRecords.insert(t);
            if (i > 0 && samples[i] - samples[i - 1] == step)
                atDerivatives.insert(t);
        }
        for (const auto& [trace, expected] :
             {std::pair{s.traces[0], atRecords}, {s.traces[1], atDerivatives}}) {
            const QPainterPath& p = trace->path();
            std::set<double> drawn; // to a micro-second: a point alone is a line a hair long
            for (int e = 0; e < p.elementCount(); ++e) {
                drawn.insert(std::round(p.elementAt(e).x * 1000) / 1000);
                const double dx = e > 0 ? p.elementAt(e).x - p.elementAt(e - 1).x : 0;
                if (p.elementAt(e).isLineTo() && std::fabs(dx) > 1e-6) {
                    ASSERT_EQ(dx, step * period) << "a line across a gap";
                }
            }
            // (a single point at the origin is a path Qt takes for the empty one)
            if (samples.size() > 1 && !expected.empty()) {
                EXPECT_EQ(drawn, expected);
            }
        }
        EXPECT_EQ(s.gapBand->path().elementCount(), 5 * gaps); // one closed rectangle each
        EXPECT_EQ(s.lostLabel->isVisibleTo(&s), lost > 0);
        if (lost > 0) {
            EXPECT_EQ(s.lostLabel->text(), "<font color=red>" + QString::number(lost) +
                                               (lost == 1 ? " record lost" : " records lost") + "</font>");
        }
    }

    // A polled capture loses nothing: its records are joined however far apart they are.
    {
        QMutexLocker lock(&s.thread->mutex);
        s.thread->publishedStreamed = false;
    }
    s.newDataSlot();
    for (int e = 1; e < s.traces[0]->path().elementCount(); ++e) {
        EXPECT_TRUE(s.traces[0]->path().elementAt(e).isLineTo());
    }
    EXPECT_FALSE(s.lostLabel->isVisibleTo(&s));
}

// As drawn: nothing of a trace lies inside a gap, its band does, and the records either side do.
TEST_F(ScopeSim, CaptureWithLostRecordsIsDrawnWithItsGap) {
    open();
    Scope s(openContext(), project("   Scope:\n   {\n      Vertical: [{Source: \"@AN[1]\", Offset: 0}],\n"
                                   "      Autoscale: false\n   }"));
    const DataRecord base = controller->record("QR");
    std::vector<DataRecord> records;
    // samples 0 to 400 and 600 to 1000, every second one: 99 records lost in between
    for (int sample = 0; sample <= 1000; sample += 2) {
        if (sample > 400 && sample < 600)
            continue;
        DataRecord r = base;
        r[0] = uint8_t(sample & 0xFF);
        r[1] = uint8_t(sample >> 8);
        records.push_back(r);
    }
    {
        QMutexLocker lock(&s.thread->mutex);
        s.thread->publishedRecords = records;
        s.thread->publishedPeriod = 0.9765625;
        s.thread->publishedTrigger = 500 * 0.9765625; // the gap in the middle of the screen
        s.thread->publishedStreamed = true;
    }
    s.newDataSlot();
    EXPECT_EQ(s.lostLabel->text(), "<font color=red>99 records lost</font>");
    // 100 ms/div: the gap from -97.7 ms to 97.7 ms is the middle two divisions, less a little
    QImage image(1000, 1000, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        s.scene->render(&painter, QRectF(0, 0, 1000, 1000), QRectF(-5, -5, 10, 10));
    }
    const QRgb trace = traceColor(0).rgb();
    auto traceIn = [&](int fromX, int toX) {
        for (int x = fromX; x <= toX; ++x)
            for (int y = 490; y <= 510; ++y)
                if (image.pixel(x, y) == trace)
                    return true;
        return false;
    };
    EXPECT_TRUE(traceIn(100, 390));
    EXPECT_TRUE(traceIn(610, 900));
    EXPECT_FALSE(traceIn(410, 590)) << "a line across the gap";
    // (away from the dotted grid, whose lines fall on whole hundreds)
    EXPECT_NE(image.pixel(450, 250), qRgb(255, 255, 255)) << "no band over the gap";
    EXPECT_EQ(image.pixel(250, 250), qRgb(255, 255, 255));
}

TEST_F(ScopeSim, RenamedSourceAndShortFileLines) {
    open();
    Scope s(openContext(), "");
    controller->setSource("Description", "@AN[2]", "Probe");
    s.sourceChangedSlot("@AN[2]");
    for (int axis : {H, V}) {
        QComboBox* box = s.sourceBoxes[axis][6];
        EXPECT_EQ(box->itemText(box->findData("@AN[2]")), "@AN[2] Probe");
    }

    // unknown columns are skipped, missing fields keep zero bytes
    QTemporaryDir dir;
    const QString path = writeText(dir.filePath("s.Scope.csv"), "t (ms),@AN[1] a (V),NOPE x,@AN[2] b (V)\n"
                                                                "0,2,7,3\n"
                                                                "1,4\n");
    s.readFile(path);
    ASSERT_EQ(s.overlayRecords.size(), 2u);
    EXPECT_NEAR(controller->sourceValue(s.overlayRecords[0], "@AN[1]"), 2, 1e-3);
    EXPECT_NEAR(controller->sourceValue(s.overlayRecords[0], "@AN[2]"), 3, 1e-3);
    EXPECT_NEAR(controller->sourceValue(s.overlayRecords[1], "@AN[1]"), 4, 1e-3);
    EXPECT_EQ(controller->sourceValue(s.overlayRecords[1], "@AN[2]"), 0);
    EXPECT_TRUE(s.fileColumns.isEmpty());
}

// Online the values go into records: a time or value the record cannot hold is refused, with
// the file named, before it reaches the integer conversion.
TEST_F(ScopeSim, FileValuesBeyondTheRecordAreRefused) {
    open();
    QTemporaryDir dir;
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"t (ms),_TPA a\n0,1\n1,1e308\n", "Line 3: \"1e308\" is out of range for _TPA"},
        {"t (ms),_TPA a\nnan,1\n", "Line 2: \"nan\" is not a finite number"},
        {"t (ms),_TPA a\n-1e308,1\n1e308,2\n", "Line 3: the time gives no sample period"},
    };
    for (const auto& c : refused) {
        Scope s(openContext(), "");
        QSignalSpy title(&s, &Scope::windowTitleUpdate);
        const QString path = writeText(dir.filePath("big.Scope.csv"), c.text);
        s.readFile(path);
        ASSERT_FALSE(title.isEmpty()) << c.text;
        EXPECT_EQ(title.last().at(0).toString(), QString(c.error) + ": " + QDir::toNativeSeparators(path));
        EXPECT_TRUE(std::isfinite(s.overlayTrigger) && std::isfinite(s.overlayPeriod)) << c.text;
    }
}

TEST_F(ScopeSim, HidingTheDockStopsAcquisition) {
    open();
    QMainWindow window;
    auto* dock = new QDockWidget("Scope", &window);
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    auto* s = new Scope(openContext(), "", dock);
    dock->setWidget(s);
    window.show();
    s->start();
    EXPECT_TRUE(s->thread->isRunning());
    dock->hide();
    EXPECT_FALSE(s->thread->isRunning());
    EXPECT_TRUE(s->isRunning());
    dock->show();
    EXPECT_TRUE(s->thread->isRunning());
    delete s; // stops and joins its thread
}

} // namespace

// The tool bar's seven entries can be told apart: each draws its own icon at the bar's size.
TEST(ScopeWindow, ToolBarEntriesShowIconsOfTheirOwn) {
    Scope s(openContext(), "");
    auto* bar = s.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    QMap<QByteArray, QString> shownBy;
    for (QAction* action : bar->actions()) {
        if (action->isSeparator())
            continue;
        const QImage image = action->icon().pixmap(bar->iconSize()).toImage();
        const QByteArray drawn(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        EXPECT_FALSE(drawn.isEmpty()) << action->text().toStdString();
        EXPECT_FALSE(shownBy.contains(drawn))
            << action->text().toStdString() << " looks like " << shownBy.value(drawn).toStdString();
        shownBy.insert(drawn, action->text());
    }
    EXPECT_EQ(shownBy.size(), 7);
}
