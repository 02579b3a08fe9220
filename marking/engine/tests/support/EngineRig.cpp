/*
 * Puts a TLaser on a scripted controller through process-wide globals, which the constructor sets
 * up and make() completes before it builds the laser. The rig and its RecordingMovra hold the same
 * Shared, so a test can change replies and read commands after the laser is built. The destructor
 * clears the globals, so two rigs must not overlap.
 */
#include "EngineRig.h"

#include "marking/engine/EngineServices.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/Settings.h"
#include "platform/testing/EnsureApplication.h"

void RecordingMovra::Connect() {
    if (m_s->connectFails)
        throw std::string("5002 OPEN ERROR.  no controller\n");
    m_s->lastAddress = address();
}

QString RecordingMovra::connection() {
    return m_s->connectionText.isEmpty() ? address() + ", ZRCM4080, 2840" : m_s->connectionText;
}

QString RecordingMovra::command(const QString& command, const QString&, const QString&, bool) {
    // Recorded before the reply is asked for, so a command whose reply throws is still in the
    // list.
    m_s->sent << command;
    if (m_s->reply)
        return m_s->reply(command);
    return QString();
}

EngineRig::EngineRig() : m_shared(std::make_shared<RecordingMovra::Shared>()) {
    Settings::ResetToDefaults();
    m_registry = std::make_unique<IniStore>(m_dir.filePath("Orvendal.ini"));
    AppRegistry = m_registry.get();
    MarkingAborted = DebugMode = NoHoming = ApplicationTerminated = false;
    Hooks() = EngineHooks();
    m_shared->reply = [](const QString& c) -> QString {
        if (c.startsWith("MG ") || c == "LM?")
            return c == "LM?" ? "512" : "0";
        if (c.startsWith("RP") || c.startsWith("TP"))
            return "0, 0, 0, 0";
        return QString();
    };
}

EngineRig::~EngineRig() {
    // Declared before the registry, the laser would otherwise be destroyed after it.
    laser.reset();
    TZRC::MovraFactory = nullptr;
    AppRegistry = nullptr;
    Hooks() = EngineHooks();
    LaserSource = nullptr;
}

TLaser& EngineRig::make(const QString& address) {
    if (address.isEmpty()) {
        auto shared = m_shared;
        TZRC::MovraFactory = [shared] { return std::make_unique<RecordingMovra>(shared); };
    } else {
        TZRC::MovraFactory = nullptr;
        m_registry->writeString("Hardware", "MovraIP", address);
    }
    laser = std::make_unique<TLaser>();
    ApplyMotionSettings(*laser);
    // Drops what construction and the motion settings sent, so sent() starts with the test's own
    // commands.
    m_shared->sent.clear();
    return *laser;
}

QStringList From(const QStringList& all, const QString& from) {
    const int i = from.isEmpty() ? 0 : all.indexOf(from);
    return i < 0 ? QStringList() : all.mid(i);
}

void EnsureApp() {
    // Qt reads the variable when the application is created, so it has to be set first.
    if (!QCoreApplication::instance())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    EnsureQApplication("enginetest");
}
