/*
 * Puts a TuEye on top of a SimulatedCamera and checks both ends: settings go in through the eye,
 * and the simulated device shows which raw values arrived. Drawing works the other way round: a
 * known frame is placed in the device, freezeVideo captures it, and the pixels that Draw leaves in
 * a QImage are compared with it. Construction already opens and configures the device, so a
 * failure has to be planted before the eye exists.
 */
#include "marking/engine/U_uEye.h"

#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The device itself was moved into eye, so cam is a borrowed pointer to be used while eye is
// alive.
struct Opened {
    SimulatedCamera* cam;
    std::unique_ptr<TuEye> eye;
};

// A non-empty failing names the device call that is to fail; it is set before TuEye is built
// because the constructor makes those calls.
Opened open(int w = 1280, int h = 1024, bool mono = false, const QString& failing = QString()) {
    auto dev = std::make_unique<SimulatedCamera>(w, h, mono);
    if (!failing.isEmpty())
        dev->failCall(failing);
    // Taken before the move, which leaves dev empty.
    SimulatedCamera* raw = dev.get();
    return {raw, std::make_unique<TuEye>(std::move(dev))};
}
} // namespace

TEST(Camera, OpensWithAutoGainAndStartValues) {
    auto o = open();
    ASSERT_TRUE(o.eye->IsPresent());
    EXPECT_TRUE(o.cam->autoGain());
    EXPECT_DOUBLE_EQ(o.cam->autoSpeed(), 100.0);
    EXPECT_EQ(o.cam->whiteBalance(), 2);
    EXPECT_EQ(o.cam->gamma(), 72); // contrast 7
    EXPECT_DOUBLE_EQ(o.cam->autoReference(), 128.0);
    EXPECT_EQ(o.eye->Width(), 1280);
    EXPECT_EQ(o.eye->Height(), 1024);
    EXPECT_GE(o.cam->captures(), 1);

    // A monochrome device keeps white balance at 0, where the colour one above gets 2.
    auto mono = open(640, 480, true);
    EXPECT_EQ(mono.cam->whiteBalance(), 0);
}

TEST(Camera, BrightnessAndContrastMappings) {
    auto o = open();
    o.eye->SetBrightness(0);
    // Brightness runs from -50 to 50 over a reference of 0 to 255: (0 + 50) * 255 / 100 = 127.5,
    // rounded to 128. Reading back therefore gives about 0.196 instead of 0.
    EXPECT_DOUBLE_EQ(o.cam->autoReference(), 128.0); // 127.5 to even
    EXPECT_NEAR(o.eye->ReadBrightness(), 128.0 * 100 / 255 - 50, 1e-5);
    // Out-of-range input is clamped: 80 would map to 331.5 and -70 to -51.
    o.eye->SetBrightness(80);
    EXPECT_DOUBLE_EQ(o.cam->autoReference(), 255.0);
    o.eye->SetBrightness(-70);
    EXPECT_DOUBLE_EQ(o.cam->autoReference(), 0.0);

    // The pairs fit gamma = 10^(2 - contrast / 50): contrast 7 gives 10^1.86, about 72, and 0
    // gives the neutral 100.
    struct {
        float contrast;
        int gamma;
    } gammas[] = {{50, 10}, {-50, 1000}, {0, 100}, {7, 72}};
    for (auto c : gammas) {
        o.eye->SetContrast(c.contrast);
        EXPECT_EQ(o.cam->gamma(), c.gamma) << c.contrast;
    }

    // Switching the gain off first returns the automatic mode to neutral, then maps directly.
    o.eye->SwitchAutoGain(false);
    EXPECT_FALSE(o.cam->autoGain());
    EXPECT_EQ(o.cam->gamma(), 100);
    o.eye->SetBrightness(50);
    EXPECT_EQ(o.cam->brightness(), 255);
    o.eye->SetContrast(-50);
    EXPECT_EQ(o.cam->contrast(), 0);
    EXPECT_NEAR(o.eye->ReadContrast(), -50.0, 1e-5);
    o.eye->SetContrast(50);
    EXPECT_EQ(o.cam->contrast(), 511);
}

TEST(Camera, FailuresAreReportedAndLeaveNoCamera) {
    QStringList events;
    // The handler is shared by all TuEye objects and captures the local events by reference, so it
    // is cleared again before this test returns.
    TuEye::CameraNotAvailable = [&](const QString& data, const QString&) { events << data; };
    struct {
        const char* failing;
        const char* text;
    } cases[] = {
        {"initCamera", "is_InitCamera failed"},
        {"setDisplayMode", "is_SetDisplayMode or is_SetErrorReport failed"},
        {"setErrorReport", "is_SetDisplayMode or is_SetErrorReport failed"},
    };
    for (auto c : cases) {
        events.clear();
        auto o = open(1280, 1024, false, c.failing);
        EXPECT_FALSE(o.eye->IsPresent()) << c.failing;
        EXPECT_EQ(events, QStringList{c.text});
        EXPECT_FALSE(o.cam->open());
        // With no camera, reading gives 0 and Draw still returns true, leaving the red picture as
        // it was.
        EXPECT_EQ(o.eye->ReadBrightness(), 0);
        QImage pic(10, 10, QImage::Format_RGB32);
        pic.fill(Qt::red);
        EXPECT_TRUE(o.eye->Draw(pic, false));
        EXPECT_EQ(pic.pixel(0, 0), QColor(Qt::red).rgb());
    }
    TuEye::CameraNotAvailable = nullptr;

    // Without image memory the camera is present but draws nothing.
    auto noMem = open(1280, 1024, false, "allocImageMem");
    EXPECT_TRUE(noMem.eye->IsPresent());
    QImage pic(10, 10, QImage::Format_RGB32);
    pic.fill(Qt::red);
    EXPECT_TRUE(noMem.eye->Draw(pic, true));
    EXPECT_EQ(pic.pixel(0, 0), QColor(Qt::red).rgb());
}

TEST(Camera, HalfSizeDrawTakesEverySecondPixelCentred) {
    auto o = open();
    QImage frame(1280, 1024, QImage::Format_RGB888);
    // Green repeats after 256 rows, so blue carries the band number: rows 32 and 288 both have
    // green 32, but blue 0 and 50.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1280; ++x)
            frame.setPixel(x, y, qRgb(x % 256, y % 256, (y / 256) * 50));
    o.cam->setFrame(frame);
    o.cam->freezeVideo(0);
    QImage pic(640, 480, QImage::Format_RGB32);
    ASSERT_TRUE(o.eye->Draw(pic, true));
    // Row 0 of the picture comes from frame row 32, column c from frame column 2c.
    for (auto [px, py] : {std::pair{0, 0}, {100, 0}, {639, 479}, {5, 200}}) {
        // Halved, the frame is 512 rows high, 32 more than the picture; 16 are cut at the top,
        // which is 32 frame rows. Pixel (639, 479) thus comes from (1278, 990), colour (254, 222,
        // 150).
        const int fx = 2 * px, fy = 32 + 2 * py;
        EXPECT_EQ(QColor(pic.pixel(px, py)), QColor(fx % 256, fy % 256, (fy / 256) * 50)) << px << "," << py;
    }
}

TEST(Camera, SnapshotIsAJpegFile) {
    auto o = open(320, 240);
    QTemporaryDir dir;
    const QString name = dir.path() + "/snap.jpg";
    o.eye->SaveToFile(QFile::encodeName(name));
    QImage back(name, "JPG");
    // Size is compared and not pixels, since JPEG compression may change colours.
    EXPECT_EQ(back.size(), QSize(320, 240));
}

TEST(Camera, MonochromeFrameKeepsThePictureInColourAndTheBorderTakesTheBrush) {
    auto o = open(320, 240, true);
    QImage frame(320, 240, QImage::Format_RGB888);
    frame.fill(QColor(200, 200, 200));
    o.cam->setFrame(frame);
    o.cam->freezeVideo(0);
    // Even a picture left grey by an earlier draw comes back 32 bits deep.
    QImage pic(400, 300, QImage::Format_Grayscale8);
    ASSERT_TRUE(o.eye->Draw(pic, false));
    EXPECT_EQ(pic.format(), QImage::Format_RGB32);
    // The 320 x 240 frame sits centred in 400 x 300, leaving 40 columns at either side and 30 rows
    // above and below, so both corners are border and (200, 150) is frame.
    EXPECT_EQ(QColor(pic.pixel(0, 0)), QColor(56, 56, 56)); // outside the frame
    EXPECT_EQ(QColor(pic.pixel(399, 299)), QColor(56, 56, 56));
    EXPECT_EQ(QColor(pic.pixel(200, 150)), QColor(200, 200, 200));
    // The overlay keeps its colours on the grey frame.
    QPainter p(&pic);
    p.setPen(Qt::red);
    p.drawPoint(200, 150);
    p.end();
    EXPECT_EQ(QColor(pic.pixel(200, 150)), QColor(Qt::red));
}
