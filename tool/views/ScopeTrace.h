// One channel's curve in the Scope plot. Its path holds raw source values; the item transform
// maps them to divisions. Channels 0-7 are live, 8-15 the overlay of the same channels.
#pragma once

#include <QColor>
#include <QGraphicsPathItem>
#include <QObject>

namespace scope {

// Colour of channel 0-7; index 8 is the time row.
QColor traceColor(int index);

class Trace : public QObject, public QGraphicsPathItem {
    Q_OBJECT
public:
    explicit Trace(int channel);

    int channel = 0;

    // Places the path on the screen; the outline depends on it, so the geometry is renewed.
    void setPlacement(const QTransform& transform);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void hoverMove(int channel, QPointF counts);
    void hoverLeave();
    void mouseMove(int channel, QPointF deltaDivisions);
    void wheel(int channel, QPointF divisions, bool zoomIn);
    void mousePress(int channel);

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;
};

} // namespace scope
