/*
 * Draws one measuring line across ten divisions of the plot, from -5 to 5, and lets the mouse drag
 * it. Hovering and dragging both emit mouseMove with the place in divisions, not in data units,
 * and leaving emits hoverLeave.
 */
#include "ScopeCursor.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPainterPathStroker>

namespace scope {

Cursor::Cursor(bool axis) : axis(axis) {
    setAcceptHoverEvents(true);
    if (axis) {
        setLine(-5, 0, 5, 0);
        setCursor(Qt::SizeVerCursor);
    } else {
        setLine(0, -5, 0, 5);
        setCursor(Qt::SizeHorCursor);
    }
}

QRectF Cursor::boundingRect() const {
    return QRectF(line().p1(), line().p2()).normalized().adjusted(-0.04, -0.04, 0.04, 0.04);
}

QPainterPath Cursor::shape() const {
    QPainterPath p;
    p.moveTo(line().p1());
    p.lineTo(line().p2());
    QPainterPathStroker stroker;
    stroker.setWidth(0.08);
    return stroker.createStroke(p);
}

void Cursor::hoverEnterEvent(QGraphicsSceneHoverEvent*) {
    emit mouseMove(Scope::Axis(axis), axis ? pos().y() : pos().x());
}

void Cursor::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
    emit hoverLeave();
}

// Accepting the press makes this item the mouse grabber, so that the moves after it reach
// mouseMoveEvent.
void Cursor::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    event->accept();
}

void Cursor::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    const double v = axis ? event->scenePos().y() : event->scenePos().x();
    if (v < -5 || v > 5)
        return;
    setPos(axis ? QPointF(0, v) : QPointF(v, 0));
    emit mouseMove(Scope::Axis(axis), v);
}

} // namespace scope
