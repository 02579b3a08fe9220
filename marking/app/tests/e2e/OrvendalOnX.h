// Orvendal on a real X server of its own (Xvfb), started as scripts/run.sh starts it: the
// controller simulator and the ring light on loopback, a private settings and runtime folder, the
// default settings. Keys and clicks are X events from xdotool at the widgets' places on the screen,
// so they take the road a keyboard and a mouse take. A test derives from OrvendalOnX and hands its
// road to RunProgram. Screenshots go to the build folder (ORVENDAL_E2E_ARTIFACTS).
#pragma once

#include "commlib/tests/support/ReplyTimeout.h"
#include "marking/app/F_Main.h"
#include "marking/app/F_Message.h"
#include "marking/app/Orvendal.h"
#include "marking/engine/Laser.h"
#include "marking/engine/Settings.h"
#include "platform/IniStore.h"
#include "platform/testing/ChildVerdict.h"
#include "platform/testing/ChildWithOutput.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"
#include "platform/testing/XServer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace e2e {

// Ends as soon as the condition holds; the bound (as the plain build needs it, scaled to this
// build: a pass under AddressSanitizer on a busy host took more than three minutes) only ends a
// road that failed.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 30000) {
    return waitUntil(condition, ms);
}

// A helper process that lives as long as the test (Xvfb, the simulator, socat, the ring light,
// xdotool); what it writes goes to a file of its own, read as it grows.
using Helper = ChildWithOutput;

// xdotool on the display the test set up (DISPLAY); what it said goes to the log when it fails.
inline bool Xdo(const QStringList& args) {
    QByteArray said;
    if (xserver::xdotool(qEnvironmentVariable("DISPLAY"), args, &said))
        return true;
    qWarning("xdotool %s: %s", qPrintable(args.join(' ')), said.constData());
    return false;
}

// A left click at the middle of a widget, as the mouse makes it.
inline bool Click(QWidget* w) {
    const QPoint c = w->mapToGlobal(w->rect().center());
    return Xdo({"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
}

// What the X server shows of a widget.
inline QImage Shown(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

inline int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

inline QStringList Lines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The commands of the simulator's log as texts, without the client number.
inline QStringList Commands(const QStringList& lines) {
    QStringList out;
    for (const QString& l : lines)
        out << l.section(' ', 1);
    return out;
}

// Closes a modal message box that comes up where the road expects none (inside a pass it would
// wait for the operator until the test's time is up) and keeps its text for the failure message.
class UnexpectedBoxes {
public:
    UnexpectedBoxes() {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            box->reject();
        });
        poll.start(100);
    }
    std::string Said() const { return texts.join("\n").toStdString(); }
    // The pass is over: a box that comes after it is the road's own to answer.
    void Stop() { poll.stop(); }

    QStringList texts;

private:
    QTimer poll; // ends with the object
};

class OrvendalOnX : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "socat"})
            if (xserver::tool(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(run.isValid() && runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        artifacts = ORVENDAL_E2E_ARTIFACTS;
        QDir().mkpath(artifacts);
        ASSERT_TRUE(xserver::startXvfb(xvfb, display)) << "no display";

        // The simulator with its machine, logging every command it receives.
        commandLog = run.filePath("movrasim-commands.log");
        // Ports of its own: the fixed spare data ports stay free for whatever else runs meanwhile.
        ASSERT_TRUE(
            sim.Start(MOVRASIM_PROGRAM, {"--port", "0", "--data-port", "0", "--command-log", commandLog}));
        QString port, dataPort;
        ASSERT_TRUE(WaitFor([&] {
                        simOutput += QString::fromLatin1(sim.ReadAll());
                        const QRegularExpressionMatch m =
                            QRegularExpression(
                                "movrasim listening on \\S+ port (\\d+)\\s+movrasim data port (\\d+)")
                                .match(simOutput);
                        port = m.hasMatch() ? m.captured(1) : QString();
                        dataPort = m.hasMatch() ? m.captured(2) : QString();
                        return !port.isEmpty() || !sim.Running();
                    }) &&
                    !port.isEmpty())
            << simOutput.toStdString();

        IniStore ini(run.filePath("Orvendal.ini"));
        // The address as the README writes it, the host and the port first; the reply timeout
        // (the library's own scaled to the build, so that a slow sanitizer build of the simulator
        // is not taken for a silent controller) follows as someone would add it, written out
        // where it is the default.
        ini.writeString("Hardware", "MovraIP",
                        "127.0.0.1 -p1 " + port + " -p2 " + dataPort + " -t " +
                            QString::number(commtest::replyTimeoutMs()));
        // The LED ring light's board on one end of a pseudo-terminal pair, Orvendal on the other.
        const QString board = run.filePath("ringlight-board"), light = run.filePath("ringlight-port");
        ASSERT_TRUE(socat.Start(xserver::tool("socat"),
                                {"pty,raw,echo=0,link=" + board, "pty,raw,echo=0,link=" + light}));
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(board) && QFile::exists(light); }));
        ASSERT_TRUE(ringLight.Start(RINGLIGHT_PROGRAM, {board}));
        ini.writeString("Hardware", "TumiboCOMnb", light);
        Settings::LaserPackageFolder = SIM_LASER_PACKAGE_DIR;

        // A still camera picture, so that what changes on the video is the preview alone.
        QImage still(640, 480, QImage::Format_RGB32);
        still.fill(QColor(70, 70, 70));
        ASSERT_TRUE(QDir(run.path()).mkdir("camera") && still.save(run.filePath("camera/still.png")));

        qputenv("DISPLAY", display.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("ORVENDAL_CONFIG_DIR", run.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        // No session bus belongs to the private display: without this, D-Bus would try to start
        // one for it (X11 autolaunch) and leave its half-read reply behind.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        qputenv("ORVENDAL_CAMERA", "simulated");
        qputenv("ORVENDAL_CAMERA_IMAGES", run.filePath("camera").toLocal8Bit());
        QDir::setCurrent(run.path());
    }

    // The simulator and the ring light are programs of the tree, instrumented in a sanitizer build
    // as the test is: a report they make, or an end other than a clean one, fails the test.
    void TearDown() override {
        EXPECT_EQ(sim.End("movrasim", simOutput.toLatin1()).toStdString(), "");
        EXPECT_EQ(ringLight.End("movrasim-ringlight").toStdString(), "");
    }

    // A screenshot of the display, once every shown window has painted its present state (repaint()
    // paints and hands the picture to the X server before it returns; the grab comes after it on
    // the same connection).
    void shot(const QString& name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->repaint();
        QGuiApplication::primaryScreen()->grabWindow(0).save(artifacts + "/" + name + ".png");
    }

    // Runs the program as main() runs it; `drive` runs once its event loop runs, and the program
    // ends after it.
    void RunProgram(const std::function<void()>& drive) {
        static int argc = 1;
        static char name[] = "orvendal";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QApplication::setApplicationName("Orvendal");
        QApplication::setApplicationVersion("1.0.0.0");
        InstallDialogHooks();
        // The drive starts once the program's event loop runs (start-up may process events before).
        // A box that comes up before it (start-up waits in the box's own loop, where this timer
        // still runs) fails the road with its text, is closed, and the drive is left out: the road
        // would otherwise wait for a main window that a box holds back.
        QStringList boxesBeforeWindow;
        std::function<void()> start = [this, &start, &drive, &boxesBeforeWindow] {
            if (!EventLoopEntered) {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    box && box->isVisible() && !box->property("seen").toBool()) {
                    box->setProperty("seen", true);
                    boxesBeforeWindow << box->text();
                    ADD_FAILURE() << "A box came up before the main window: " << box->text().toStdString();
                    shot(QString("box-before-window-%1").arg(boxesBeforeWindow.size()));
                    box->done(QMessageBox::Ok);
                }
                QTimer::singleShot(100, qApp, start);
                return;
            }
            if (!boxesBeforeWindow.isEmpty()) {
                QCoreApplication::exit(0);
                return;
            }
            drive();
            if (frmMain)
                shot(endShot);
            QCoreApplication::exit(0);
        };
        QTimer::singleShot(0, &app, start);
        // The program's own start: single-instance guard, forms, show, event loop.
        EXPECT_EQ(OrvendalMain(app), 0);
    }

    // Presses a key and answers the boxes that come up meanwhile (their texts kept) with the button
    // captioned `answer` (OK when none is given), until `done` holds.
    void KeyAndAnswer(const QString& key, const std::function<bool()>& done, QStringList& boxes,
                      const std::function<void()>& during = nullptr, const QString& answer = QString()) {
        QTimer poll;
        QElapsedTimer answered; // since the click on the box last seen
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (during)
                during();
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Answered once it is on the display: a click before would land on the form below it.
            if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
                return;
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (!answer.isEmpty() && b->text() == answer)
                    chosen = b;
            if (!chosen)
                chosen = box->button(QMessageBox::Ok);
            if (box->property("seen").toBool()) {
                // A box still up long after its click did not take the click (a second X click
                // could land on the form once the first is taken late): it is answered in the
                // program, so that the road goes on to its verdict instead of waiting for the box.
                if (chosen && answered.isValid() && answered.hasExpired(testtime::scaled(30000))) {
                    qWarning("the box \"%s\" did not take its click", qPrintable(box->text()));
                    answered.invalidate();
                    chosen->click();
                }
                return;
            }
            box->setProperty("seen", true);
            boxes << box->text();
            shot(QString("%1-%2").arg(boxShot).arg(boxes.size()));
            if (chosen) {
                Click(chosen);
                answered.start();
            }
        });
        poll.start(50);
        ASSERT_TRUE(Xdo({"key", key}));
        EXPECT_TRUE(WaitFor(done, 180000));
    }

    // A pass that the host held back past the reply timeout or the controller's buffer (a sanitizer
    // build beside a busy machine) ends as one the controller cut short, and records nothing: the
    // program says the controller stopped answering, or its buffer ran dry.
    static bool HostLate(const QStringList& boxes) {
        return SilentControllerSaid(boxes) || (frmMessage && frmMessage->isVisible());
    }
    static bool SilentControllerSaid(const QStringList& boxes) {
        for (const QString& b : boxes)
            if (b.startsWith("The motion controller stopped answering during the pass"))
                return true;
        return false;
    }

    // The silent controller came back and was homed again: the F9 that said it started no pass.
    static bool ConnectedAnewSaid(const QStringList& boxes) {
        return boxes.size() == 1 && boxes[0].startsWith("The motion controller is connected again");
    }

    // A pass streams its segments now: a sequence started on the controller and not stopped (the
    // started flag stays up after a sequence until the next one starts).
    static bool SegmentsStream() {
        return frmMain && frmMain->AIMState == aimsMarking && Laser && Laser->LIXYIsRunning &&
               !Laser->LIXYIsStopped;
    }

    // The keyboard back on the main form. A box answered with the mouse leaves a bare X server's
    // keyboard with the window under the pointer once the box has gone (no window manager hands it
    // back), and a notice the program raised at the screen's middle may be that window.
    void FocusForm() {
        ASSERT_TRUE(frmMain);
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(frmMain->winId())}));
        ASSERT_TRUE(WaitFor([] { return QApplication::activeWindow() == frmMain; }));
    }

    QTemporaryDir run, runtime;
    QString artifacts, display, commandLog, simOutput;
    QString endShot = "7-end"; // the name of the last screenshot
    QString boxShot = "box";   // the screenshots of the boxes KeyAndAnswer answers: box-1, box-2...
    Helper xvfb, sim, socat, ringLight;
};

} // namespace e2e
