// The settings dialog's video transforms, set up from the Video settings by the one video geometry
// (VideoGeometry.h), and the wheel steps that follow the scale.
#include "F_SettingsDialog.h"
#include "VideoGeometry.h"

#include "marking/engine/SettingsTable.h"
#include "marking/engine/XYTransform.h"

#include <QLineEdit>
#include <QLocale>

using namespace Settings;

TXYTransform* VideoTransform = nullptr;
TXYTransform* VideoTwoTransform = nullptr;
int CrossHairEffectiveX = 0, CrossHairEffectiveY = 0;

namespace {

void Transform(TXYTransform* t, const TVideoGeometry& g, int& effX, int& effY) {
    effX = g.CrossHair.x();
    effY = g.CrossHair.y();
    if (t)
        SetupVideoTransform(*t, g);
}

} // namespace

void SetupVideoTransform() {
    const TVideoGeometry g = MainVideoGeometry();
    Transform(VideoTransform, g, CrossHairEffectiveX, CrossHairEffectiveY);
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(int(g.Scale));
    if (frmSettings) {
        const QLocale l;
        for (const char* key :
             {"MouseWheel/WheelTick1_X", "MouseWheel/WheelTick1_Y", "MouseWheel/WheelTick1_A"})
            if (QLineEdit* box = frmSettings->edit(key))
                box->setText(l.toString(WheelTick1_X, 'f', 1));
    }
    SetupVideoTwoTransform();
}

void SetupVideoTwoTransform() {
    // The second transform feeds nothing else; the wheel steps stay those of the first.
    int ex = 0, ey = 0;
    Transform(VideoTwoTransform,
              VideoGeometry(VideoTwo_VideoScale, VideoTwo_VideoAspect,
                            {VideoTwo_CrossHairX, VideoTwo_CrossHairY}, HalfSizeVideo,
                            {VideoBufferWidth, VideoBufferHeight}),
              ex, ey);
}

void CreateVideoTransforms() {
    if (!VideoTransform)
        VideoTransform = new TXYTransform();
    if (!VideoTwoTransform)
        VideoTwoTransform = new TXYTransform();
}
