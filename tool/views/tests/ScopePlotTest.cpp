// Building blocks of the Scope plot: the 1-2-5 spin box, the view's fixed screen, the scene's
// zoom box, traces and cursor lines.
#include "tool/views/Scope.h"
#include "tool/views/ScopeCursor.h"
#include "tool/views/ScopeGraphicsView.h"
#include "tool/views/ScopeScene.h"
#include "tool/views/ScopeSpinBox.h"
#include "tool/views/ScopeTrace.h"

#include <QApplication>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace scope;

namespace {

// SpinBox(0) is the scale kind. One step goes to the next 1-2-5 value in its direction, from
// between two values as well: 0.15 up gives 0.2, 7 down gives 5. Ten steps add or take a tenth, as
// in 5 to 5.1. A value a hair off a mark counts as that mark, so 2.004 down gives 1, not 2. The
// ends 1e-12 and 1e12 hold.
TEST(ScopeSpinBox, ScaleStepsAlongOneTwoFive) {
    struct Case {
        double from;
        int steps;
        double to;
    } cases[] = {
        {1, 1, 2},          {2, 1, 5},       {5, 1, 10},    {1, -1, 0.5},   {0.5, -1, 0.2}, {0.2, -1, 0.1},
        {0.1, -1, 0.05},    {10, -1, 5},     {0.1, 1, 0.2}, {0.15, 1, 0.2}, {0.3, 1, 0.5},  {0.6, 1, 1},
        {7, -1, 5},         {5, -1, 2},      {5, 10, 5.1},  {5.1, -10, 5},  {2.004, -1, 1}, {1.999, 1, 5},
        {1e-12, -1, 1e-12}, {1e12, 1, 1e12}, {3, 3, 3}, // other step counts do nothing
    };
    for (const auto& c : cases) {
        SpinBox box(0);
        box.setValue(c.from);
        box.stepBy(c.steps);
        // The tolerance is relative because the values span 24 decades; a fixed 1e-9 would accept
        // any tiny result for the 1e-12 case.
        EXPECT_NEAR(box.value(), c.to, c.to * 1e-9) << c.from << " by " << c.steps;
    }
}

TEST(ScopeSpinBox, OffsetStepsToWholeDivisions) {
    struct Case {
        double from;
        int steps;
        double to;
    } cases[] = {
        {0.35, 1, 1}, {0.35, -1, 0}, {-0.35, -1, -1}, {-0.35, 1, 0},   {1, -1, 0},
        {1, 1, 2},    {-1, 1, 0},    {0, 10, 0.1},    {0.5, -10, 0.4},
    };
    for (const auto& c : cases) {
        SpinBox box(1);
        box.setValue(c.from);
        box.stepBy(c.steps);
        EXPECT_NEAR(box.value(), c.to, 1e-9) << c.from << " by " << c.steps;
        // Rounding -0.35 up can yield a negative zero, which equals 0 but prints with a minus
        // sign. A new case must not end between -1 and 0, since "-0.4" would match here too.
        EXPECT_FALSE(box.text().startsWith("-0")) << box.text().toStdString();
    }
}

TEST(ScopeSpinBox, ZeroScaleCannotBeTypedAndOutOfRangeIsRefused) {
    SpinBox scale(0), offset(1);
    scale.setSuffix(" ms");
    int pos = 0;
    // Intermediate rather than Invalid, because a zero is also the beginning of "0.5" and must
    // stay typeable.
    for (QString t : {QString("0"), QString("0 ms"), QString("0.000")})
        EXPECT_EQ(scale.validate(t, pos), QValidator::Intermediate) << t.toStdString();
    QString two = "2 ms";
    EXPECT_EQ(scale.validate(two, pos), QValidator::Acceptable);
    QString zero = "0";
    EXPECT_EQ(offset.validate(zero, pos), QValidator::Acceptable);

    scale.setValue(3);
    // Starting from 3 makes a refusal visible as an unchanged value. NaN needs its own case: it
    // compares false with both limits.
    for (double v : {0.0, -1.0, 2e12, std::nan("")}) {
        scale.setValueIfInRange(v);
        EXPECT_EQ(scale.value(), 3) << v;
    }
    // The lower limit itself is accepted, and the text keeps six significant digits.
    scale.setValueIfInRange(1e-12);
    EXPECT_EQ(scale.text(), "1e-12 ms");
    scale.setValueIfInRange(0.000123456789);
    EXPECT_EQ(scale.text(), "0.000123457 ms");
}

// The screen is 10 divisions, -5 to 5, with 0.1 to spare on each side, hence 10.2. A viewport of
// 510 by 204 would give 50 pixels per division across and 20 up. The vertical factor is negative
// because scene y grows upwards.
TEST(ScopePlot, ViewShowsTheWholeScreenWithAMargin) {
    Scene scene;
    GraphicsView view(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.resize(510, 204); // not square: divisions stretch
    view.show();
    QApplication::processEvents();
    const QSize vp = view.viewport()->size();
    EXPECT_DOUBLE_EQ(view.transform().m11(), vp.width() / 10.2);
    EXPECT_DOUBLE_EQ(view.transform().m22(), -vp.height() / 10.2);
    const QPoint topLeft = view.mapFromScene(QPointF(-5, 5)), bottomRight = view.mapFromScene(QPointF(5, -5));
    // mapFromScene rounds to whole pixels, so the corners are compared within 1.5.
    EXPECT_NEAR(topLeft.x(), vp.width() * 0.1 / 10.2, 1.5);
    EXPECT_NEAR(topLeft.y(), vp.height() * 0.1 / 10.2, 1.5);
    EXPECT_NEAR(bottomRight.x(), vp.width() * 10.1 / 10.2, 1.5);
    EXPECT_NEAR(bottomRight.y(), vp.height() * 10.1 / 10.2, 1.5);
}

// Delivers the event at once to the given widget. `button` is the one that changed, none for a
// move; `buttons` are those still held afterwards, so a release of the only button passes none.
void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

TEST(ScopePlot, CtrlDragEmitsANormalisedZoomBoxAndAClickNothing) {
    Scene scene;
    GraphicsView view(&scene);
    view.resize(408, 408);
    scene.rubberBand = new QRubberBand(QRubberBand::Rectangle, &view);
    view.show();
    QApplication::processEvents();
    QSignalSpy box(&scene, &Scene::zoomBox), pan(&scene, &Scene::mouseMove);
    QWidget* vp = view.viewport();
    // The drag runs left and down, so the unnormalised rectangle would have negative sides.
    const QPoint a = view.mapFromScene(QPointF(2, 1)), b = view.mapFromScene(QPointF(-1, -3));
    mouse(vp, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(scene.rubberBand->isVisible());
    mouse(vp, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
    mouse(vp, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    EXPECT_FALSE(scene.rubberBand->isVisible());
    ASSERT_EQ(box.size(), 1);
    const QRectF r = box.first().at(0).toRectF();
    // The expected corners are mapped back from the pixels, since a and b were rounded and no
    // longer lie exactly on (2, 1) and (-1, -3).
    const QPointF p = view.mapToScene(a), q = view.mapToScene(b);
    EXPECT_EQ(r, QRectF(p, q).normalized());
    EXPECT_GT(r.width(), 0);
    EXPECT_GT(r.height(), 0);
    EXPECT_TRUE(pan.isEmpty());

    mouse(vp, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    mouse(vp, QEvent::MouseButtonRelease, a, Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(box.size(), 1);
    // The override cursor belongs to the whole application; one left set would outlast this test.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // a plain drag on the empty plot pans everything
    mouse(vp, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    mouse(vp, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    mouse(vp, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    ASSERT_EQ(pan.size(), 1);
    // -1 stands in the channel's place when no trace was grabbed; Scope::traceMoveSlot then shifts
    // all offsets.
    EXPECT_EQ(pan.first().at(0).toInt(), -1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ScopePlot, OverlayTraceReportsItsLiveChannel) {
    Scene scene;
    // Overlay traces follow the eight live ones, so 13 reports channel 13 - 8 = 5. The scene owns
    // the item once it is added.
    auto* overlay = new Trace(13);
    scene.addItem(overlay);
    QSignalSpy wheel(overlay, &Trace::wheel), hover(overlay, &Trace::hoverMove),
        press(overlay, &Trace::mousePress);

    QGraphicsSceneWheelEvent w(QEvent::GraphicsSceneWheel);
    w.setDelta(120);
    w.setScenePos(QPointF(1, 2));
    scene.sendEvent(overlay, &w);
    QGraphicsSceneHoverEvent h(QEvent::GraphicsSceneHoverMove);
    // A hover reports the item's own coordinates, which are data values, whereas the wheel reports
    // the scene position in divisions.
    h.setPos(QPointF(30, 40));
    scene.sendEvent(overlay, &h);

    ASSERT_EQ(wheel.size(), 1);
    EXPECT_EQ(wheel.first().at(0).toInt(), 5);
    EXPECT_EQ(wheel.first().at(1).toPointF(), QPointF(1, 2));
    EXPECT_TRUE(wheel.first().at(2).toBool());
    ASSERT_EQ(hover.size(), 1);
    EXPECT_EQ(hover.first().at(0).toInt(), 5);
    EXPECT_EQ(hover.first().at(1).toPointF(), QPointF(30, 40));
}

TEST(ScopePlot, CursorStaysOnTheScreen) {
    Scene scene;
    auto* c = new Cursor(true); // a value cursor: horizontal line, moves in y
    scene.addItem(c);
    QSignalSpy moved(c, &Cursor::mouseMove);
    // Positions beyond 5 divisions are ignored, not clamped: 6 and -5.5 emit nothing, while -5 on
    // the edge counts. The x of 0.3 is dropped.
    for (double y : {2.5, 6.0, -5.0, -5.5}) {
        QGraphicsSceneMouseEvent e(QEvent::GraphicsSceneMouseMove);
        e.setScenePos(QPointF(0.3, y));
        scene.sendEvent(c, &e);
    }
    EXPECT_EQ(c->pos(), QPointF(0, -5));
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved.at(0).at(1).toDouble(), 2.5);
    EXPECT_EQ(moved.at(1).at(1).toDouble(), -5.0);
    EXPECT_EQ(moved.at(0).at(0).value<Scope::Axis>(), Scope::Vertical);
}

// The path stays in data units and only the placement scales it, so a margin fixed in divisions
// has a different size in units on each axis.
TEST(ScopePlot, TraceOutlineFollowsItsPlacement) {
    Trace t(0);
    QPainterPath p(QPointF(0, 0));
    p.lineTo(1000, 500);
    t.setPath(p);
    t.setPlacement(QTransform(1.0 / 100, 0, 0, 1.0 / 50, 0, 0)); // 100 units/div across, 50 up
    const QRectF r = t.boundingRect();
    EXPECT_NEAR(r.left(), -4, 1e-9);    // 0.04 division of 100 units
    EXPECT_NEAR(r.bottom(), 502, 1e-9); // 0.04 division of 50 units
    // An open line encloses no area, so the shape has to be an outline with some width for its
    // midpoint to be inside.
    EXPECT_TRUE(t.shape().contains(QPointF(500, 250)));
    EXPECT_FALSE(t.shape().contains(QPointF(500, 300))); // one division away
}

} // namespace
