// The program itself, started as a process: one instance per session, also after a killed one.
#include "marking/app/U_No2ndInstance.h"
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"
#include "sim/ringlight/RingLightSim.h"

#include "platform/IniStore.h"
#include "platform/testing/ChildVerdict.h"
#include "platform/testing/ChildWithOutput.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/WaitUntil.h"
#include "platform/testing/XServer.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The started programs' runtime folder, where their guard lives, is this test's too.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        std::unique_ptr<movrasim::SimExtension> simulated = movrasim::createMachine();
        machine = static_cast<movrasim::SimMachine*>(simulated.get());
        sim.addExtension(std::shared_ptr<movrasim::SimExtension>(std::move(simulated)));
        const movrasim::SimPorts ports = sim.start("full36");
        IniStore(config.filePath("Orvendal.ini"))
            .writeString("Hardware", "MovraIP", QString("127.0.0.1 -t 10000 -p1 %1").arg(ports.command));
    }
    // Each started program is judged when the test ends: a sanitizer report made in it (it is
    // instrumented in a sanitizer build) fails the test. One still running is ended as a user ends
    // it (SIGTERM), so that its way out, the leak check at exit included, is judged with it and it
    // must end cleanly; the exit codes of those that ended before are the cases' own.
    void TearDown() override {
        for (const auto& p : started) {
            if (p->Running())
                EXPECT_EQ(p->End("orvendal").toStdString(), "");
            else
                EXPECT_EQ(ChildVerdict("orvendal", p->Output(), false, true, 0).toStdString(), "");
        }
        sim.stop();
    }

    // Starts the program (`env`: more "NAME=value" entries, over the test's own); false when it could
    // not be started.
    bool start(ChildWithOutput*& p, const QStringList& args = {"/NOHOMING"}, const QStringList& env = {}) {
        started.push_back(std::make_unique<ChildWithOutput>());
        p = started.back().get();
        return p->Start(ORVENDAL_PROGRAM, args,
                        QStringList{"QT_QPA_PLATFORM=offscreen", "ORVENDAL_CONFIG_DIR=" + config.path(),
                                    "XDG_RUNTIME_DIR=" + runtime.path(), "ORVENDAL_CAMERA=simulated"} +
                            env,
                        config.path());
    }

    // The ring light on a pseudo-terminal, so that start-up shows no message about it.
    void startRingLight() {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(light.start(pty.endB().toStdString()));
        IniStore(config.filePath("Orvendal.ini")).writeString("Hardware", "TumiboCOMnb", pty.endA());
    }

    // How often the running program asked the controller for its pulse count: the main form does
    // that on its timer.
    long pulseCountReadings() const {
        const std::vector<std::string> commands = sim.commandTexts();
        return long(std::count(commands.begin(), commands.end(), "RPXYZW"));
    }

    // Waits until a running instance listens for later starts (a socket file left by a killed
    // one refuses connections).
    bool instanceListening() const {
        return waitUntil([this] {
            QLocalSocket probe;
            probe.connectToServer(TSingleInstance(ProgramGuardName(config.path())).serverPath());
            return probe.waitForConnected(500);
        });
    }

    // An X server of the test's own; `display` is its name (":N").
    bool startDisplay() { return xserver::startXvfb(xvfb, display); }

    // The machine was shut down by the commands since the first `before` ones: motion aborted,
    // gate closed, enable, servos and system off, and the simulator's gate and enable outputs off.
    void expectShutDownSince(size_t before) const {
        const std::vector<std::string> all = sim.commandTexts();
        const std::vector<std::string> atEnd(all.begin() + long(std::min(before, all.size())), all.end());
        std::string said;
        for (const std::string& c : atEnd)
            said += c + " ";
        for (const char* off : {"AB", "CB1", "CB2", "SB5", "MO", "CB3"})
            EXPECT_NE(std::find(atEnd.begin(), atEnd.end(), off), atEnd.end()) << off << " not in: " << said;
        // The stream's stop comes before anything else of the shut-down.
        if (const auto ab = std::find(atEnd.begin(), atEnd.end(), "AB"); ab != atEnd.end()) {
            EXPECT_TRUE(std::none_of(ab, atEnd.end(), [](const std::string& c) {
                return c.rfind("LI ", 0) == 0 || c == "BGS" || c == "SB1" || c == "SB2";
            })) << said;
        }
        EXPECT_EQ(sim.outputs() & 7u, 0u) << said;
    }

    QTemporaryDir config;
    QTemporaryDir runtime;
    ChildWithOutput xvfb;
    QString display;
    movrasim::MovraSim sim;
    movrasim::SimMachine* machine = nullptr; // owned by sim
    PtyPair pty;
    movrasim::RingLightSim light;
    std::vector<std::unique_ptr<ChildWithOutput>> started;
};

TEST_F(Program, SecondStartEndsAndAStartAfterAKilledOneRuns) {
    ChildWithOutput* first = nullptr;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(instanceListening());

    ChildWithOutput* second = nullptr;
    ASSERT_TRUE(start(second, {}));
    ASSERT_TRUE(second->WaitEnd(30000));
    EXPECT_TRUE(second->ExitedNormally());
    EXPECT_EQ(second->ExitCode(), 0);
    // Started from a terminal, the second start says why it ends at once.
    EXPECT_TRUE(second->Output().contains("already running"));
    EXPECT_TRUE(first->Running());

    first->Kill();
    ASSERT_TRUE(first->WaitEnd(10000));
    ChildWithOutput* third = nullptr;
    ASSERT_TRUE(start(third));
    ASSERT_TRUE(instanceListening());
    ChildWithOutput* fourth = nullptr;
    ASSERT_TRUE(start(fourth, {}));
    ASSERT_TRUE(fourth->WaitEnd(30000));
    EXPECT_EQ(fourth->ExitCode(), 0);
    EXPECT_TRUE(third->Running());
}

TEST_F(Program, QueueApplicationThatCannotStartReachesTheServiceLog) {
    const QString log = config.filePath("servicelog");
    ASSERT_TRUE(QDir().mkpath(log));
    IniStore store(config.filePath("Orvendal.ini"));
    store.writeString("Ordano", "OrdanoLink", config.filePath("no/Ordano"));
    store.writeString("LoggingDatabase", "logfileenabled", "1");
    store.writeString("LoggingDatabase", "logfilebasedir", log);

    ChildWithOutput* p = nullptr;
    ASSERT_TRUE(start(p));
    QStringList files;
    waitUntil([&] {
        files = QDir(log).entryList({"OrdanoInitFailure_*.log"}, QDir::Files);
        return !files.isEmpty() || !p->Running();
    });
    ASSERT_EQ(files.size(), 1);
    QFile f(QDir(log).filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromLocal8Bit(f.readAll()).split("\r\n").value(1).split('\t');
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(fields[0], "Execute failed: 2");
    EXPECT_EQ(fields[1], "");
    EXPECT_EQ(fields[6], "OV");
}

// Counts once reached the store only at a normal exit, and SIGTERM ended the program without
// saving anything.
TEST_F(Program, CountsAreSavedWhileRunningAndSigtermEndsInOrder) {
    startRingLight();
    ChildWithOutput* program = nullptr;
    ASSERT_TRUE(start(program));
    ASSERT_TRUE(instanceListening());
    // The first readings of the pulse count (0) are the baseline; then the controller counts 4321.
    waitUntil([this] { return pulseCountReadings() >= 5; });
    ASSERT_GE(pulseCountReadings(), 5);
    sim.script("RPXYZW", movrasim::SimBehaviour::fixedReply(" 0, 0, 0, 4321"));
    const auto stored = [this](const char* section, const char* name) {
        return IniStore(config.filePath("Orvendal.ini"), false).readString(section, name);
    };
    waitUntil([&] {
        return stored("Hardware", "TotalPulseCount") == "4321" && stored("Hardware", "PulseCount") == "4321";
    });
    EXPECT_EQ(stored("Hardware", "TotalPulseCount"), "4321");
    EXPECT_EQ(stored("Hardware", "PulseCount"), "4321");
    EXPECT_FALSE(IniStore(config.filePath("Orvendal.ini"), false).hasValue("Diamond", "Diameter"));

    program->Send(SIGTERM);
    ASSERT_TRUE(program->WaitEnd(30000));
    EXPECT_TRUE(program->ExitedNormally());
    EXPECT_EQ(program->ExitCode(), 0);
    // The main form's closing ran: it stores the layout and shuts the laser down.
    EXPECT_TRUE(IniStore(config.filePath("Orvendal.ini"), false).hasValue("Diamond", "Diameter"));
    const std::vector<std::string> commands = sim.commandTexts();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "AB"), commands.end());
}

// SIGINT while start-up shows a message (no ring light configured) ends the program in order too;
// the layout fields never held the stored layout then, so none of it is written over the operator's.
TEST_F(Program, SigintDuringAStartUpMessageEndsInOrder) {
    IniStore(config.filePath("Orvendal.ini")).writeString("Layout", "LogoName", "operators-logo");
    // The queue application, which the main form starts just before the ring light's message,
    // tells the test that start-up has come that far (its end signals are handled by then).
    const QString started = config.filePath("queue-application-started");
    const QString queueApplication = config.filePath("queue-application");
    {
        QFile f(queueApplication);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString("#!/bin/sh\n: > '%1'\n").arg(started).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    IniStore(config.filePath("Orvendal.ini")).writeString("Ordano", "OrdanoLink", queueApplication);
    ChildWithOutput* program = nullptr;
    ASSERT_TRUE(start(program));
    waitUntil([&] { return QFile::exists(started) || !program->Running(); });
    ASSERT_TRUE(QFile::exists(started));
    program->Send(SIGINT);
    ASSERT_TRUE(program->WaitEnd(30000));
    EXPECT_TRUE(program->ExitedNormally());
    EXPECT_EQ(program->ExitCode(), 0);
    const IniStore back(config.filePath("Orvendal.ini"), false);
    EXPECT_EQ(back.readString("Layout", "LogoName"), "operators-logo");
    EXPECT_FALSE(back.hasValue("Diamond", "Diameter"));
}

// The display goes away under the running program (its X server ends): the window system ends the
// program with its error (exit code 1) from within the event loop, and the forms, still there then,
// are not destroyed on the way out (that crashed in the main form's destructor). The machine is
// shut down first, as at every other end: motion aborted, gate closed, enable and system off.
TEST_F(Program, LostDisplayEndsTheProgramWithoutACrash) {
    ASSERT_TRUE(startDisplay());
    startRingLight();
    ChildWithOutput* program = nullptr;
    ASSERT_TRUE(start(program, {"/NOHOMING"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}));
    waitUntil([&] { return pulseCountReadings() >= 1 || !program->Running(); });
    ASSERT_GE(pulseCountReadings(), 1) << program->Output().toStdString();
    const size_t before = sim.commandTexts().size();
    xvfb.Kill();
    ASSERT_TRUE(program->WaitEnd(30000));
    EXPECT_TRUE(program->ExitedNormally()) << program->Output().toStdString();
    EXPECT_EQ(program->ExitCode(), 1) << program->Output().toStdString();
    expectShutDownSince(before);
}

// The same while a pass streams its vector sequences: the label of a template bound to Alt+1 is
// engraved with F9, and the display goes while the controller moves along its segments with the
// gate open. Before the program ends the stream is aborted, the gate closed, the enable switched
// off and the machine shut down; the program ends with the window system's error, not a crash.
TEST_F(Program, LostDisplayDuringAPassStopsTheLaserFirst) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (xserver::tool(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(QDir(config.path()).mkpath("Templates"));
    {
        QFile job(config.filePath("Templates/Job.xml"));
        ASSERT_TRUE(job.open(QIODevice::WriteOnly));
        job.write(
            "<tree2xml app=\"orvendal\"><item text=\"Label &quot;GIA 2141438&quot;\" imageIndex=\"0\" "
            "stateIndex=\"-1\" type=\"TGlyphWideString\" textLabel=\"GIA 2141438\" "
            "fontName=\"DejaVu Sans\" textHeight=\"0.8\" textOffset=\"0\" textSpacing=\"0\"/></tree2xml>");
    }
    IniStore ini(config.filePath("Orvendal.ini"));
    ini.writeString("Marking", "AutoTemplateName", "1");
    ini.writeString("Layout", "BindKey1", "Job");
    ini.writeString("Hardware", "EnableOnDelay", "0");
    ini.writeString("AxesHandling", "ResetAndFreeEnable", "0");
    // The program's debug log, so that a pass that never streams says what the program did.
    const QString debugLog = config.filePath("debug.log");
    {
        QFile properties(config.filePath("log4app.properties"));
        ASSERT_TRUE(properties.open(QIODevice::WriteOnly));
        properties.write(("log4j.rootLogger=DEBUG, F\nlog4j.appender.F=org.apache.log4j.FileAppender\n"
                          "log4j.appender.F.File=" +
                          debugLog +
                          "\nlog4j.appender.F.layout=org.apache.log4j.PatternLayout\n"
                          "log4j.appender.F.layout.ConversionPattern=%d{HH:mm:ss,SSS} %m%n\n")
                             .toUtf8());
        properties.close();
        ASSERT_TRUE(properties.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    ASSERT_TRUE(startDisplay());
    startRingLight();
    ChildWithOutput* program = nullptr;
    ASSERT_TRUE(start(program, {"/NOHOMING"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}));
    QString window;
    ASSERT_TRUE(waitUntil(
        [&] {
            window = xserver::shownWindow(display, "^Orvendal$");
            return !window.isEmpty() || !program->Running();
        },
        60000))
        << program->Output().toStdString();
    ASSERT_FALSE(window.isEmpty()) << program->Output().toStdString();
    // Alt+1 loads the template and F9 engraves it once the machine is set up (until then the keys
    // find the set-up's road running and do nothing): pressed again until the stream runs.
    const auto streaming = [this] {
        const std::vector<std::string> c = sim.commandTexts();
        const auto started = std::find(c.begin(), c.end(), "BGS");
        return started != c.end() && std::count_if(started, c.end(), [](const std::string& t) {
                                         return t.rfind("LI ", 0) == 0;
                                     }) >= 10;
    };
    waitUntil(
        [&] {
            if (streaming() || !program->Running())
                return true;
            xserver::xdotool(display,
                             {"windowfocus", "--sync", window, "key", "--delay", "100", "alt+1", "F9"});
            return streaming();
        },
        120000);
    if (!streaming()) {
        // What the program logged last, without the main form's polling.
        QStringList lines;
        QFile log(debugLog);
        if (log.open(QIODevice::ReadOnly))
            for (const QString& l : QString::fromLocal8Bit(log.readAll()).split('\n'))
                if (!l.contains("RPXYZW") && !l.contains("TPXYZW") && !l.contains("MG _BG"))
                    lines << l;
        FAIL() << "no pass streamed; the program said: " << program->Output().toStdString()
               << "\nthe end of its debug log:\n"
               << lines.mid(std::max<qsizetype>(0, lines.size() - 60)).join('\n').toStdString();
    }
    const std::vector<std::string> pass = sim.commandTexts();
    ASSERT_NE(std::find(pass.begin(), pass.end(), "SB1"), pass.end()) << "the gate never opened";
    const size_t before = pass.size();
    xvfb.Kill();
    ASSERT_TRUE(program->WaitEnd(30000));
    EXPECT_TRUE(program->ExitedNormally()) << program->Output().toStdString();
    EXPECT_EQ(program->ExitCode(), 1) << program->Output().toStdString();
    expectShutDownSince(before);
    // Every pulse the controller fired up to the stop is counted and saved on this way out too
    // (the first reading, before any pulse, was the baseline). The program counts the W position
    // the controller reports, which is rounded where the steps made are counted whole: the two
    // may differ by the one step under way at the stop.
    EXPECT_NEAR(
        IniStore(config.filePath("Orvendal.ini")).readString("Hardware", "TotalPulseCount", "0").toLongLong(),
        machine->wPulseCount(), 1);
}

} // namespace
