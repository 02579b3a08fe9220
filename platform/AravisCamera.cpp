#include "AravisCamera.h"

#include "JpegWriter.h"

#include <QHostAddress>
#include <algorithm>
// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <arv.h>
#pragma pop_macro("signals")
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// The device

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

QString takeError(GError*& e) {
    const QString text = e ? QString::fromUtf8(e->message) : QString();
    g_clear_error(&e);
    return text;
}

int pitchFor(int w, int bits) {
    return (w * ((bits + 7) / 8) + 3) & ~3;
}

// The local address from which the camera at `device` is reached: the kernel's choice for a
// datagram socket connected to it (connecting sends nothing).
QByteArray localAddressFor(const QHostAddress& device) {
    QByteArray result = QByteArrayLiteral("0.0.0.0");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = htonl(device.toIPv4Address());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        result = QHostAddress(ntohl(local.sin_addr.s_addr)).toString().toLatin1();
    ::close(fd);
    return result;
}

enum class Setting { Brightness, Contrast, Gamma, AutoGain, AutoReference, WhiteBalance };
} // namespace

struct AravisCamera::Private {
    QByteArray id;       // as configured
    QByteArray reopenId; // how the open camera is found again
    ArvCamera* cam = nullptr;
    ArvStream* stream = nullptr;
    std::atomic<bool> controlLost{false};
    std::atomic<bool> isLost{false};
    std::atomic<bool> accepting{false}; // frames count as the camera being back
    std::atomic<int> reopenCount{0};
    std::atomic<bool> streamWanted{false}; // set by the caller's first capture
    bool streaming = false;                // worker only
    Clock::time_point lastAttempt;

    // Fixed once open.
    int sensorW = 0, sensorH = 0;
    int xInc = 1, yInc = 1, wInc = 1, hInc = 1, wMin = 1, hMin = 1;
    QString format;
    int bits = 0;
    QByteArray model;
    std::chrono::milliseconds staleAfter{800};

    // The area of interest (caller's thread; the worker gets a copy in its command).
    int aoiX = 0, aoiY = 0, aoiW = 0, aoiH = 0;

    // Image memory of the wrapper, and the pool the stream thread converts frames into.
    std::vector<uint8_t> memory;
    int memW = 0, memH = 0, memBits = 0, memPitch = 0;
    std::mutex frameMutex;
    std::vector<uint8_t> pool[3];
    int ready = -1, shown = -1;
    Clock::time_point lastFrame;
    std::atomic<quint64> frameCount{0};
    // Frames since the stream was (re)started, and the time between frames as it was seen: the
    // mean and a peak that decays towards it. A loaded host stretches both, and the loss rule
    // with them.
    quint64 streamFrames = 0;
    quint64 generation = 0; // goes up when the camera is closed: a frame converted meanwhile is dropped
    Clock::time_point streamStarted;
    double meanIntervalMs = 0, peakIntervalMs = 0;

    // Settings as last written; re-applied when the camera is opened again.
    mutable std::mutex valuesMutex;
    int brightness = 128, contrast = 215, gamma = 100, whiteBalance = 0;
    double autoReference = 128;
    bool autoGain = false;
    bool written[6] = {};
    QStringList skipped;

    // Looking for a camera that did not answer when it was to be opened: a thread of its own, so
    // that the caller never waits for a camera that is not there. What it opens waits in `found`
    // for the next initCamera.
    std::thread searcher;
    std::mutex searchMutex;
    std::condition_variable searchWake;
    bool searchStopping = false;
    ArvCamera* found = nullptr;
    std::atomic<bool> answering{false};

    // The camera the search opened, if any; the search ends.
    ArvCamera* takeFound() {
        ArvCamera* c = nullptr;
        {
            std::lock_guard lk(searchMutex);
            std::swap(c, found);
        }
        stopSearch();
        return c;
    }

    void startSearch() {
        if (searcher.joinable())
            return;
        {
            std::lock_guard lk(searchMutex);
            searchStopping = false;
        }
        // An address is asked directly; finding the first camera broadcasts a discovery, which
        // goes out less often.
        QHostAddress address;
        const bool direct = !id.isEmpty() && address.setAddress(QString::fromLatin1(id));
        const auto pause = direct ? 1s : 5s;
        searcher = std::thread([this, pause] {
            std::unique_lock lk(searchMutex);
            while (!searchStopping) {
                if (searchWake.wait_for(lk, pause, [&] { return searchStopping; }))
                    break;
                lk.unlock();
                QString why;
                ArvCamera* c = openCamera(id, why);
                lk.lock();
                if (c) {
                    found = c;
                    answering = true;
                    return;
                }
            }
        });
    }

    void stopSearch() {
        {
            std::lock_guard lk(searchMutex);
            searchStopping = true;
        }
        searchWake.notify_all();
        if (searcher.joinable())
            searcher.join();
        answering = false;
        if (found) {
            g_object_unref(found);
            found = nullptr;
        }
    }

    // The loss rule: no frame for 0.8 s, or three nominal frame periods, or four times the mean
    // time between frames seen, or twice its recent peak, whichever is longest. Before the first
    // frame of a stream the camera has ten times that, and at least ten seconds.
    std::chrono::milliseconds lossLimit() const {
        const double seen = std::max(4 * meanIntervalMs, 2 * peakIntervalMs);
        return std::max(staleAfter, std::chrono::milliseconds(qint64(std::ceil(seen))));
    }
    std::chrono::milliseconds firstFrameLimit() const {
        return std::max<std::chrono::milliseconds>(10s, 10 * lossLimit());
    }

    // The worker and its queue.
    std::thread worker;
    std::mutex queueMutex;
    std::condition_variable wake, done;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    quint64 posted = 0, finished = 0;

    ~Private() {
        stopSearch();
        stop();
    }

    // --- any thread
    void post(std::function<void()> f) {
        {
            std::lock_guard lk(queueMutex);
            queue.push_back(std::move(f));
            ++posted;
        }
        wake.notify_all();
    }
    void flush() {
        std::unique_lock lk(queueMutex);
        const quint64 target = posted;
        done.wait(lk, [&] { return finished >= target || !worker.joinable(); });
    }
    void skip(const QString& feature) {
        std::lock_guard lk(valuesMutex);
        if (skipped.contains(feature))
            return;
        skipped << feature;
        qInfo("Camera %s: no feature %s, the setting is kept but not applied", model.constData(),
              qPrintable(feature));
    }

    // --- opening (caller's thread before the worker runs, then the worker)
    ArvCamera* openCamera(const QByteArray& which, QString& why) {
        std::lock_guard open(openLock());
        GError* e = nullptr;
        ArvCamera* c = nullptr;
        QHostAddress address;
        if (!which.isEmpty() && address.setAddress(QString::fromLatin1(which)) &&
            address.protocol() == QAbstractSocket::IPv4Protocol) {
            // An address: straight to the camera, never a broadcast.
            GInetAddress* device = g_inet_address_new_from_string(which.constData());
            GInetAddress* local = g_inet_address_new_from_string(localAddressFor(address).constData());
            ArvDevice* dev = device && local ? arv_gv_device_new(local, device, &e) : nullptr;
            if (dev) {
                c = arv_camera_new_with_device(dev, &e);
                g_object_unref(dev);
            }
            if (device)
                g_object_unref(device);
            if (local)
                g_object_unref(local);
        } else {
            c = arv_camera_new(which.isEmpty() ? nullptr : which.constData(), &e);
        }
        why = takeError(e);
        if (!c && why.isEmpty())
            why = QStringLiteral("no camera found");
        return c;
    }

    // Reads the sensor and chooses the pixel format. False when the camera offers nothing usable.
    bool readCamera(QString& why) {
        GError* e = nullptr;
        arv_camera_get_sensor_size(cam, &sensorW, &sensorH, &e);
        if (e || sensorW <= 0 || sensorH <= 0) {
            why = "sensor size: " + takeError(e);
            return false;
        }
        const char* modelName = arv_camera_get_model_name(cam, nullptr);
        model = modelName ? QByteArray(modelName) : QByteArrayLiteral("camera");
        const char* current = arv_camera_get_pixel_format_as_string(cam, &e);
        format = current ? QString::fromLatin1(current) : QString();
        takeError(e);
        if (!camera::ConvertedBits(format)) {
            // The camera's own choice is not one we convert: take the first we do, grey first.
            guint n = 0;
            const char** offered = arv_camera_dup_available_pixel_formats_as_strings(cam, &n, &e);
            takeError(e);
            QStringList names;
            for (guint i = 0; offered && i < n; ++i)
                names << QString::fromLatin1(offered[i]);
            g_free(offered);
            format.clear();
            for (const char* wanted : {"Mono8", "BGR8", "RGB8", "BayerRG8", "BayerGR8", "BayerGB8",
                                       "BayerBG8", "RGB8Packed", "BGR8Packed", "Mono16", "Mono12", "Mono10"})
                if (names.contains(QLatin1String(wanted))) {
                    format = QLatin1String(wanted);
                    break;
                }
            if (format.isEmpty()) {
                why = "no pixel format that can be shown";
                return false;
            }
            arv_camera_set_pixel_format_from_string(cam, format.toLatin1().constData(), &e);
            if (e) {
                why = "pixel format " + format + ": " + takeError(e);
                return false;
            }
        }
        bits = camera::ConvertedBits(format);
        auto inc = [&](gint v) { return std::max(1, v); };
        xInc = inc(arv_camera_get_x_offset_increment(cam, nullptr));
        yInc = inc(arv_camera_get_y_offset_increment(cam, nullptr));
        wInc = inc(arv_camera_get_width_increment(cam, nullptr));
        hInc = inc(arv_camera_get_height_increment(cam, nullptr));
        int lo = 1, hi = sensorW;
        arv_camera_get_width_bounds(cam, &lo, &hi, nullptr);
        wMin = std::max(1, lo);
        lo = 1;
        hi = sensorH;
        arv_camera_get_height_bounds(cam, &lo, &hi, nullptr);
        hMin = std::max(1, lo);
        // Lost after 0.8 s without a frame, or after three frame periods for a slower camera.
        if (arv_camera_is_frame_rate_available(cam, nullptr)) {
            const double rate = arv_camera_get_frame_rate(cam, &e);
            if (!e && rate > 0)
                staleAfter = std::max(800ms, std::chrono::milliseconds(qint64(3000.0 / rate)));
            takeError(e);
        }
        if (arv_camera_is_gv_device(cam)) {
            GSocketAddress* sa = arv_gv_device_get_device_address(ARV_GV_DEVICE(arv_camera_get_device(cam)));
            if (sa) {
                gchar* text =
                    g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(sa)));
                reopenId = text;
                g_free(text);
            }
        } else {
            const char* serial = arv_camera_get_device_serial_number(cam, nullptr);
            reopenId = serial && *serial ? QByteArray(serial) : id;
        }
        g_signal_connect(
            arv_camera_get_device(cam), "control-lost",
            G_CALLBACK(+[](ArvDevice*, gpointer p) { static_cast<Private*>(p)->controlLost = true; }), this);
        return true;
    }

    // --- the worker
    void run() {
        std::unique_lock lk(queueMutex);
        while (!stopping) {
            wake.wait_for(lk, 100ms, [&] { return stopping || !queue.empty(); });
            while (!queue.empty() && !stopping) {
                auto f = std::move(queue.front());
                queue.pop_front();
                lk.unlock();
                f();
                lk.lock();
                ++finished;
                done.notify_all();
            }
            if (stopping)
                break;
            lk.unlock();
            watch();
            lk.lock();
        }
        finished = posted;
        done.notify_all();
        lk.unlock();
        closeCamera(!isLost);
    }

    void stop() {
        {
            std::lock_guard lk(queueMutex);
            stopping = true;
        }
        wake.notify_all();
        if (worker.joinable())
            worker.join();
        else
            closeCamera(true);
    }

    void watch() {
        if (!cam) {
            if (Clock::now() - lastAttempt >= 1s) {
                lastAttempt = Clock::now();
                reopen();
            }
            return;
        }
        if (!streaming)
            return;
        bool silent;
        {
            std::lock_guard lk(frameMutex);
            const Clock::time_point now = Clock::now();
            // Counted from the first frame: opening and starting a stream take their own time.
            silent =
                streamFrames == 0 ? now - streamStarted > firstFrameLimit() : now - lastFrame > lossLimit();
        }
        if (controlLost || silent) {
            accepting = false;
            isLost = true;
            qWarning("Camera %s: no frames any more, the camera is lost", model.constData());
            closeCamera(false);
            lastAttempt = Clock::now();
        }
    }

    void reopen() {
        QString why;
        cam = openCamera(reopenId, why);
        if (!cam)
            return;
        controlLost = false;
        GError* e = nullptr;
        arv_camera_set_pixel_format_from_string(cam, format.toLatin1().constData(), &e);
        if (!e)
            arv_camera_set_region(cam, aoiXw, aoiYw, aoiWw, aoiHw, &e);
        if (e) {
            qWarning("Camera %s: cannot be set up again: %s", model.constData(), qPrintable(takeError(e)));
            closeCamera(true);
            return;
        }
        g_signal_connect(
            arv_camera_get_device(cam), "control-lost",
            G_CALLBACK(+[](ArvDevice*, gpointer p) { static_cast<Private*>(p)->controlLost = true; }), this);
        for (int s = 0; s < 6; ++s)
            apply(Setting(s));
        if (streamWanted)
            startStream();
        ++reopenCount;
        qInfo("Camera %s: opened again", model.constData());
    }

    // The area as the worker last applied it (for opening again).
    int aoiXw = 0, aoiYw = 0, aoiWw = 0, aoiHw = 0;

    void setRegion(int x, int y, int w, int h) {
        aoiXw = x;
        aoiYw = y;
        aoiWw = w;
        aoiHw = h;
        if (!cam)
            return;
        GError* e = nullptr;
        arv_camera_set_region(cam, x, y, w, h, &e);
        if (e)
            qWarning("Camera %s: area of interest: %s", model.constData(), qPrintable(takeError(e)));
    }

    static void onNewBuffer(ArvStream* s, gpointer p) {
        auto* d = static_cast<Private*>(p);
        ArvBuffer* b = arv_stream_try_pop_buffer(s);
        if (!b)
            return;
        if (arv_buffer_get_status(b) == ARV_BUFFER_STATUS_SUCCESS &&
            arv_buffer_get_payload_type(b) == ARV_BUFFER_PAYLOAD_TYPE_IMAGE)
            d->takeFrame(b);
        arv_stream_push_buffer(s, b);
    }

    // Stream thread: converts a complete frame into a pool slot that is neither the newest frame
    // nor the one being drawn, then makes it the newest.
    void takeFrame(ArvBuffer* b) {
        int slot = -1;
        quint64 took = 0;
        {
            std::lock_guard lk(frameMutex);
            took = generation;
            for (int i = 0; i < 3; ++i)
                if (i != ready && i != shown && !pool[i].empty()) {
                    slot = i;
                    break;
                }
        }
        if (slot < 0)
            return;
        size_t size = 0;
        const auto* data = static_cast<const uint8_t*>(arv_buffer_get_image_data(b, &size));
        // Frames of another size than the memory (the area being changed) are passed over.
        if (arv_buffer_get_image_width(b) != memW || arv_buffer_get_image_height(b) != memH ||
            !camera::ConvertFrame(format, data, size, memW, memH, pool[slot].data(), memPitch))
            return;
        std::lock_guard lk(frameMutex);
        if (took != generation)
            return;
        ready = slot;
        const Clock::time_point now = Clock::now();
        if (streamFrames > 0) {
            const double ms = std::chrono::duration<double, std::milli>(now - lastFrame).count();
            meanIntervalMs = streamFrames == 1 ? ms : meanIntervalMs + (ms - meanIntervalMs) / 8;
            peakIntervalMs = std::max(ms, peakIntervalMs - (peakIntervalMs - meanIntervalMs) / 16);
        }
        lastFrame = now;
        ++streamFrames;
        ++frameCount;
        if (accepting)
            isLost = false;
    }

    void startStream() {
        if (!cam || streaming)
            return;
        GError* e = nullptr;
        if (arv_camera_is_gv_device(cam))
            arv_camera_gv_auto_packet_size(cam, nullptr);
        stream = arv_camera_create_stream(cam, nullptr, nullptr, &e);
        if (!stream) {
            // Without a stream the camera is as good as lost: closed, and tried again later.
            qWarning("Camera %s: no stream: %s", model.constData(), qPrintable(takeError(e)));
            isLost = true;
            closeCamera(true);
            lastAttempt = Clock::now();
            return;
        }
        if (ARV_IS_GV_STREAM(stream))
            g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
        const guint payload = arv_camera_get_payload(cam, nullptr);
        for (int i = 0; i < 4; ++i)
            arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));
        g_signal_connect(stream, "new-buffer", G_CALLBACK(onNewBuffer), this);
        arv_stream_set_emit_signals(stream, TRUE);
        arv_camera_set_acquisition_mode(cam, ARV_ACQUISITION_MODE_CONTINUOUS, nullptr);
        {
            std::lock_guard lk(frameMutex);
            lastFrame = streamStarted = Clock::now();
            streamFrames = 0;
        }
        accepting = true;
        arv_camera_start_acquisition(cam, &e);
        if (e)
            qWarning("Camera %s: acquisition: %s", model.constData(), qPrintable(takeError(e)));
        streaming = true;
    }

    // polite: the camera still answers, so acquisition is stopped on it first. Its frames go with
    // it: nothing taken before is shown or saved as the picture of a camera that came back.
    void closeCamera(bool polite) {
        accepting = false;
        {
            std::lock_guard lk(frameMutex);
            ready = shown = -1;
            ++generation;
        }
        if (stream)
            arv_stream_set_emit_signals(stream, FALSE);
        if (cam && streaming && polite)
            arv_camera_stop_acquisition(cam, nullptr);
        streaming = false;
        if (stream) {
            g_signal_handlers_disconnect_by_data(stream, this);
            g_object_unref(stream);
            stream = nullptr;
        }
        if (cam) {
            g_signal_handlers_disconnect_by_data(arv_camera_get_device(cam), this);
            g_object_unref(cam);
            cam = nullptr;
        }
    }

    bool available(const char* feature) {
        GError* e = nullptr;
        const bool yes = arv_camera_is_feature_available(cam, feature, &e);
        g_clear_error(&e);
        return yes;
    }

    // Sets a number feature to the fraction f (0 ... 1) of its range. A feature the camera lacks
    // is skipped.
    void setFraction(const char* feature, double f) {
        if (!available(feature))
            return skip(feature);
        GError* e = nullptr;
        double lo = 0, hi = 0;
        arv_camera_get_float_bounds(cam, feature, &lo, &hi, &e);
        if (!e) {
            arv_camera_set_float(cam, feature, lo + std::clamp(f, 0.0, 1.0) * (hi - lo), &e);
        } else {
            g_clear_error(&e);
            gint64 ilo = 0, ihi = 0;
            arv_camera_get_integer_bounds(cam, feature, &ilo, &ihi, &e);
            if (!e)
                arv_camera_set_integer(
                    cam, feature, ilo + gint64(std::llround(std::clamp(f, 0.0, 1.0) * double(ihi - ilo))),
                    &e);
        }
        if (e)
            qWarning("Camera %s: %s: %s", model.constData(), feature, qPrintable(takeError(e)));
    }

    void setEnum(const char* feature, const char* value) {
        if (!available(feature))
            return skip(feature);
        GError* e = nullptr;
        arv_camera_set_string(cam, feature, value, &e);
        if (e)
            qWarning("Camera %s: %s = %s: %s", model.constData(), feature, value, qPrintable(takeError(e)));
    }

    void apply(Setting s) {
        if (!cam)
            return;
        int b, c, g, wb;
        double ref;
        bool ag;
        {
            std::lock_guard lk(valuesMutex);
            if (!written[int(s)])
                return;
            b = brightness;
            c = contrast;
            g = gamma;
            wb = whiteBalance;
            ref = autoReference;
            ag = autoGain;
        }
        switch (s) {
        case Setting::Brightness:
            setFraction("BlackLevel", b / 255.0);
            break;
        case Setting::Contrast:
            setFraction("Gain", c / 511.0);
            break;
        case Setting::Gamma:
            if (available("GammaEnable"))
                arv_camera_set_boolean(cam, "GammaEnable", TRUE, nullptr);
            if (available("Gamma")) {
                GError* e = nullptr;
                double lo = 0, hi = 0;
                arv_camera_get_float_bounds(cam, "Gamma", &lo, &hi, &e);
                if (!e)
                    arv_camera_set_float(cam, "Gamma", std::clamp(g / 100.0, lo, hi), &e);
                if (e)
                    qWarning("Camera %s: Gamma: %s", model.constData(), qPrintable(takeError(e)));
            } else {
                skip("Gamma");
            }
            break;
        case Setting::AutoGain:
            setEnum("GainAuto", ag ? "Continuous" : "Off");
            setEnum("ExposureAuto", ag ? "Continuous" : "Off");
            break;
        case Setting::AutoReference: {
            // The target of the automatic brightness goes by several names.
            const char* target = "AutoTargetBrightness";
            for (const char* f :
                 {"AutoTargetBrightness", "AutoBrightnessTarget", "TargetBrightness", "AutoTargetValue"})
                if (available(f)) {
                    target = f;
                    break;
                }
            setFraction(target, ref / 255.0);
            break;
        }
        case Setting::WhiteBalance:
            setEnum("BalanceWhiteAuto", wb ? "Continuous" : "Off");
            break;
        }
    }

    void write(Setting s, const std::function<void()>& store) {
        {
            std::lock_guard lk(valuesMutex);
            store();
            written[int(s)] = true;
        }
        post([this, s] { apply(s); });
    }
};

AravisCamera::AravisCamera(const QString& id) : d(std::make_unique<Private>()) {
    d->id = id.toUtf8();
}

AravisCamera::~AravisCamera() = default;

int AravisCamera::initCamera() {
    if (d->cam || d->worker.joinable())
        return camera::Success;
    QString why;
    ArvCamera* waiting = d->takeFound();
    d->cam = waiting ? waiting : d->openCamera(d->id, why);
    const bool answered = d->cam != nullptr;
    if (d->cam && !d->readCamera(why))
        d->closeCamera(true);
    if (!d->cam) {
        qWarning("Camera %s: cannot be opened: %s", d->id.isEmpty() ? "(first found)" : d->id.constData(),
                 qPrintable(why));
        // A camera that does not answer yet (one that boots after the computer, a cable plugged
        // in later) is looked for until it does. So is one the search found but that could not be
        // read: it answered while still starting up.
        if (!answered || waiting)
            d->startSearch();
        return camera::NoSuccess;
    }
    d->aoiW = d->aoiWw = d->sensorW;
    d->aoiH = d->aoiHw = d->sensorH;
    {
        std::lock_guard lk(d->queueMutex);
        d->stopping = false;
    }
    d->worker = std::thread([p = d.get()] { p->run(); });
    return camera::Success;
}

std::mutex& AravisCamera::openLock() {
    static std::mutex lock;
    return lock;
}

int AravisCamera::exitCamera() {
    d->stopSearch();
    d->stop();
    std::lock_guard lk(d->frameMutex);
    for (auto& p : d->pool)
        p = {};
    d->ready = d->shown = -1;
    return camera::Success;
}

int AravisCamera::setDisplayMode(int) {
    return d->worker.joinable() ? camera::Success : camera::NoSuccess;
}

int AravisCamera::setErrorReport(int) {
    return d->worker.joinable() ? camera::Success : camera::NoSuccess;
}

int AravisCamera::getSensorInfo(camera::SensorInfo& info) {
    if (!d->worker.joinable())
        return camera::NoSuccess;
    info.colorMode = d->bits == 8 ? camera::ColourModeMonochrome : 2;
    info.maxWidth = d->sensorW;
    info.maxHeight = d->sensorH;
    std::strncpy(info.name, d->model.constData(), sizeof info.name - 1);
    return camera::Success;
}

int AravisCamera::setImageSize(int width, int) {
    // The size follows the area of interest; the camera has nothing else to set.
    if (width == camera::GetImageSizeX)
        return d->aoiW;
    if (width == camera::GetImageSizeY)
        return d->aoiH;
    return camera::Success;
}

int AravisCamera::setAOI(int, int& x, int& y, int& w, int& h) {
    if (!d->worker.joinable())
        return camera::NoSuccess;
    // The camera's steps: offsets round down to theirs, sizes down to theirs above the minimum.
    auto down = [](int v, int base, int step) { return base + (std::max(v, base) - base) / step * step; };
    x = std::clamp(down(x, 0, d->xInc), 0, d->sensorW - d->wMin);
    y = std::clamp(down(y, 0, d->yInc), 0, d->sensorH - d->hMin);
    w = down(std::min(w, d->sensorW - x), d->wMin, d->wInc);
    h = down(std::min(h, d->sensorH - y), d->hMin, d->hInc);
    d->aoiX = x;
    d->aoiY = y;
    d->aoiW = w;
    d->aoiH = h;
    d->post([p = d.get(), x, y, w, h] { p->setRegion(x, y, w, h); });
    return camera::Success;
}

int AravisCamera::getColorDepth(int& bitsPerPixel, int& colorMode) {
    if (!d->worker.joinable())
        return camera::NoSuccess;
    bitsPerPixel = d->bits;
    colorMode = d->bits == 8 ? 6 : 1;
    return camera::Success;
}

int AravisCamera::allocImageMem(int w, int h, int bitsPerPixel, uint8_t*& memory, int& id) {
    if (!d->worker.joinable() || w <= 0 || h <= 0 || bitsPerPixel != d->bits || d->streamWanted)
        return camera::NoSuccess;
    d->memW = w;
    d->memH = h;
    d->memBits = bitsPerPixel;
    d->memPitch = pitchFor(w, bitsPerPixel);
    const size_t size = size_t(d->memPitch) * size_t(h);
    d->memory.assign(size, 0);
    {
        std::lock_guard lk(d->frameMutex);
        for (auto& p : d->pool)
            p.assign(size, 0);
        d->ready = d->shown = -1;
    }
    memory = d->memory.data();
    id = 1;
    return camera::Success;
}

int AravisCamera::setImageMem(uint8_t* memory, int) {
    return memory == d->memory.data() ? camera::Success : camera::NoSuccess;
}

int AravisCamera::freeImageMem(uint8_t*, int) {
    d->memory.clear();
    return camera::Success;
}

int AravisCamera::inquireImageMem(uint8_t*, int, int& w, int& h, int& bits, int& pitch) {
    if (d->memory.empty())
        return camera::NoSuccess;
    w = d->memW;
    h = d->memH;
    bits = d->memBits;
    pitch = d->memPitch;
    return camera::Success;
}

int AravisCamera::setColorMode(int) {
    return camera::Success;
}

int AravisCamera::setWhiteBalance(int mode) {
    d->write(Setting::WhiteBalance, [&] { d->whiteBalance = mode; });
    return camera::Success;
}

int AravisCamera::freezeVideo(int) {
    if (!d->worker.joinable() || d->memory.empty())
        return camera::NoSuccess;
    if (!d->streamWanted) {
        d->streamWanted = true;
        d->post([p = d.get()] { p->startStream(); });
    }
    return camera::Success;
}

int AravisCamera::isVideoFinish(bool& finished) {
    std::lock_guard lk(d->frameMutex);
    finished = d->ready >= 0;
    return camera::Success;
}

int AravisCamera::saveImageEx(const QByteArray& fileName, int format, int) {
    if (format != camera::ImageFormatJpeg || d->memory.empty())
        return camera::NoSuccess;
    // The frame on show, or the newest when none has been drawn yet. A lost camera, or one that
    // has sent no frame yet, has no picture to save: an older frame would be filed as this one.
    const uint8_t* frame = nullptr;
    {
        std::lock_guard lk(d->frameMutex);
        if (d->isLost)
            return camera::NoSuccess;
        if (d->shown < 0 && d->ready >= 0) {
            d->shown = d->ready;
            d->ready = -1;
        }
        if (d->shown < 0 || d->pool[d->shown].empty())
            return camera::NoSuccess;
        frame = d->pool[d->shown].data();
    }
    return WriteJpegFrame(QString::fromLocal8Bit(fileName), frame, d->memW, d->memH, d->memPitch,
                          (d->memBits + 7) / 8)
               ? camera::Success
               : camera::NoSuccess;
}

int AravisCamera::setAutoParameter(int param, double& value, double&) {
    switch (param) {
    case camera::AutoBrightnessReference:
        d->write(Setting::AutoReference, [&] { d->autoReference = std::clamp(value, 0.0, 255.0); });
        break;
    case camera::AutoGain:
        d->write(Setting::AutoGain, [&] { d->autoGain = value != 0.0; });
        break;
    case camera::AutoSpeed:
        // GenICam has no standard feature for the control speed: the camera's own is kept.
        break;
    default:
        return camera::NoSuccess;
    }
    return camera::Success;
}

int AravisCamera::setBrightness(int value) {
    if (value == camera::GetBrightness) {
        std::lock_guard lk(d->valuesMutex);
        return d->brightness;
    }
    d->write(Setting::Brightness, [&] { d->brightness = std::clamp(value, 0, 255); });
    return camera::Success;
}

int AravisCamera::setContrast(int value) {
    if (value == camera::GetContrast) {
        std::lock_guard lk(d->valuesMutex);
        return d->contrast;
    }
    d->write(Setting::Contrast, [&] { d->contrast = std::clamp(value, 0, 511); });
    return camera::Success;
}

int AravisCamera::setGamma(int value) {
    d->write(Setting::Gamma, [&] { d->gamma = value; });
    return camera::Success;
}

const uint8_t* AravisCamera::currentFrame(uint8_t*, int) {
    std::lock_guard lk(d->frameMutex);
    if (d->ready >= 0) {
        d->shown = d->ready;
        d->ready = -1;
    }
    return d->shown >= 0 && !d->pool[d->shown].empty() ? d->pool[d->shown].data() : nullptr;
}

bool AravisCamera::lost() const {
    return d->isLost;
}

bool AravisCamera::answers() const {
    return d->answering;
}

bool AravisCamera::hasFrame() const {
    std::lock_guard lk(d->frameMutex);
    return !d->isLost && (d->ready >= 0 || d->shown >= 0);
}

int AravisCamera::lossLimitMs() const {
    std::lock_guard lk(d->frameMutex);
    return int(d->lossLimit().count());
}

QString AravisCamera::pixelFormat() const {
    return d->format;
}

quint64 AravisCamera::frames() const {
    return d->frameCount;
}

int AravisCamera::reopens() const {
    return d->reopenCount;
}

QStringList AravisCamera::skippedFeatures() const {
    std::lock_guard lk(d->valuesMutex);
    return d->skipped;
}

void AravisCamera::flush() {
    d->flush();
}
