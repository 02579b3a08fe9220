// The camera wrapper: opens the first camera with its full sensor area, keeps one image memory
// that the camera captures into, copies the current frame into a picture for the video view,
// saves snapshots and maps the operator's brightness and contrast (-50 ... 50) onto the camera.
#pragma once

#include "platform/CameraDevice.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class TuEye {
public:
    // Opens the default camera device.
    TuEye();
    // Opens the given device (tests, other kinds of camera).
    explicit TuEye(std::unique_ptr<CameraDevice> device);
    ~TuEye();

    bool IsPresent() const { return Connected; }
    // A camera that could not be opened and now answers is opened (without a further service
    // event); true when it is present from now on.
    bool LookAgain();
    // The camera shows a picture of now: present, not lost, and its first frame has come.
    bool HasPicture() const;
    int Width();
    int Height();
    // Copies the current frame into the picture, centred, and starts the next capture. The picture
    // becomes (or stays) 32 bits deep; what the frame does not cover takes the brush, and so does
    // all of it while the camera is lost.
    bool Draw(QImage& BitMap, bool HalfSize, QColor Brush = QColor(56, 56, 56));
    // False when the picture could not be written (the old file, if any, stays), and when the
    // camera has no picture of now (lost, or no frame yet): then nothing is written.
    bool SaveToFile(const QByteArray& FName);

    void SetBrightness(float x);
    float ReadBrightness();
    void SetContrast(float x);
    float ReadContrast();
    void SwitchAutoGain(bool v);
    bool AutoGain() const { return fUseAutoGain; }

    // Service event hook for camera failures (kind "CameraNotAvailable": data, new value).
    static std::function<void(const QString& data, const QString& newValue)> CameraNotAvailable;

    CameraDevice* device() const { return m_device.get(); }

private:
    void Open(bool Again = false);

    std::unique_ptr<CameraDevice> m_device;
    bool Connected = false;
    bool m_opened = false; // the device was initialised and not yet closed
    camera::SensorInfo SensorInfo;
    int fMaxWidth = 0, fMaxHeight = 0;
    uint8_t* ImageMemPnt = nullptr;
    int ImageMemID = -1;
    int BitsPerPixel = 0, ColorMode = 0;
    double fGainRef = 128;
    int fGamma = 100;
    bool fUseAutoGain = false;
    bool m_lostReported = false;
};
