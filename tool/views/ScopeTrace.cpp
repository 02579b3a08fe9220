/*
 * Draws one curve of a plot and turns mouse events on it into signals. The transform set by
 * setPlacement gives the bounding rectangle, the hit outline and the point marks their extent, so
 * these keep their size in divisions when the scale changes. The event handlers move nothing
 * themselves: those that name a channel fold it to 0-7, so an overlay curve reports the live
 * channel it belongs to.
 */
#include "ScopeTrace.h"

#include "ScopeScene.h"

#include <QCursor>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>

namespace scope {

QColor traceColor(int index) {
    switch (index) {
    case 0:
        return QColor("red");
    case 1:
        return QColor("darkorange");
    case 2:
        return QColor(Qt::darkYellow);
    case 3:
        return QColor("green");
    case 4:
        return QColor("blue");
    case 5:
        return QColor("indigo");
    case 6:
        return QColor(Qt::magenta);
    case 7:
        return QColor("black");
    default:
        return QColor(Qt::darkGray);
    }
}

namespace {

// Item units per division along x and y; a degenerate transform counts as 1.
QPointF unitsPerDivision(const QTransform& t) {
    // The sign of the scale is dropped, so a flipped y axis still gives a positive size: a scale
    // of -0.01 gives 100 units per division.
    const double sx = std::fabs(t.m11()), sy = std::fabs(t.m22());
    return QPointF(sx > 0 && std::isfinite(sx) ? 1 / sx : 1, sy > 0 && std::isfinite(sy) ? 1 / sy : 1);
}

} // namespace

Trace::Trace(int channel) : channel(channel) {
    setAcceptHoverEvents(true);
    setCursor(Qt::SizeAllCursor);
}

void Trace::setPlacement(const QTransform& t) {
    // Has to come before setTransform, while boundingRect() still gives the old area to the scene.
    prepareGeometryChange();
    setTransform(t);
}

QRectF Trace::boundingRect() const {
    // The margin is half the stroke width used in shape(): 4 units at 100 units per division.
    const QPointF u = unitsPerDivision(transform()) * 0.04;
    return path().boundingRect().adjusted(-u.x(), -u.y(), u.x(), u.y());
}

QPainterPath Trace::shape() const {
    const QTransform t = transform();
    if (!t.isInvertible())
        return QPainterPath();
    QPainterPathStroker stroker;
    stroker.setWidth(0.08);
    // Stroked in divisions and mapped back; a stroke made in raw values would be stretched
    // differently along x and y.
    return t.inverted().map(stroker.createStroke(t.map(path())));
}

void Trace::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    QPen p = pen();
    if (channel >= 8)
        p.setColor(p.color().lighter(170));
    painter->setPen(p);
    const QPainterPath& pa = path();
    const int n = pa.elementCount();
    // a move is a break (records lost between the two points): no line crosses it
    for (int i = 1; i < n; ++i)
        if (pa.elementAt(i).isLineTo())
            painter->drawLine(QPointF(pa.elementAt(i - 1)), QPointF(pa.elementAt(i)));
    auto* sc = qobject_cast<Scene*>(scene());
    if (sc && sc->points) {
        const QPointF u = unitsPerDivision(transform()) * 0.02;
        for (int i = 0; i < n; ++i) {
            const QPointF c = pa.elementAt(i);
            painter->drawLine(QPointF(c.x() - u.x(), c.y()), QPointF(c.x() + u.x(), c.y()));
            painter->drawLine(QPointF(c.x(), c.y() - u.y()), QPointF(c.x(), c.y() + u.y()));
        }
    }
}

void Trace::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
    emit hoverMove(channel % 8, event->pos());
}

void Trace::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
    emit hoverLeave();
}

void Trace::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    emit mousePress(channel % 8);
    // Accepting the press keeps this item the mouse grabber, so the moves that follow reach
    // mouseMoveEvent.
    event->accept();
}

void Trace::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    emit mouseMove(channel % 8, event->scenePos() - event->lastScenePos());
}

void Trace::wheelEvent(QGraphicsSceneWheelEvent* event) {
    emit wheel(channel % 8, event->scenePos(), event->delta() > 0);
}

} // namespace scope
