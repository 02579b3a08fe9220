// Fitting a restored window to the screen it opens on: settings saved on a larger screen (or on a
// screen that is gone) must not leave the window, or the docks at its edges, out of reach.
#pragma once

#include <QRect>

class QWidget;

// The frame rectangle moved and shrunk to lie within `available` (a frame larger than it takes its
// size); a frame that fits already is returned as it is.
QRect fittedFrame(const QRect& frame, const QRect& available);

// Where a window's client area goes when its frame (the client area of clientSize with `frame`'s
// margins around it: title bar, borders) is put back at framePosition and fitted within `available`:
// the whole frame, title bar included, lies within it.
QRect placedClient(const QPoint& framePosition, const QSize& clientSize, const QMargins& frame,
                   const QRect& available);

// Puts a top-level window back where it was left: its frame's top-left corner (QWidget::pos) at
// framePosition and its client area (QWidget::size) of clientSize, moved and shrunk to lie within
// the available area of the screen under its middle (the window's own or the primary screen when
// none is there); each of its floating docks is fitted to its screen too. The position is the frame's whether
// or not the window manager has put its frame around the window yet (a window placed by its client area
// before then would open lower and further right by the frame's width at every start); a window not
// framed yet is fitted again once its frame is known, so that its title bar and lower edge are on
// the screen too.
void placeWindow(QWidget* window, const QPoint& framePosition, const QSize& clientSize);
