// Camera layer: the operations the camera wrapper needs of a camera driver. Two devices: a GenICam
// camera (GigE Vision, USB3 Vision) through Aravis (AravisCamera.h), and a simulated camera (test
// pattern or pictures from a folder). Every call answers 0 on success, as the driver's calls do.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

namespace camera {

constexpr int Success = 0;
constexpr int NoSuccess = -1;

constexpr int GetImageSizeX = 0x8000;
constexpr int GetImageSizeY = 0x8001;
constexpr int GetBrightness = 0x8000;
constexpr int GetContrast = 0x8000;
constexpr int SetImagePosMono = 0x8002;
constexpr int SetImagePosColour = 0x8006;
constexpr int AutoBrightnessReference = 0x8000;
constexpr int AutoSpeed = 0x8006;
constexpr int AutoGain = 0x8800;
constexpr int ColourModeMonochrome = 1;
constexpr int ImageFormatJpeg = 1;

struct SensorInfo {
    uint8_t colorMode = 0; // 1: monochrome sensor
    int maxWidth = 0;
    int maxHeight = 0;
    char name[32] = {};
};

} // namespace camera

class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    virtual int initCamera() = 0;
    virtual int exitCamera() = 0;
    virtual int setDisplayMode(int mode) = 0;
    virtual int setErrorReport(int mode) = 0;
    virtual int getSensorInfo(camera::SensorInfo& info) = 0;
    // With GetImageSizeX/Y as width, answers the current width/height.
    virtual int setImageSize(int width, int height) = 0;
    virtual int setAOI(int command, int& x, int& y, int& w, int& h) = 0;
    virtual int getColorDepth(int& bitsPerPixel, int& colorMode) = 0;
    virtual int allocImageMem(int w, int h, int bitsPerPixel, uint8_t*& memory, int& id) = 0;
    virtual int setImageMem(uint8_t* memory, int id) = 0;
    virtual int freeImageMem(uint8_t* memory, int id) = 0;
    virtual int inquireImageMem(uint8_t* memory, int id, int& w, int& h, int& bits, int& pitch) = 0;
    virtual int setColorMode(int mode) = 0;
    virtual int setWhiteBalance(int mode) = 0;
    virtual int freezeVideo(int wait) = 0;
    virtual int isVideoFinish(bool& finished) = 0;
    virtual int saveImageEx(const QByteArray& fileName, int format, int param) = 0;
    virtual int setAutoParameter(int param, double& value, double& value2) = 0;
    // With GetBrightness/GetContrast, answers the current value.
    virtual int setBrightness(int value) = 0;
    virtual int setContrast(int value) = 0;
    virtual int setGamma(int value) = 0;

    // The memory a draw copies the current frame from. A camera that captures into the image
    // memory answers that memory; one that captures into a pool of its own answers its newest
    // complete frame, left untouched until the next call (nullptr while there is none yet).
    virtual const uint8_t* currentFrame(uint8_t* memory, int /*id*/) { return memory; }
    // True while a camera that was open has stopped delivering (cable pulled, stream failed, no
    // answer). Such a camera is opened again by itself when it comes back.
    virtual bool lost() const { return false; }
    // After a failed initCamera: true once the camera answers, so that opening it again is worth
    // trying. A device that cannot tell answers false.
    virtual bool answers() const { return false; }
    // Whether there is a current frame from the camera as it is now (false while lost, and before
    // the first frame).
    virtual bool hasFrame() const { return !lost(); }

    // The camera to use. The environment variable ORVENDAL_CAMERA, when set, overrides `choice`
    // (the setting Video/Camera): "simulated" is the simulated camera, with its pictures taken
    // from the folder named by ORVENDAL_CAMERA_IMAGES when set; empty is the first GenICam camera
    // found; any other text is the GenICam id (or network address) of the camera to open.
    static std::unique_ptr<CameraDevice> create(const QString& choice);
    static std::unique_ptr<CameraDevice> createDefault() { return create(QString()); }
    static QString choice(const QString& setting);
};

// A camera that captures a test pattern, or cycles through the pictures of a folder.
class SimulatedCamera : public CameraDevice {
public:
    SimulatedCamera(int sensorWidth = 1280, int sensorHeight = 1024, bool monochrome = false);
    ~SimulatedCamera() override;

    void setImageFolder(const QString& folder);
    // Makes the named call ("initCamera", "setDisplayMode", "allocImageMem", ...) fail.
    void failCall(const QString& name) { m_failing << name; }
    // A fixed frame for the next captures (scaled to the image memory).
    void setFrame(const QImage& frame) { m_frame = frame; }
    // Stops sending frames (a pulled cable) or sends them again; a camera that stopped is lost.
    void setSending(bool sending) { m_sending = sending; }
    bool lost() const override { return m_open && !m_sending; }

    // What the wrapper handed to the camera, for tests.
    int brightness() const { return m_brightness; }
    int contrast() const { return m_contrast; }
    int gamma() const { return m_gamma; }
    bool autoGain() const { return m_autoGain; }
    double autoReference() const { return m_autoReference; }
    double autoSpeed() const { return m_autoSpeed; }
    int whiteBalance() const { return m_whiteBalance; }
    int captures() const { return m_captures; }
    bool open() const { return m_open; }
    bool memoryAllocated() const { return !m_memory.empty(); }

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

private:
    bool fails(const char* name) const { return m_failing.contains(QLatin1String(name)); }
    QImage currentPicture();
    void capture();

    int m_sensorWidth, m_sensorHeight;
    bool m_monochrome;
    bool m_open = false;
    int m_width = 0, m_height = 0;
    int m_bits = 0;
    std::vector<uint8_t> m_memory;
    int m_memoryWidth = 0, m_memoryHeight = 0, m_memoryBits = 0, m_memoryPitch = 0;
    int m_brightness = 128, m_contrast = 215, m_gamma = 100;
    bool m_autoGain = false;
    double m_autoReference = 128, m_autoSpeed = 50;
    int m_whiteBalance = 0;
    int m_captures = 0;
    QStringList m_failing;
    QStringList m_pictures;
    int m_nextPicture = 0;
    QImage m_frame;
    bool m_sending = true;
};
