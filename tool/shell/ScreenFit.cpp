#include "ScreenFit.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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

} // namespace

void fitToScreen(QWidget* window) {
    fit(window);
    for (QDockWidget* dock : window->findChildren<QDockWidget*>())
        if (dock->isFloating())
            fit(dock);
}
