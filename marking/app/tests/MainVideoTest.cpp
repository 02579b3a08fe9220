// The main form's video at half size: the overlay draws the cross-hair where the settings dialog's
// transform puts it.
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/VideoGeometry.h"
#include "marking/engine/U_uEye.h"

#include "MainFormFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

class MainVideo : public MainFormFixture {
protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        CreateVideoTransforms(); // the dialog's, as at start-up
    }
    void TearDown() override {
        form->SetVideoHalfSize(false);
        delete VideoTransform;
        VideoTransform = nullptr;
        delete VideoTwoTransform;
        VideoTwoTransform = nullptr;
        MainFormFixture::TearDown();
    }
};

TEST_F(MainVideo, HalfSizeOverlayDrawsTheCrossHairWhereTheDialogsTransformPutsIt) {
    TfrmMain& f = *form;
    // An odd cross-hair left of and above the buffer's centre (504, 410): halfway to it is 443.5
    // and 348.5, which the dialog's transform rounds towards the centre.
    Settings::CrossHairX = 383;
    Settings::CrossHairY = 287;
    f.AxisPosition_Z = (Settings::Z_MinPos + Settings::Z_MaxPos) / 2; // no out-of-range circles
    f.SetVideoHalfSize(true);
    EXPECT_TRUE(f.CheckBox_HalfVideo->isChecked());
    EXPECT_TRUE(HalfSizeVideo);
    EXPECT_EQ(QPoint(CrossHairEffectiveX, CrossHairEffectiveY), QPoint(444, 349));
    const TCoord spot = VideoTransform->TransFormCoord({0, 0});
    EXPECT_DOUBLE_EQ(spot.X, 444);
    EXPECT_DOUBLE_EQ(spot.Y, 349);
    EXPECT_EQ(MainVideoGeometry().CrossHair, QPoint(444, 349));

    const QRgb grey = qRgb(56, 56, 56);
    const QRgb hair = TColorToQColor(Settings::ColorCrossHair).rgb();
    f.ImageBuffer.fill(grey);
    f.PaintOnOverlay();
    EXPECT_EQ(f.ImageBuffer.pixel(444, 2), hair);
    EXPECT_EQ(f.ImageBuffer.pixel(443, 2), grey);
    EXPECT_EQ(f.ImageBuffer.pixel(2, 349), hair);
    EXPECT_EQ(f.ImageBuffer.pixel(2, 348), grey);

    // Back at full size the configured pixel itself.
    f.SetVideoHalfSize(false);
    EXPECT_EQ(QPoint(CrossHairEffectiveX, CrossHairEffectiveY), QPoint(383, 287));
    f.ImageBuffer.fill(grey);
    f.PaintOnOverlay();
    EXPECT_EQ(f.ImageBuffer.pixel(383, 2), hair);
    EXPECT_EQ(f.ImageBuffer.pixel(2, 287), hair);
}

// Without a camera Snapshot says why instead of doing nothing, and the grey picture says that no
// camera answers and that one is looked for.
TEST_F(MainVideo, WithoutACameraSnapshotAndThePictureSaySo) {
    TfrmMain& f = *form;
    auto camera = std::make_unique<SimulatedCamera>();
    camera->failCall("initCamera");
    delete f.uEye;
    f.uEye = new TuEye(std::move(camera));
    f.uEyePresent = f.uEye->IsPresent();
    ASSERT_FALSE(f.uEyePresent);
    int asked = 0;
    f.AskSnapshotFile = [&asked] {
        ++asked;
        return QString();
    };
    f.BitBtnPhoto->click();
    EXPECT_EQ(errors, QStringList{kNoCameraSnapshot});
    EXPECT_EQ(asked, 0);

    f.TimerVideoTimer();
    EXPECT_EQ(f.VideoNotice, kNoCameraPicture);
    // The notice's letters stand out of the grey in the visible part of the picture.
    const QImage shown = f.PaintBox->pixmap().toImage();
    int light = 0;
    for (int y = 0; y < std::min(shown.height(), 40); ++y)
        for (int x = 0; x < shown.width(); ++x)
            light += qGray(shown.pixel(x, y)) > 160;
    EXPECT_GT(light, 20);
}

// A camera that stops sending while the program runs leaves the grey picture with the same notice,
// which goes again with its frames.
TEST_F(MainVideo, ACameraThatStopsSendingShowsTheNotice) {
    TfrmMain& f = *form;
    auto owned = std::make_unique<SimulatedCamera>();
    SimulatedCamera* camera = owned.get();
    delete f.uEye;
    f.uEye = new TuEye(std::move(owned));
    f.uEyePresent = f.uEye->IsPresent();
    ASSERT_TRUE(f.uEyePresent);
    f.TimerVideoTimer();
    EXPECT_TRUE(f.VideoNotice.isEmpty());
    camera->setSending(false);
    f.TimerVideoTimer();
    EXPECT_EQ(f.VideoNotice, kNoCameraPicture);
    camera->setSending(true);
    f.TimerVideoTimer();
    EXPECT_TRUE(f.VideoNotice.isEmpty());
}

} // namespace
