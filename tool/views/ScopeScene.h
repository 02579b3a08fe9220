// The Scope's scene, in divisions (-5 to 5 both ways). Turns gestures on the empty plot into pan,
// zoom and zoom-box requests; traces and cursors report their own.
#pragma once

#include <QGraphicsScene>
#include <QPointF>
#include <QRectF>

class QRubberBand;

namespace scope {

class Scene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit Scene(QObject* parent = nullptr);

    QPointF pressPos;
    QRubberBand* rubberBand = nullptr;
    bool points = false;

    // Begins a zoom box at a scene position; the next left click completes it.
    void startZoomBox(const QPointF& scenePos);

signals:
    void mouseMove(int channel, QPointF deltaDivisions);
    void wheel(int channel, QPointF divisions, bool zoomIn);
    void zoomBox(QRectF divisions);
    void zoomLast();

public slots:
    void pointsSlot(bool on);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void wheelEvent(QGraphicsSceneWheelEvent* event) override;

private:
    bool itemUnder(const QPointF& scenePos) const;
    QPoint viewPos(const QPointF& scenePos) const;
};

} // namespace scope
