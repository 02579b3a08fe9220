/*
 * Rescales the plot on resize, each axis on its own, so the scene fills the viewport and needs no
 * scroll bars.
 */
#include "ScopeGraphicsView.h"

#include <QResizeEvent>

namespace scope {

GraphicsView::GraphicsView(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void GraphicsView::resizeEvent(QResizeEvent* event) {
    const QSize s = event->size();
    // A 1020 x 510 viewport gives 100 pixels per division across and 50 down.
    setTransform(QTransform::fromScale(s.width() / 10.2, -s.height() / 10.2));
    QGraphicsView::resizeEvent(event);
}

} // namespace scope
