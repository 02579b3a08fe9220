// The one geometry of the video picture: where a position in millimetres around the axis position
// lands in the main form's video buffer. The settings dialog's transforms, the overlay and the drag
// on the picture all take it from here, with the main form's half-size state and buffer size.
#pragma once

#include "marking/engine/XYTransform.h"

#include <QPoint>
#include <QSize>

// The main form's video state the geometry depends on: the picture shown at half size, and the
// size of the video buffer (the form sets it when it makes the buffer).
extern bool HalfSizeVideo;
extern int VideoBufferWidth;
extern int VideoBufferHeight;

struct TVideoGeometry {
    double Scale = 100;  // pixels per mm in X
    double Aspect = 100; // % of Scale in Y
    QPoint CrossHair;
};
// At half size the scale is integer-halved and each cross-hair coordinate x becomes
// c + (x - c) / 2, c being the buffer's centre on that axis (integer division towards zero).
TVideoGeometry VideoGeometry(int scale, int aspect, QPoint crossHair, bool half, QSize buffer);
// The geometry of the Video settings in the main form's present state.
TVideoGeometry MainVideoGeometry();
// pixel = cross-hair + (s·dx, −(s·aspect)/100·dy).
void SetupVideoTransform(TXYTransform& t, const TVideoGeometry& g);
