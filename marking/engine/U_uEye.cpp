#include "U_uEye.h"

#include <QPainter>
#include <cmath>
#include <cstring>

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
    Open();
}

TuEye::~TuEye() {
    if (Connected) {
        if (ImageMemPnt)
            m_device->freeImageMem(ImageMemPnt, ImageMemID);
        m_device->exitCamera();
    }
    ImageMemPnt = nullptr;
    ImageMemID = -1;
}

void TuEye::Open() {
    Connected = false;
    if (!m_device || m_device->initCamera() != camera::Success) {
        report("is_InitCamera failed");
        return;
    }
    m_opened = true;
    if (m_device->setDisplayMode(1) != camera::Success || m_device->setErrorReport(0) != camera::Success) {
        m_device->exitCamera();
        m_opened = false;
        report("is_SetDisplayMode or is_SetErrorReport failed");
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
    Connected = true;
    SetContrast(7);
    SetBrightness(0);
}

int TuEye::Width() {
    return Connected ? m_device->setImageSize(camera::GetImageSizeX, 0) : 0;
}
int TuEye::Height() {
    return Connected ? m_device->setImageSize(camera::GetImageSizeY, 0) : 0;
}

void TuEye::SetBrightness(float value) {
    if (!Connected)
        return;
    const double x = std::clamp(static_cast<double>(value), -50.0, 50.0);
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

bool TuEye::Draw(QImage& BitMap, bool HalfSize) {
    if (!Connected || !ImageMemPnt)
        return true;
    bool finished = false;
    m_device->isVideoFinish(finished);
    BitMap.fill(Qt::black);

    int w = 0, h = 0, bits = 0, pitch = 0;
    if (m_device->inquireImageMem(ImageMemPnt, ImageMemID, w, h, bits, pitch) != camera::Success)
        return true;
    int bpp;
    QImage::Format fmt;
    switch (bits) {
    case 8:
        bpp = 1;
        fmt = QImage::Format_Grayscale8;
        break;
    case 15:
        bpp = 2;
        fmt = QImage::Format_RGB555;
        break;
    case 16:
        bpp = 2;
        fmt = QImage::Format_RGB16;
        break;
    case 24:
        bpp = 3;
        fmt = QImage::Format_BGR888;
        break;
    case 32:
        bpp = 4;
        fmt = QImage::Format_RGB32;
        break;
    default:
        return true;
    }
    if (BitMap.format() != fmt || BitMap.isNull()) {
        const QSize size = BitMap.size();
        BitMap = QImage(size, fmt);
        BitMap.fill(Qt::black);
    }
    const int step = HalfSize ? 2 : 1;
    if (HalfSize) {
        w /= 2;
        h /= 2;
    }
    int ox = (BitMap.width() - w) / 2;
    int oy = (BitMap.height() - h) / 2;
    w = std::min(w, BitMap.width());
    h = std::min(h, BitMap.height());
    const uint8_t* src = ImageMemPnt;
    if (oy < 0) {
        src += static_cast<size_t>(-oy) * step * pitch;
        oy = 0;
    }
    const int srcX = ox < 0 ? -ox * step : 0;
    const int dstX = ox > 0 ? ox : 0;
    const int copyW = std::min(w, BitMap.width() - dstX);
    for (int r = 0; r < h; ++r) {
        uchar* dst = BitMap.scanLine(r + oy) + static_cast<size_t>(dstX) * bpp;
        const uint8_t* s = src + static_cast<size_t>(srcX) * bpp;
        if (step == 1) {
            std::memcpy(dst, s, static_cast<size_t>(copyW) * bpp);
        } else {
            for (int x = 0; x < copyW; ++x)
                std::memcpy(dst + static_cast<size_t>(x) * bpp, s + static_cast<size_t>(x) * 2 * bpp, bpp);
        }
        src += static_cast<size_t>(pitch) * step;
    }
    m_device->freezeVideo(0);
    return true;
}

bool TuEye::SaveToFile(const QByteArray& FName) {
    return Connected && m_device->saveImageEx(FName, camera::ImageFormatJpeg, 0) == camera::Success;
}
