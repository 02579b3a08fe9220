// Fitting a restored window to the screen it opens on: settings saved on a larger screen (or on a
// screen that is gone) must not leave the window, or the docks at its edges, out of reach.
#pragma once

#include <QRect>

class QWidget;

// The frame rectangle moved and shrunk to lie within `available` (a frame larger than it takes its
// size); a frame that fits already is returned as it is.
QRect fittedFrame(const QRect& frame, const QRect& available);

// Fits a top-level window, and each of its floating docks, to the available area of the screen
// under the window's middle (the window's own or the primary screen when none is there).
void fitToScreen(QWidget* window);
