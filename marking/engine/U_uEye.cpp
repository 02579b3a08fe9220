/*
 * Drives one camera through a CameraDevice: opening it sets the full sensor area, allocates one
 * image memory and starts a capture. Draw() then copies the current frame into the caller's 32-bit
 * picture and starts the next capture, so repeated drawing keeps the video going. Brightness and
 * contrast take one of two routes, chosen by fUseAutoGain: a gain reference and gamma, or the
 * camera's own brightness and contrast settings. Connected guards the public operations, while
 * m_opened already holds during the setup.
 */
#include "U_uEye.h"

#include <QPainter>
#include <QRegion>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

std::function<void(const QString&, const QString&)> TuEye::CameraNotAvailable;

namespace {
int roundEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

void report(const QString& text) {
    if (TuEye::CameraNotAvailable)
        TuEye::CameraNotAvailable(text, QString());
}
} // namespace

TuEye::TuEye() : TuEye(CameraDevice::createDefault()) {}

TuEye::TuEye(std::unique_ptr<CameraDevice> device) : m_device(std::move(device)) {
    // A failure here is reported through the static hook, so the hook must be set before
    // construction to receive it.
    Open();
}

TuEye::~TuEye() {
    if (Connected) {
        // The image memory is released while the camera is still open; exitCamera() comes last.
        if (ImageMemPnt)
            m_device->freeImageMem(ImageMemPnt, ImageMemID);
        m_device->exitCamera();
    }
    ImageMemPnt = nullptr;
    ImageMemID = -1;
}

void TuEye::Open(bool Again) {
    Connected = false;
    // A camera that is looked for again was reported when it first failed.
    auto fail = [Again](const QString& text) {
        if (!Again)
            report(text);
    };
    if (!m_device || m_device->initCamera() != camera::Success) {
        fail("is_InitCamera failed");
        return;
    }
    // Set well before Connected, because SwitchAutoGain() is called during the setup below: its
    // brightness and contrast calls return early then, but this flag lets the auto parameters
    // reach the device.
    m_opened = true;
    if (m_device->setDisplayMode(1) != camera::Success || m_device->setErrorReport(0) != camera::Success) {
        // The device is closed again so that LookAgain() can start from initCamera().
        m_device->exitCamera();
        m_opened = false;
        fail("is_SetDisplayMode or is_SetErrorReport failed");
        return;
    }
    m_device->getSensorInfo(SensorInfo);
    fMaxWidth = SensorInfo.maxWidth;
    fMaxHeight = SensorInfo.maxHeight;
    m_device->setImageSize(fMaxWidth, fMaxHeight);

    int x = 0, y = 0, w = fMaxWidth, h = fMaxHeight;
    const bool mono = SensorInfo.colorMode == camera::ColourModeMonochrome;
    m_device->setAOI(mono ? camera::SetImagePosMono : camera::SetImagePosColour, x, y, w, h);
    m_device->getColorDepth(BitsPerPixel, ColorMode);

    if (m_device->allocImageMem(w, h, BitsPerPixel, ImageMemPnt, ImageMemID) != camera::Success) {
        // Without image memory the camera still counts as present; Draw() and HasPicture() test
        // the pointer for this case.
        ImageMemPnt = nullptr;
        ImageMemID = -1;
    } else {
        m_device->setImageMem(ImageMemPnt, ImageMemID);
        m_device->setImageSize(w, h);
        m_device->setDisplayMode(1);
        m_device->setColorMode(ColorMode);
        SwitchAutoGain(true);
        if (!mono)
            m_device->setWhiteBalance(2);
    }
    if (ImageMemPnt)
        m_device->freezeVideo(0);
    // Must precede the two calls below, which do nothing while Connected is false. With auto gain
    // on, they set gamma 72 and gain reference 128.
    Connected = true;
    SetContrast(7);
    SetBrightness(0);
}

bool TuEye::LookAgain() {
    if (Connected || !m_device || !m_device->answers())
        return false;
    Open(true);
    return Connected;
}

bool TuEye::HasPicture() const {
    return Connected && ImageMemPnt && m_device->hasFrame();
}

int TuEye::Width() {
    // Given a query constant instead of a size, the setter returns the present value.
    return Connected ? m_device->setImageSize(camera::GetImageSizeX, 0) : 0;
}
int TuEye::Height() {
    return Connected ? m_device->setImageSize(camera::GetImageSizeY, 0) : 0;
}

void TuEye::SetBrightness(float value) {
    if (!Connected)
        return;
    const double x = std::clamp(static_cast<double>(value), -50.0, 50.0);
    // Maps -50 to 0, 0 to 127.5 (rounded to 128) and 50 to 255.
    const double b = (x + 50.0) * 255.0 / 100.0;
    if (fUseAutoGain) {
        fGainRef = roundEven(b);
        double zero = 0;
        m_device->setAutoParameter(camera::AutoBrightnessReference, fGainRef, zero);
    } else {
        m_device->setBrightness(roundEven(b));
    }
}

float TuEye::ReadBrightness() {
    if (!Connected)
        return 0;
    if (fUseAutoGain)
        return static_cast<float>(fGainRef * 100.0 / 255.0 - 50.0);
    return static_cast<float>(m_device->setBrightness(camera::GetBrightness) * 100.0 / 255.0 - 50.0);
}

void TuEye::SetContrast(float value) {
    if (!Connected)
        return;
    const double x = std::clamp(static_cast<double>(value), -50.0, 50.0);
    if (fUseAutoGain) {
        // A logarithmic scale in hundredths: -50 gives gamma 1000, 0 gives 100 and 50 gives 10.
        // ReadContrast() inverts it, so 7 is stored as 72 and reads back as about 7.1.
        fGamma = roundEven(100.0 * std::pow(10.0, -x / 50.0));
        m_device->setGamma(fGamma);
    } else {
        m_device->setContrast(roundEven((x + 50.0) * 511.0 / 100.0));
    }
}

float TuEye::ReadContrast() {
    if (!Connected)
        return 0;
    if (fUseAutoGain)
        return static_cast<float>(-50.0 * std::log10(fGamma / 100.0));
    return static_cast<float>(m_device->setContrast(camera::GetContrast) * 100.0 / 511.0 - 50.0);
}

void TuEye::SwitchAutoGain(bool v) {
    // Return the mode still in force to neutral before switching.
    SetBrightness(0);
    SetContrast(0);
    // Changed only after the two resets, since they pick their route by this flag.
    fUseAutoGain = v;
    if (!m_opened)
        return;
    double zero = 0;
    if (v) {
        double on = 1.0, speed = 100.0;
        m_device->setAutoParameter(camera::AutoGain, on, zero);
        m_device->setAutoParameter(camera::AutoSpeed, speed, zero);
    } else {
        double off = 0.0;
        m_device->setAutoParameter(camera::AutoGain, off, zero);
    }
}

namespace {
// One row of camera memory into 32-bit picture pixels, taking every step-th source pixel.
void convertRow(const uint8_t* s, uint32_t* d, int n, int bits, int step) {
    // The step must be 1 or 2: the 8-bit and 32-bit cases treat anything but 1 as 2. The caller
    // limits n to what fits in both rows.
    switch (bits) {
    case 8:
        if (step == 1) {
            int x = 0;
#ifdef __SSE2__
            // Sixteen grey pixels at a time: the grey byte three times and an opaque fourth.
            const __m128i opaque = _mm_set1_epi8(char(0xFF));
            for (; x + 16 <= n; x += 16) {
                const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
                const __m128i gg0 = _mm_unpacklo_epi8(g, g), gg1 = _mm_unpackhi_epi8(g, g);
                const __m128i ga0 = _mm_unpacklo_epi8(g, opaque), ga1 = _mm_unpackhi_epi8(g, opaque);
                auto* out = reinterpret_cast<__m128i*>(d + x);
                // Interleaving the pairs (g, g) and (g, 0xFF) yields the bytes g, g, g, 0xFF, one
                // opaque pixel per source byte.
                _mm_storeu_si128(out, _mm_unpacklo_epi16(gg0, ga0));
                _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(gg0, ga0));
                _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(gg1, ga1));
                _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(gg1, ga1));
            }
#endif
            // Finishes what the blocks of sixteen leave: of 37 pixels the last 5, or the whole row
            // without SSE2.
            for (; x < n; ++x)
                d[x] = 0xFF000000u | uint32_t(s[x]) * 0x010101u;
        } else
            for (int x = 0; x < n; ++x)
                d[x] = 0xFF000000u | uint32_t(s[2 * x]) * 0x010101u;
        break;
    case 15:
    case 16:
        for (int x = 0; x < n; ++x) {
            const unsigned p = unsigned(s[2 * x * step]) | unsigned(s[2 * x * step + 1]) << 8;
            unsigned r, g, b;
            if (bits == 15) {
                r = (p >> 10) & 31;
                g = (p >> 5) & 31;
                b = p & 31;
                g = (g << 3) | (g >> 2);
            } else {
                r = (p >> 11) & 31;
                g = (p >> 5) & 63;
                b = p & 31;
                g = (g << 2) | (g >> 4);
            }
            // Repeating the top bits at the bottom stretches 5 bits to the full range: 31 becomes
            // 255 and 16 becomes 132, where a plain shift would stop at 248.
            r = (r << 3) | (r >> 2);
            b = (b << 3) | (b >> 2);
            d[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
        break;
    case 24:
        for (int x = 0; x < n; ++x) {
            const uint8_t* p = s + 3 * x * step;
            // The source bytes lie in the order blue, green, red.
            d[x] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        break;
    case 32:
        if (step == 1)
            std::memcpy(d, s, size_t(n) * 4);
        else
            for (int x = 0; x < n; ++x)
                std::memcpy(d + x, s + 8 * x, 4);
        break;
    }
}
} // namespace

bool TuEye::Draw(QImage& BitMap, bool HalfSize, QColor Brush) {
    if (!Connected || !ImageMemPnt)
        return true;
    bool finished = false;
    m_device->isVideoFinish(finished);
    // The picture stays 32 bits deep whatever the camera's depth, so that the overlay drawn on it
    // keeps its colours.
    if (BitMap.isNull())
        return true;
    if (BitMap.format() != QImage::Format_RGB32)
        BitMap = BitMap.convertToFormat(QImage::Format_RGB32);

    // A camera that stopped delivering shows the brush alone, and is reported once per loss.
    if (m_device->lost()) {
        if (!m_lostReported)
            report("Camera lost");
        m_lostReported = true;
        BitMap.fill(Brush);
        return true;
    }
    m_lostReported = false;

    int w = 0, h = 0, bits = 0, pitch = 0;
    const uint8_t* frame = nullptr;
    if (m_device->inquireImageMem(ImageMemPnt, ImageMemID, w, h, bits, pitch) == camera::Success &&
        (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32))
        frame = m_device->currentFrame(ImageMemPnt, ImageMemID);
    if (!frame) {
        BitMap.fill(Brush);
        return true;
    }
    // Rounded up to whole bytes, so 15 bits also count as 2.
    const int bpp = (bits + 7) / 8;
    const int step = HalfSize ? 2 : 1;
    if (HalfSize) {
        w /= 2;
        h /= 2;
    }
    // A negative offset means the frame is larger than the picture and is cropped evenly. A 1280 x
    // 1024 frame at half size is 640 x 512; on a 640 x 480 picture ox is 0 and oy is -16.
    int ox = (BitMap.width() - w) / 2;
    int oy = (BitMap.height() - h) / 2;
    w = std::min(w, BitMap.width());
    h = std::min(h, BitMap.height());
    const uint8_t* src = frame;
    if (oy < 0) {
        // Offsets count picture pixels, so they are multiplied by the step to get source rows: -16
        // at half size skips 32 rows.
        src += static_cast<size_t>(-oy) * step * pitch;
        oy = 0;
    }
    const int srcX = ox < 0 ? -ox * step : 0;
    const int dstX = ox > 0 ? ox : 0;
    const int copyW = std::min(w, BitMap.width() - dstX);

    // The brush fills what the frame leaves uncovered (all of it is covered by a large frame).
    if (oy > 0 || oy + h < BitMap.height() || dstX > 0 || dstX + copyW < BitMap.width()) {
        QPainter p(&BitMap);
        // Writes the brush colour as it is instead of blending it with the old picture.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        const QRect all = BitMap.rect(), covered(dstX, oy, copyW, h);
        for (const QRect& r : QRegion(all).subtracted(covered))
            p.fillRect(r, Brush);
    }
    // Fetched after the painter's block has ended; bits() also detaches the picture, so other
    // QImage copies sharing its data stay unchanged.
    uchar* rows = BitMap.bits();
    const qsizetype rowBytes = BitMap.bytesPerLine();
    for (int r = 0; r < h; ++r) {
        auto* dst = reinterpret_cast<uint32_t*>(rows + (r + oy) * rowBytes) + dstX;
        convertRow(src + static_cast<size_t>(srcX) * bpp, dst, copyW, bits, step);
        // Advances by the pitch, not the row width, since camera rows may be padded; half size
        // passes over every second row.
        src += static_cast<size_t>(pitch) * step;
    }
    // The next capture is requested only after the last row has been copied out of the image
    // memory.
    m_device->freezeVideo(0);
    return true;
}

bool TuEye::SaveToFile(const QByteArray& FName) {
    // HasPicture() comes first, so without a current frame the device is not asked to write.
    return HasPicture() && m_device->saveImageEx(FName, camera::ImageFormatJpeg, 0) == camera::Success;
}
