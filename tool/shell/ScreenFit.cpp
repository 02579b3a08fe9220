#include "ScreenFit.h"

#include <QDockWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QRect fittedFrame(const QRect& frame, const QRect& available) {
    if (available.isEmpty())
        return frame;
    const QSize size = frame.size().boundedTo(available.size());
    const int x =
        std::clamp(frame.x(), available.left(), available.left() + available.width() - size.width());
    const int y =
        std::clamp(frame.y(), available.top(), available.top() + available.height() - size.height());
    return QRect(QPoint(x, y), size);
}

QRect placedClient(const QPoint& framePosition, const QSize& clientSize, const QMargins& frame,
                   const QRect& available) {
    return fittedFrame(QRect(framePosition, clientSize.grownBy(frame)), available).marginsRemoved(frame);
}

namespace {

QScreen* screenOf(const QWidget* window, const QRect& frame) {
    for (const QPoint& at : {frame.center(), frame.topLeft()})
        if (QScreen* screen = QGuiApplication::screenAt(at))
            return screen;
    if (QScreen* screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

// Moves and resizes a top-level widget so that its frame lies within the screen's available area.
void fit(QWidget* window) {
    // The window manager's frame around the client area, as it stands (none before it is shown).
    const QRect client = window->geometry();
    QRect frame = window->frameGeometry();
    const QSize border = frame.size() - client.size();
    // The client size asked for last, which the frame may not show yet.
    frame.setSize(window->size() + border);
    frame.moveTopLeft(window->pos());
    QScreen* screen = screenOf(window, frame);
    if (!screen)
        return;
    const QRect fitted = fittedFrame(frame, screen->availableGeometry());
    if (fitted == frame)
        return;
    window->resize(fitted.size() - border);
    window->move(fitted.topLeft());
}

// Fits a window again once the window manager has framed it where it was asked to go: the frame's
// margins are known only then, and a window fitted by its client area alone would reach below the
// screen by its title bar. Places the manager takes on the way (its own first placement) are left
// alone: fitted, they would be where the window stayed.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget* window, const QPoint& framePosition) : QObject(window), target(framePosition) {
        setObjectName(name);
        window->installEventFilter(this);
    }
    static constexpr const char* name = "frameWatch";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
            window->frameGeometry() != window->geometry() && window->pos() == target) {
            window->removeEventFilter(this);
            deleteLater();
            // After the event: the window is moved while it is being told where it is.
            QMetaObject::invokeMethod(
                window,
                [window] {
                    if (!(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                        fit(window);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPoint target;
};

} // namespace

void placeWindow(QWidget* window, const QPoint& framePosition, const QSize& clientSize) {
    // The frame as far as it is known now (none before the window manager has framed the window):
    // fitting its top-left corner keeps the title bar reachable whatever the frame turns out to be.
    const QRect client = window->geometry(), outer = window->frameGeometry();
    const QMargins border(client.left() - outer.left(), client.top() - outer.top(),
                          outer.right() - client.right(), outer.bottom() - client.bottom());
    QRect frame(framePosition, clientSize.grownBy(border));
    if (QScreen* screen = screenOf(window, frame))
        frame =
            placedClient(framePosition, clientSize, border, screen->availableGeometry()).marginsAdded(border);
    if (border.isNull() && window->isVisible()) {
        // One watch, for the place asked for last.
        delete window->findChild<QObject*>(FrameWatch::name, Qt::FindDirectChildrenOnly);
        new FrameWatch(window, frame.topLeft());
    }
    // The size first: resizing keeps the way the position is taken, which placing it sets.
    window->resize(frame.size().shrunkBy(border));
    // A window already made (shown before its settings are read) is placed by its frame through its
    // platform window; one not made yet takes the frame's position from move().
    if (QWindow* handle = window->windowHandle(); handle && handle->handle())
        handle->setFramePosition(frame.topLeft());
    else
        window->move(frame.topLeft());
    for (QDockWidget* dock : window->findChildren<QDockWidget*>())
        if (dock->isFloating())
            fit(dock);
}
