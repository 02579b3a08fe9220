/*
 * Chooses which camera driver the program runs on, and implements the simulated one, which needs
 * no hardware. The environment is consulted first, then the setting, and either names the
 * simulated camera or is passed on as the id for Aravis. In the simulated camera, opening sets the
 * size to the full sensor, an allocation makes the single image memory, and each capture fills
 * that memory, which the snapshot later encodes. A capture therefore needs both an open camera and
 * allocated memory before it yields a picture.
 */
#include "CameraDevice.h"

#include "AravisCamera.h"
#include "AtomicSave.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <cstring>

// A variable holding only blanks still overrides the setting: it is not empty when tested, and
// trims to an empty id afterwards.
QString CameraDevice::choice(const QString& setting) {
    const QByteArray env = qgetenv("ORVENDAL_CAMERA");
    return (env.isEmpty() ? setting : QString::fromLocal8Bit(env)).trimmed();
}

std::unique_ptr<CameraDevice> CameraDevice::create(const QString& setting) {
    const QString which = choice(setting);
    if (which.compare("simulated", Qt::CaseInsensitive) != 0)
        return std::make_unique<AravisCamera>(which);
    auto cam = std::make_unique<SimulatedCamera>();
    const QByteArray folder = qgetenv("ORVENDAL_CAMERA_IMAGES");
    if (!folder.isEmpty())
        cam->setImageFolder(QString::fromLocal8Bit(folder));
    return cam;
}

SimulatedCamera::SimulatedCamera(int sensorWidth, int sensorHeight, bool monochrome)
    : m_sensorWidth(sensorWidth), m_sensorHeight(sensorHeight), m_monochrome(monochrome) {}

SimulatedCamera::~SimulatedCamera() = default;

void SimulatedCamera::setImageFolder(const QString& folder) {
    QDir dir(folder);
    m_pictures.clear();
    // Sorting by name makes the order of the captures repeatable. A folder without matching
    // pictures leaves the list empty, and captures fall back to the test pattern.
    for (const QString& f : dir.entryList({"*.png", "*.jpg", "*.jpeg", "*.bmp"}, QDir::Files, QDir::Name))
        m_pictures << dir.filePath(f);
    m_nextPicture = 0;
}

int SimulatedCamera::initCamera() {
    if (fails("initCamera"))
        return camera::NoSuccess;
    m_open = true;
    m_width = m_sensorWidth;
    m_height = m_sensorHeight;
    return camera::Success;
}

// Ends the life of the image memory too, so a pointer handed out by allocImageMem must not be used
// afterwards.
int SimulatedCamera::exitCamera() {
    m_open = false;
    m_memory.clear();
    return camera::Success;
}

int SimulatedCamera::setDisplayMode(int) {
    return fails("setDisplayMode") ? camera::NoSuccess : camera::Success;
}
int SimulatedCamera::setErrorReport(int) {
    return fails("setErrorReport") ? camera::NoSuccess : camera::Success;
}

int SimulatedCamera::getSensorInfo(camera::SensorInfo& info) {
    info.colorMode = m_monochrome ? camera::ColourModeMonochrome : 2;
    info.maxWidth = m_sensorWidth;
    info.maxHeight = m_sensorHeight;
    // Copies at most 31 characters; the terminating zero comes from the zeros SensorInfo starts
    // with.
    std::strncpy(info.name, "SIM-CAM", sizeof info.name - 1);
    return camera::Success;
}

int SimulatedCamera::setImageSize(int width, int height) {
    // The two query values arrive in place of a width and are tested before the clamp, which would
    // otherwise turn them into a size. The result is then a number of pixels, not a status.
    if (width == camera::GetImageSizeX)
        return m_width;
    if (width == camera::GetImageSizeY)
        return m_height;
    m_width = std::clamp(width, 1, m_sensorWidth);
    m_height = std::clamp(height, 1, m_sensorHeight);
    return camera::Success;
}

// Corrects the caller's rectangle in place and stores nothing. The position is limited first,
// since the room left for the size depends on it: on a sensor 1280 wide, x 1000 with w 500 comes
// back as w 280. Keeping x below the sensor width leaves at least one pixel, so the clamp's upper
// bound never falls under its lower one.
int SimulatedCamera::setAOI(int, int& x, int& y, int& w, int& h) {
    x = std::clamp(x, 0, m_sensorWidth - 1);
    y = std::clamp(y, 0, m_sensorHeight - 1);
    w = std::clamp(w, 1, m_sensorWidth - x);
    h = std::clamp(h, 1, m_sensorHeight - y);
    return camera::Success;
}

int SimulatedCamera::getColorDepth(int& bitsPerPixel, int& colorMode) {
    bitsPerPixel = m_monochrome ? 8 : 24;
    colorMode = m_monochrome ? 6 : 1;
    return camera::Success;
}

int SimulatedCamera::allocImageMem(int w, int h, int bitsPerPixel, uint8_t*& memory, int& id) {
    if (fails("allocImageMem") || w <= 0 || h <= 0 || bitsPerPixel <= 0)
        return camera::NoSuccess;
    m_memoryWidth = w;
    m_memoryHeight = h;
    m_memoryBits = bitsPerPixel;
    // Whole bytes per pixel, with each row rounded up to a multiple of 4 bytes: 5 pixels of 24
    // bits take 15 bytes and get a pitch of 16.
    m_memoryPitch = ((w * ((bitsPerPixel + 7) / 8)) + 3) & ~3;
    // There is one memory only, so a second allocation replaces the first and makes its pointer
    // invalid.
    m_memory.assign(static_cast<size_t>(m_memoryPitch) * h, 0);
    memory = m_memory.data();
    id = 1;
    return camera::Success;
}

int SimulatedCamera::setImageMem(uint8_t*, int) {
    return camera::Success;
}

int SimulatedCamera::freeImageMem(uint8_t*, int) {
    m_memory.clear();
    return camera::Success;
}

int SimulatedCamera::inquireImageMem(uint8_t*, int, int& w, int& h, int& bits, int& pitch) {
    if (m_memory.empty())
        return camera::NoSuccess;
    w = m_memoryWidth;
    h = m_memoryHeight;
    bits = m_memoryBits;
    pitch = m_memoryPitch;
    return camera::Success;
}

int SimulatedCamera::setColorMode(int) {
    return camera::Success;
}

int SimulatedCamera::setWhiteBalance(int mode) {
    m_whiteBalance = mode;
    return camera::Success;
}

// A fixed frame wins over the folder's pictures, and those over the test pattern.
QImage SimulatedCamera::currentPicture() {
    if (!m_frame.isNull())
        return m_frame;
    if (!m_pictures.isEmpty()) {
        QImage img(m_pictures.at(m_nextPicture % m_pictures.size()));
        // Advances even when the picture could not be read, so one bad file costs a single
        // capture, which shows the test pattern, and the next capture tries the following file.
        ++m_nextPicture;
        if (!img.isNull())
            return img;
    }
    // Test pattern: grey ramps with a cross hair, moving a little with each capture.
    QImage img(m_memoryWidth, m_memoryHeight, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            // The ramp wraps at 256 and shifts by one pixel per capture: at x 10 after 250
            // captures the red value is 260 & 0xFF, which is 4.
            line[3 * x] = static_cast<uchar>((x + m_captures) & 0xFF);
            line[3 * x + 1] = static_cast<uchar>(y & 0xFF);
            line[3 * x + 2] = static_cast<uchar>(((x ^ y) >> 2) & 0xFF);
        }
    }
    QPainter p(&img);
    p.setPen(Qt::white);
    p.drawLine(img.width() / 2, 0, img.width() / 2, img.height());
    p.drawLine(0, img.height() / 2, img.width(), img.height() / 2);
    return img;
}

void SimulatedCamera::capture() {
    if (m_memory.empty())
        return;
    const int bpp = (m_memoryBits + 7) / 8;
    // Scaling ignores the aspect ratio, so the picture covers the memory exactly; the conversion
    // guarantees the three bytes per pixel, red first, that the loop reads.
    QImage pic =
        currentPicture().scaled(m_memoryWidth, m_memoryHeight).convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < m_memoryHeight; ++y) {
        const uchar* src = pic.constScanLine(y);
        // Rows are located by the pitch, not by width times pixel size, because padding may follow
        // the last pixel.
        uint8_t* dst = m_memory.data() + static_cast<size_t>(y) * m_memoryPitch;
        for (int x = 0; x < m_memoryWidth; ++x) {
            const uchar r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
            // One byte per pixel takes the mean of the three colours. Wider pixels are stored blue
            // first, the order saveImageEx relies on when it names the image format.
            if (bpp == 1)
                dst[x] = static_cast<uint8_t>((r + g + b) / 3);
            else
                for (int k = 0; k < bpp; ++k)
                    dst[x * bpp + k] = k == 0 ? b : k == 1 ? g : k == 2 ? r : 0xFF;
        }
    }
    ++m_captures;
}

// The capture is done before this returns, whatever wait asks for, which is why isVideoFinish can
// answer true at once.
int SimulatedCamera::freezeVideo(int) {
    if (!m_open)
        return camera::NoSuccess;
    capture();
    return camera::Success;
}

int SimulatedCamera::isVideoFinish(bool& finished) {
    finished = true;
    return camera::Success;
}

int SimulatedCamera::saveImageEx(const QByteArray& fileName, int format, int) {
    if (m_memory.empty() || format != camera::ImageFormatJpeg)
        return camera::NoSuccess;
    const int bpp = (m_memoryBits + 7) / 8;
    // The image refers to the camera's memory without copying it, so that memory must stay
    // allocated and unchanged until the encoding is done.
    QImage img(m_memory.data(), m_memoryWidth, m_memoryHeight, m_memoryPitch,
               bpp == 1   ? QImage::Format_Grayscale8
               : bpp == 3 ? QImage::Format_BGR888
                          : QImage::Format_RGB32);
    // Encoded in memory first: a snapshot that cannot be written whole leaves the old file as it was.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !img.save(&buffer, "JPG"))
        return camera::NoSuccess;
    return AtomicSave::write(QString::fromLocal8Bit(fileName), jpeg) ? camera::Success : camera::NoSuccess;
}

int SimulatedCamera::setAutoParameter(int param, double& value, double&) {
    switch (param) {
    case camera::AutoBrightnessReference:
        m_autoReference = value;
        break;
    case camera::AutoGain:
        m_autoGain = value != 0.0;
        break;
    case camera::AutoSpeed:
        m_autoSpeed = value;
        break;
    default:
        return camera::NoSuccess;
    }
    return camera::Success;
}

int SimulatedCamera::setBrightness(int value) {
    // The query value lies far outside 0 to 255, so it cannot be mistaken for a brightness;
    // setContrast relies on the same for its range up to 511.
    if (value == camera::GetBrightness)
        return m_brightness;
    m_brightness = std::clamp(value, 0, 255);
    return camera::Success;
}

int SimulatedCamera::setContrast(int value) {
    if (value == camera::GetContrast)
        return m_contrast;
    m_contrast = std::clamp(value, 0, 511);
    return camera::Success;
}

int SimulatedCamera::setGamma(int value) {
    m_gamma = value;
    return camera::Success;
}
