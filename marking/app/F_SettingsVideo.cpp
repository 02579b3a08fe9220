// The settings dialog's video transforms: the effective scale and cross-hair, the transform and the
// wheel steps that follow the scale.
#include "F_SettingsDialog.h"

#include "marking/engine/SettingsTable.h"
#include "marking/engine/XYTransform.h"

#include <QLineEdit>
#include <QLocale>

using namespace Settings;

TXYTransform* VideoTransform = nullptr;
TXYTransform* VideoTwoTransform = nullptr;
int CrossHairEffectiveX = 0, CrossHairEffectiveY = 0;
bool HalfSizeVideo = false;
int VideoBufferWidth = 1008;
int VideoBufferHeight = 820;

namespace {

void Transform(TXYTransform* t, int scale, int aspect, int crossX, int crossY, int& effX, int& effY) {
    int s = scale;
    effX = crossX;
    effY = crossY;
    if (HalfSizeVideo) {
        s = scale / 2;
        const int cx = VideoBufferWidth / 2, cy = VideoBufferHeight / 2;
        effX = cx + (crossX - cx) / 2;
        effY = cy + (crossY - cy) / 2;
    }
    if (t) {
        t->Clear();
        t->SetScale(s, -double(s * aspect) / 100.0);
        t->SetOutTranslation(effX, effY);
    }
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = WheelTickForScale(s);
}


} // namespace

void SetupVideoTransform() {
    Transform(VideoTransform, VideoScale, VideoAspect, CrossHairX, CrossHairY, CrossHairEffectiveX,
              CrossHairEffectiveY);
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
    const double x = WheelTick1_X;
    int ex = 0, ey = 0;
    Transform(VideoTwoTransform, VideoTwo_VideoScale, VideoTwo_VideoAspect, VideoTwo_CrossHairX,
              VideoTwo_CrossHairY, ex, ey);
    WheelTick1_X = WheelTick1_Y = WheelTick1_A = x;
}
void CreateVideoTransforms() {
    if (!VideoTransform)
        VideoTransform = new TXYTransform();
    if (!VideoTwoTransform)
        VideoTwoTransform = new TXYTransform();
}
