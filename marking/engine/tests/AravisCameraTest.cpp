// The GenICam camera through the camera wrapper, against Aravis's GigE Vision camera emulator
// (arv-fake-gv-camera-0.8) serving GVCP and GVSP on 127.0.0.1. The program runs itself inside a
// network namespace of its own where one can be made; the camera is always opened by its address,
// which never broadcasts a discovery, so nothing reaches a real interface either way.
#include "platform/AravisCamera.h"
#include "marking/engine/U_uEye.h"
#include "platform/testing/PrivateNetwork.h"
#include "platform/testing/TestChild.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <arv.h>
#pragma pop_macro("signals")
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr const char* NamespaceFlag = "ORVENDAL_CAMERA_TEST_NETNS";
bool g_inNamespace = false;
constexpr const char* Address = "127.0.0.1";
const QColor Grey(56, 56, 56);

// The emulator, and a direct control connection to it for setting it up before a test opens it.
class FakeCamera {
public:
    static bool Installed() { return !QStandardPaths::findExecutable("arv-fake-gv-camera-0.8").isEmpty(); }

    bool Start() {
        TestChild::Setup setup;
        setup.err = STDERR_FILENO; // what it complains of shows in the test's output
        if (!m_emulator.Start({"arv-fake-gv-camera-0.8", "-i", Address}, setup))
            return false;
        // Answers once its control channel is bound.
        return waitUntil([] {
            ArvCamera* c = Open();
            if (c)
                g_object_unref(c);
            return c != nullptr;
        });
    }

    // Held (stopped) and let go on: while held it answers nothing, as a camera not yet there.
    bool Pause() { return m_emulator.Hold(); }
    void Resume() { m_emulator.Resume(); }

    // Gone at once, as a camera whose cable is pulled.
    void Kill() { m_emulator.Kill(); }
    // Ended as the test ends, by SIGTERM, as every child of a test.
    ~FakeCamera() { m_emulator.End(); }

    // Sets the pixel format and a modest frame rate, then lets go of the camera again. Tests that
    // need no full frame give the emulator a smaller sensor: its full 2048 x 2048 frames (12 MB in
    // RGB8) lose packets over loopback on a busy host, and the camera is rightly taken for lost.
    // Each of these is tried again until the emulator answers: on a busy host a control packet may
    // go unanswered within the library's own short wait.
    bool Configure(const char* pixelFormat, QSize sensor = {2048, 2048}) {
        return waitUntil([&] { return TryConfigure(pixelFormat, sensor); });
    }

    // Writes one of the emulator's registers, read-only ones too; before: what it held.
    bool SetRegister(guint64 address, guint32 value, guint32* before = nullptr) {
        if (before && !waitUntil([&] {
                return Access(
                    [&](ArvDevice* d, GError** e) { arv_device_read_register(d, address, before, e); });
            }))
            return false;
        return waitUntil([&] { return TryWrite(address, value); });
    }
    // One try: the emulator takes writes only from the one that holds the camera, if any.
    bool TryWrite(guint64 address, guint32 value) {
        return Access([&](ArvDevice* d, GError** e) { arv_device_write_register(d, address, value, e); });
    }

    QString Read(const char* feature) {
        QString text;
        waitUntil([&] {
            text = TryRead(feature);
            return !text.isEmpty();
        });
        return text;
    }

private:
    bool TryConfigure(const char* pixelFormat, QSize sensor) {
        ArvCamera* c = Open();
        if (!c)
            return false;
        GError* e = nullptr;
        ArvDevice* d = arv_camera_get_device(c);
        arv_device_write_register(d, ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH, guint32(sensor.width()), &e);
        if (!e)
            arv_device_write_register(d, ARV_FAKE_CAMERA_REGISTER_SENSOR_HEIGHT, guint32(sensor.height()),
                                      &e);
        if (!e)
            arv_camera_set_region(c, 0, 0, sensor.width(), sensor.height(), &e);
        if (!e)
            arv_camera_set_pixel_format_from_string(c, pixelFormat, &e);
        if (!e)
            arv_camera_set_frame_rate(c, 10.0, &e);
        const bool ok = e == nullptr;
        g_clear_error(&e);
        g_object_unref(c);
        return ok;
    }

    // Runs one access on the device; false when it or the connection failed.
    static bool Access(const std::function<void(ArvDevice*, GError**)>& access) {
        ArvCamera* c = Open();
        if (!c)
            return false;
        GError* e = nullptr;
        access(arv_camera_get_device(c), &e);
        const bool ok = e == nullptr;
        g_clear_error(&e);
        g_object_unref(c);
        return ok;
    }

    static QString TryRead(const char* feature) {
        ArvCamera* c = Open();
        if (!c)
            return {};
        const char* v = arv_camera_get_string(c, feature, nullptr);
        const QString text = v ? QString::fromLatin1(v) : QString();
        g_object_unref(c);
        return text;
    }

    static ArvCamera* Open() {
        // Not beside an open of the program's own (its search runs on a thread of its own).
        std::lock_guard open(AravisCamera::openLock());
        GInetAddress* a = g_inet_address_new_from_string(Address);
        ArvDevice* dev = arv_gv_device_new(a, a, nullptr);
        g_object_unref(a);
        if (!dev)
            return nullptr;
        ArvCamera* c = arv_camera_new_with_device(dev, nullptr);
        g_object_unref(dev);
        return c;
    }

    TestChild m_emulator;
};

// Share of the sample points (a grid over the picture) for which `test` holds.
double Share(const QImage& pic, int stepX, const std::function<bool(int x, int y)>& test) {
    int yes = 0, all = 0;
    for (int y = 3; y < pic.height() - 3; y += 37)
        for (int x = 3; x < pic.width() - stepX - 3; x += 29) {
            ++all;
            yes += test(x, y) ? 1 : 0;
        }
    return all ? double(yes) / all : 0;
}

bool AllGrey(const QImage& pic) {
    for (int y = 0; y < pic.height(); y += 7)
        for (int x = 0; x < pic.width(); x += 7)
            if (pic.pixel(x, y) != Grey.rgb())
                return false;
    return true;
}

// Mod 256 difference of two channel values.
int Step(int a, int b) {
    return (b - a) & 255;
}

// Outside a namespace of their own the test programs share the machine's loopback and its GigE
// Vision port: one at a time uses it.
class LoopbackLock {
public:
    LoopbackLock() {
        if (g_inNamespace)
            return;
        m_fd = ::open("/tmp/orvendal-fake-gv-camera.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~LoopbackLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};

class AravisCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FakeCamera::Installed())
            GTEST_SKIP() << "arv-fake-gv-camera-0.8 (package aravis-tools) is not installed";
        ASSERT_TRUE(fake.Start());
        TuEye::CameraNotAvailable = [this](const QString& data, const QString&) { events << data; };
    }
    void TearDown() override {
        TuEye::CameraNotAvailable = nullptr;
        fake.Kill();
    }

    std::unique_ptr<TuEye> OpenEye() {
        auto eye = std::make_unique<TuEye>(std::make_unique<AravisCamera>(Address));
        dev = static_cast<AravisCamera*>(eye->device());
        return eye;
    }
    bool WaitForFrames(quint64 more) {
        const quint64 target = dev->frames() + more;
        return waitUntil([&] { return dev->frames() >= target; });
    }

    LoopbackLock lock; // before the emulator, which it outlives
    FakeCamera fake;
    AravisCamera* dev = nullptr;
    QStringList events;
};

TEST_F(AravisCameraTest, OpensTheCameraDrawsItsChangingFramesCentredAndSavesThem) {
    ASSERT_TRUE(fake.Configure("Mono8"));
    auto eye = OpenEye();
    ASSERT_TRUE(eye->IsPresent());
    EXPECT_EQ(eye->Width(), 2048); // the emulator's sensor
    EXPECT_EQ(eye->Height(), 2048);
    camera::SensorInfo info;
    dev->getSensorInfo(info);
    EXPECT_EQ(info.colorMode, camera::ColourModeMonochrome);
    int bits = 0, mode = 0;
    dev->getColorDepth(bits, mode);
    EXPECT_EQ(bits, 8);

    // The emulator's grey ramp rises by one per pixel to the right; the full-size frame shows
    // its middle, from column 520 and row 614.
    QTemporaryDir dir;
    const QString snap = dir.filePath("snap.jpg");
    QImage pic(1008, 820, QImage::Format_RGB32);
    // A host that holds the stream's thread back past the loss limit loses the camera, rightly,
    // and a lost camera saves no picture: where a loss came between the drawing and the saving,
    // both are done again once the camera is back.
    for (int attempt = 1;; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return !dev->lost(); }));
        ASSERT_TRUE(WaitForFrames(2));
        const int reopens = dev->reopens();
        ASSERT_TRUE(eye->Draw(pic, false));
        const bool saved = eye->SaveToFile(QFile::encodeName(snap)); // the frame on show
        if (saved || attempt == 3 || (!dev->lost() && dev->reopens() == reopens))
            break;
    }
    EXPECT_EQ(pic.format(), QImage::Format_RGB32);
    EXPECT_GT(Share(pic, 1,
                    [&](int x, int y) {
                        const QRgb p = pic.pixel(x, y);
                        return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) &&
                               Step(qRed(p), qRed(pic.pixel(x + 1, y))) == 1;
                    }),
              0.98);
    QImage shot(snap, "JPG");
    ASSERT_EQ(shot.size(), QSize(2048, 2048));
    EXPECT_GT(Share(pic, 0,
                    [&](int x, int y) {
                        return std::abs(qGray(pic.pixel(x, y)) - qGray(shot.pixel(x + 520, y + 614))) <= 8;
                    }),
              0.9);

    // The next frames differ.
    ASSERT_TRUE(WaitForFrames(2));
    QImage next(1008, 820, QImage::Format_RGB32);
    eye->Draw(next, false);
    EXPECT_NE(next, pic);

    // Half size: every second pixel of every second row, from column 16 and row 204.
    QImage half(1008, 820, QImage::Format_RGB32);
    ASSERT_TRUE(WaitForFrames(1));
    eye->Draw(half, true);
    eye->SaveToFile(QFile::encodeName(snap));
    EXPECT_GT(
        Share(half, 1,
              [&](int x, int y) { return Step(qRed(half.pixel(x, y)), qRed(half.pixel(x + 1, y))) == 2; }),
        0.98);
    shot.load(snap, "JPG");
    EXPECT_GT(Share(half, 0,
                    [&](int x, int y) {
                        return std::abs(qGray(half.pixel(x, y)) -
                                        qGray(shot.pixel(16 + 2 * x, 204 + 2 * y))) <= 8;
                    }),
              0.9);

    // The emulator has no BlackLevel, Gain, Gamma, ExposureAuto, white balance or auto target:
    // those settings are skipped, named once, and read back as written. GainAuto it has.
    eye->SwitchAutoGain(false);
    eye->SetBrightness(20);
    eye->SetContrast(-10);
    eye->SetBrightness(21);
    dev->flush();
    const QStringList skipped = dev->skippedFeatures();
    for (const char* f : {"BlackLevel", "Gain", "Gamma", "ExposureAuto", "AutoTargetBrightness"})
        EXPECT_EQ(skipped.count(f), 1) << f << ": " << skipped.join(",").toStdString();
    EXPECT_FALSE(skipped.contains("GainAuto"));
    EXPECT_NEAR(eye->ReadBrightness(), 21, 0.5);
    EXPECT_NEAR(eye->ReadContrast(), -10, 0.5);
    EXPECT_TRUE(events.isEmpty());
    eye.reset();
    EXPECT_EQ(fake.Read("GainAuto"), "Off"); // the last mode written reached the camera
}

TEST_F(AravisCameraTest, PixelFormatsGiveTheirDepthAndColours) {
    // The emulator paints its ramp through a colour map. Where green is full, RGB8 has red rising
    // and blue falling by 4 per pixel to the right, its Bayer mosaic the other way round by 8 per
    // 2 x 2 cell; a swapped channel or a misread mosaic turns the steps round. Mono16 is the grey
    // ramp, one step per pixel.
    struct Case {
        const char* format;
        int bits;
        int redStep, blueStep; // over two pixels
    } cases[] = {{"Mono16", 8, 2, 2}, {"RGB8", 24, 8, 256 - 8}, {"BayerRG8", 24, 256 - 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(fake.Configure(c.format, {640, 480})); // the size drawn: no need for more
        auto eye = OpenEye();
        ASSERT_TRUE(eye->IsPresent());
        EXPECT_EQ(dev->pixelFormat(), c.format);
        int bits = 0, mode = 0;
        dev->getColorDepth(bits, mode);
        EXPECT_EQ(bits, c.bits);
        ASSERT_TRUE(WaitForFrames(2));
        QImage pic(640, 480, QImage::Format_RGB32);
        eye->Draw(pic, false);
        const bool grey = c.bits == 8;
        int considered = 0, right = 0, all = 0;
        for (int y = 3; y < pic.height(); y += 7)
            for (int x = 4; x < pic.width() - 4; x += 10) { // even columns: Bayer cells pair them
                ++all;
                const QRgb p = pic.pixel(x, y), q = pic.pixel(x + 2, y);
                if (grey ? qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)
                         : qGreen(p) != 255 || qGreen(q) != 255)
                    continue;
                ++considered;
                right += Step(qRed(p), qRed(q)) == c.redStep && Step(qBlue(p), qBlue(q)) == c.blueStep;
            }
        EXPECT_GE(considered, grey ? all : all / 8);
        EXPECT_GT(right, considered * 9 / 10);
    }
}

TEST_F(AravisCameraTest, AreaOfInterestReachesTheCamera) {
    AravisCamera cam(Address);
    ASSERT_EQ(cam.initCamera(), camera::Success);
    int x = 7, y = 9, w = 5000, h = 100;
    ASSERT_EQ(cam.setAOI(camera::SetImagePosMono, x, y, w, h), camera::Success);
    EXPECT_EQ(std::tuple(x, y, w, h), std::tuple(7, 9, 2048 - 7, 100)); // cut to the sensor
    EXPECT_EQ(cam.setImageSize(camera::GetImageSizeX, 0), w);
    int bits = 0, mode = 0;
    cam.getColorDepth(bits, mode);
    uint8_t* memory = nullptr;
    int id = -1;
    ASSERT_EQ(cam.allocImageMem(w, h, bits, memory, id), camera::Success);
    ASSERT_EQ(cam.freezeVideo(0), camera::Success);
    // Frames count only when they have the memory's size, that is the area set on the camera.
    EXPECT_TRUE(waitUntil([&] { return cam.frames() >= 2; }));
    cam.exitCamera();
}

TEST_F(AravisCameraTest, LostCameraTurnsGreyOnceAndComesBackByItself) {
    const QSize sensor(640, 480); // the area the camera is opened with, and opened again with
    ASSERT_TRUE(fake.Configure("Mono8", sensor));
    auto eye = OpenEye();
    ASSERT_TRUE(eye->IsPresent());
    ASSERT_TRUE(WaitForFrames(2));
    QImage pic(320, 240, QImage::Format_RGB32);
    eye->Draw(pic, false);
    EXPECT_FALSE(AllGrey(pic));

    // The loss rule waits a few frame times as they came, never less than 0.8 s.
    const int limit = dev->lossLimitMs();
    EXPECT_GE(limit, 800);
    fake.Kill();
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            eye->Draw(pic, false);
            return AllGrey(pic);
        },
        std::max(30000, 10 * limit)));
    const qint64 lossTook = t.elapsed();
    EXPECT_LT(lossTook, 2 * limit + testtime::scaled(1000));
    // Told once: drawing on while it stays lost tells nothing more.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < testtime::quietWindow(300, lossTook)) {
        QThread::msleep(30);
        eye->Draw(pic, false);
    }
    EXPECT_EQ(events, QStringList{"Camera lost"});

    // A snapshot of the lost camera fails and writes nothing: the last frame before the loss is
    // not this stone's picture.
    EXPECT_FALSE(eye->HasPicture());
    QTemporaryDir dir;
    const QString snap = dir.filePath("lost.jpg");
    EXPECT_FALSE(eye->SaveToFile(QFile::encodeName(snap)));
    EXPECT_FALSE(QFile::exists(snap));

    ASSERT_TRUE(fake.Start());
    EXPECT_TRUE(waitUntil([&] {
        eye->Draw(pic, false);
        return !AllGrey(pic);
    }));
    EXPECT_EQ(dev->reopens(), 1);
    EXPECT_EQ(events.size(), 1);
    EXPECT_TRUE(eye->HasPicture());
    EXPECT_TRUE(eye->SaveToFile(QFile::encodeName(snap)));
    EXPECT_EQ(QImage(snap, "JPG").size(), sensor);
}

TEST_F(AravisCameraTest, NoSnapshotBeforeTheFirstFrame) {
    ASSERT_TRUE(fake.Configure("Mono8"));
    AravisCamera cam(Address);
    ASSERT_EQ(cam.initCamera(), camera::Success);
    int x = 0, y = 0, w = 2048, h = 2048, bits = 0, mode = 0;
    cam.setAOI(camera::SetImagePosMono, x, y, w, h);
    cam.getColorDepth(bits, mode);
    uint8_t* memory = nullptr;
    int id = -1;
    ASSERT_EQ(cam.allocImageMem(w, h, bits, memory, id), camera::Success);
    // Nothing captured yet: the empty image memory is not a picture.
    QTemporaryDir dir;
    const QString snap = dir.filePath("early.jpg");
    EXPECT_FALSE(cam.hasFrame());
    EXPECT_NE(cam.saveImageEx(QFile::encodeName(snap), camera::ImageFormatJpeg, 0), camera::Success);
    EXPECT_FALSE(QFile::exists(snap));
    cam.exitCamera();
}

// A camera that boots after the program (or whose cable is plugged in later) is looked for and
// used once it answers, without a second service event.
TEST_F(AravisCameraTest, CameraStartedLaterIsUsedWhenItAnswers) {
    fake.Kill();
    auto eye = OpenEye();
    EXPECT_FALSE(eye->IsPresent());
    EXPECT_EQ(events, QStringList{"is_InitCamera failed"});
    QImage pic(320, 240, QImage::Format_RGB32);
    pic.fill(Grey);
    EXPECT_FALSE(eye->LookAgain());

    ASSERT_TRUE(fake.Start());
    ASSERT_TRUE(waitUntil([&] { return eye->LookAgain(); }));
    EXPECT_TRUE(eye->IsPresent());
    EXPECT_TRUE(waitUntil([&] {
        eye->Draw(pic, false);
        return !AllGrey(pic);
    }));
    EXPECT_EQ(events, QStringList{"is_InitCamera failed"});
}

// A camera the search finds before it can be read (here: it reports no sensor width yet, as one
// still starting up may) is looked for again and used once it reads. The width is taken away before
// the program looks (the search holds the camera it finds, and the emulator then takes writes from
// that holder only), and the emulator is held while the program opens it, so that the search finds
// it when it comes back. The width is written back between the search's tries.
TEST_F(AravisCameraTest, CameraFoundBeforeItCanBeReadIsLookedForAgain) {
    constexpr guint64 sensorWidthRegister = 0x11c;
    guint32 width = 0;
    ASSERT_TRUE(fake.SetRegister(sensorWidthRegister, 0, &width));
    ASSERT_TRUE(fake.Pause());
    auto eye = OpenEye();
    EXPECT_FALSE(eye->IsPresent());
    fake.Resume();
    ASSERT_TRUE(waitUntil([&] { return dev->answers(); }));
    EXPECT_FALSE(eye->LookAgain());
    bool written = false;
    ASSERT_TRUE(waitUntil([&] {
        written = written || fake.TryWrite(sensorWidthRegister, width);
        return eye->LookAgain();
    }));
    EXPECT_TRUE(written);
    EXPECT_EQ(eye->Width(), int(width));
}

TEST_F(AravisCameraTest, WithoutAnIdTheFirstCameraFoundIsOpened) {
    // Finding a camera broadcasts a discovery: only where loopback is the only interface.
    if (!g_inNamespace)
        GTEST_SKIP() << "no private network namespace here";
    TuEye eye(std::make_unique<AravisCamera>(QString()));
    ASSERT_TRUE(eye.IsPresent());
    EXPECT_EQ(eye.Width(), 2048);
    EXPECT_TRUE(events.isEmpty());
}

TEST(AravisCameraAbsent, NoCameraAtTheAddressIsTheInitFailure) {
    LoopbackLock lock;
    QStringList events;
    TuEye::CameraNotAvailable = [&](const QString& data, const QString&) { events << data; };
    TuEye eye(std::make_unique<AravisCamera>(Address));
    TuEye::CameraNotAvailable = nullptr;
    EXPECT_FALSE(eye.IsPresent());
    EXPECT_EQ(events, QStringList{"is_InitCamera failed"});
}
} // namespace

int main(int argc, char** argv) {
    g_inNamespace = testing_network::EnterPrivateNetwork(argc, argv, NamespaceFlag);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    arv_shutdown();
    return failed;
}
