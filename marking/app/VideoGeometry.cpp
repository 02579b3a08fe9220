/*
 * Reduces the Video settings and the main form's half-size state to one scale, aspect and
 * cross-hair, and loads them into a transform from millimetres to buffer pixels.
 */
#include "VideoGeometry.h"

#include "F_Settings.h"

bool HalfSizeVideo = false;
int VideoBufferWidth = 1008;
int VideoBufferHeight = 820;

TVideoGeometry VideoGeometry(int scale, int aspect, QPoint crossHair, bool half, QSize buffer) {
    TVideoGeometry g;
    g.Scale = half ? scale / 2 : scale;
    g.Aspect = aspect;
    g.CrossHair = crossHair;
    if (half) {
        const int cx = buffer.width() / 2, cy = buffer.height() / 2;
        // In a 1008 x 820 buffer the centre is (504, 410), so a cross-hair at (604, 300) moves to
        // (554, 355).
        g.CrossHair = QPoint(cx + (crossHair.x() - cx) / 2, cy + (crossHair.y() - cy) / 2);
    }
    return g;
}

TVideoGeometry MainVideoGeometry() {
    return VideoGeometry(Settings::VideoScale, Settings::VideoAspect,
                         {Settings::CrossHairX, Settings::CrossHairY}, HalfSizeVideo,
                         {VideoBufferWidth, VideoBufferHeight});
}

void SetupVideoTransform(TXYTransform& t, const TVideoGeometry& g) {
    t.Clear();
    // Y is negated because pixel rows grow downwards.
    t.SetScale(g.Scale, -g.Scale * g.Aspect / 100);
    t.SetOutTranslation(g.CrossHair.x(), g.CrossHair.y());
}
