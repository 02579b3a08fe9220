// A GenICam camera (GigE Vision or USB3 Vision) through Aravis, behind the camera layer's calls.
//
// Opening and the first set-up run on the caller's thread; from then on every exchange with the
// camera runs on a thread of this object's own, and the frames arrive on Aravis's stream thread,
// which converts each complete frame into a small pool. The caller's thread only ever takes the
// newest complete frame out of the pool (no copy, no wait) and writes settings into a queue, so a
// slow or lost camera never holds it up. A camera that stops delivering frames for 0.8 s (or
// three frame periods, or a few of the frame times seen, when longer: a loaded host stretches
// them) counts as lost; it is opened again, with the same area, pixel format and settings, when it
// answers again. A camera that does not answer when it is to be opened is looked for in the
// background; answers() tells when opening it again will succeed.
#pragma once

#include "CameraDevice.h"
#include "CameraPixelFormats.h"

#include <QStringList>
#include <memory>
#include <mutex>

class AravisCamera : public CameraDevice {
public:
    // id: the camera's GenICam id as Aravis names it (vendor-model-serial, serial number, user
    // name), or its IPv4 address, which is opened directly without a discovery broadcast. Empty:
    // the first camera found.
    explicit AravisCamera(const QString& id);
    ~AravisCamera() override;

    int initCamera() override;
    int exitCamera() override;
    int setDisplayMode(int mode) override;
    int setErrorReport(int mode) override;
    int getSensorInfo(camera::SensorInfo& info) override;
    int setImageSize(int width, int height) override;
    int setAOI(int command, int& x, int& y, int& w, int& h) override;
    int getColorDepth(int& bitsPerPixel, int& colorMode) override;
    int allocImageMem(int w, int h, int bitsPerPixel, uint8_t*& memory, int& id) override;
    int setImageMem(uint8_t* memory, int id) override;
    int freeImageMem(uint8_t* memory, int id) override;
    int inquireImageMem(uint8_t* memory, int id, int& w, int& h, int& bits, int& pitch) override;
    int setColorMode(int mode) override;
    int setWhiteBalance(int mode) override;
    int freezeVideo(int wait) override;
    int isVideoFinish(bool& finished) override;
    int saveImageEx(const QByteArray& fileName, int format, int param) override;
    int setAutoParameter(int param, double& value, double& value2) override;
    int setBrightness(int value) override;
    int setContrast(int value) override;
    int setGamma(int value) override;
    const uint8_t* currentFrame(uint8_t* memory, int id) override;
    bool lost() const override;
    bool answers() const override;
    bool hasFrame() const override;

    // How long the camera may now stay without a frame before it counts as lost (ms).
    int lossLimitMs() const;

    // The camera's pixel format in use ("Mono8", "RGB8", "BayerRG8", ...).
    QString pixelFormat() const;
    // Complete frames received since opening.
    quint64 frames() const;
    // Times the camera was opened again after being lost.
    int reopens() const;
    // The features a setting wanted that the camera does not offer (each logged once).
    QStringList skippedFeatures() const;
    // Waits until the settings written so far have gone to the camera (tests).
    void flush();

    // Held while a camera is opened (its description read and parsed): Aravis's open is not safe
    // beside another open in the same process, so two cameras searched for at once, or any other
    // code of the process opening a camera, take it too.
    static std::mutex& openLock();

    struct Private;

private:
    std::unique_ptr<Private> d;
};
