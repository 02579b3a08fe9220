// Fitting a restored window to the screen it opens on: settings saved on a larger screen (or on a
// screen that is gone) must not leave the window, or the docks at its edges, out of reach.
#pragma once

#include <QRect>

class QWidget;

// The frame rectangle moved and shrunk to lie within `available` (a frame larger than it takes its
// size); a frame that fits already is returned as it is.
QRect fittedFrame(const QRect& frame, const QRect& available);

// Puts a top-level window back where it was left: its frame's top-left corner (QWidget::pos) at
// framePosition and its client area (QWidget::size) of clientSize, moved and shrunk to lie within
// the available area of the screen under its middle (the window's own or the primary screen when
// none is there); each of its floating docks is fitted to its screen too. The position is the frame's whether
// or not the window manager has put its frame around the window yet (a window placed by its client area
// before then would open lower and further right by the frame's width at every start).
void placeWindow(QWidget* window, const QPoint& framePosition, const QSize& clientSize);
