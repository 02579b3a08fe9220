/*
 * Sorts mouse, wheel and key input into gestures for items and requests about the empty plot,
 * which go out as signals with channel -1 where one is named. The handlers share the rubber band's
 * visibility: while it shows, moves resize the box, a release completes it and a plain key cancels
 * it. Mapping to pixels goes through the first view.
 */
#include "ScopeScene.h"

#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMenu>
#include <QRubberBand>

namespace scope {

Scene::Scene(QObject* parent) : QGraphicsScene(QRectF(-5, -5, 10, 10), parent) {}

void Scene::pointsSlot(bool on) {
    points = on;
    update();
}

// Grid lines and markers take no mouse buttons; only traces and cursors count as "under".
bool Scene::itemUnder(const QPointF& scenePos) const {
    // Hit tests need the view's transform for items that ignore it, as their extent in the scene
    // depends on the zoom.
    const QTransform t = views().isEmpty() ? QTransform() : views().first()->transform();
    for (QGraphicsItem* item : items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, t))
        if (item->acceptedMouseButtons() != Qt::NoButton && item->isVisible())
            return true;
    return false;
}

QPoint Scene::viewPos(const QPointF& scenePos) const {
    return views().isEmpty() ? QPoint() : views().first()->mapFromScene(scenePos);
}

void Scene::startZoomBox(const QPointF& scenePos) {
    pressPos = scenePos;
    // Without a rubber band no box can open; only the cursor changes.
    if (rubberBand) {
        rubberBand->setGeometry(QRect(viewPos(scenePos), QSize(1, 1)));
        rubberBand->show();
    }
    QApplication::setOverrideCursor(Qt::PointingHandCursor);
}

void Scene::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    // A box begun from the menu has no button held, so this press is swallowed and its release
    // completes the box.
    if (rubberBand && rubberBand->isVisible())
        return;
    const bool modifier = event->modifiers() != Qt::NoModifier;
    if (event->button() == Qt::LeftButton && !modifier) {
        // The base class goes first so that an item can grab the mouse; mouseMoveEvent pans only
        // when none has.
        QGraphicsScene::mousePressEvent(event);
        if (!itemUnder(event->scenePos()))
            QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    } else if (event->button() == Qt::LeftButton) {
        startZoomBox(event->scenePos());
    } else if (modifier) {
        emit zoomLast();
    } else {
        QMenu menu;
        QAction* box = menu.addAction("Zoom Box\t(Ctrl+Left)");
        QAction* last = menu.addAction("Zoom Last\t(Ctrl+Right)");
        // Kept so that the box starts at the right click, not where the menu entry was picked.
        const QPointF at = event->scenePos();
        QAction* chosen = menu.exec(event->screenPos());
        if (chosen == last)
            emit zoomLast();
        else if (chosen == box)
            startZoomBox(at);
    }
}

void Scene::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsScene::mouseMoveEvent(event);
    if (rubberBand && rubberBand->isVisible()) {
        rubberBand->setGeometry(QRect(viewPos(pressPos), viewPos(event->scenePos())).normalized());
    } else if (event->buttons() == Qt::LeftButton && !mouseGrabberItem()) {
        emit mouseMove(-1, event->scenePos() - event->lastScenePos());
    }
}

void Scene::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsScene::mouseReleaseEvent(event);
    // Restoring with no override cursor set is harmless.
    QApplication::restoreOverrideCursor();
    if (rubberBand && rubberBand->isVisible()) {
        // Dragged up or left, the sizes are negative, hence the test against 0 before normalizing.
        // A release on the press point emits nothing.
        const QRectF r(pressPos, event->scenePos());
        if (r.width() != 0 || r.height() != 0)
            emit zoomBox(r.normalized());
        rubberBand->hide();
    }
}

void Scene::keyPressEvent(QKeyEvent* event) {
    QGraphicsScene::keyPressEvent(event);
    if (rubberBand && rubberBand->isVisible() && event->modifiers() == Qt::NoModifier) {
        // Cancels without emitting zoomBox and undoes the cursor set by startZoomBox.
        rubberBand->hide();
        QApplication::restoreOverrideCursor();
    }
}

void Scene::wheelEvent(QGraphicsSceneWheelEvent* event) {
    if (!itemUnder(event->scenePos())) {
        emit wheel(-1, event->scenePos(), event->delta() > 0);
        event->accept();
        return;
    }
    QGraphicsScene::wheelEvent(event);
}

} // namespace scope
