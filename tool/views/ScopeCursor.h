// A measuring line of the Scope: axis 0 a vertical line (time), axis 1 a horizontal line (value).
#pragma once

#include "Scope.h"

#include <QGraphicsLineItem>
#include <QObject>

namespace scope {

class Cursor : public QObject, public QGraphicsLineItem {
    Q_OBJECT
public:
    explicit Cursor(bool axis);

    bool axis = false;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;

signals:
    void hoverLeave();
    void mouseMove(Scope::Axis axis, double divisions);

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
};

} // namespace scope
