// A simulated controller on loopback, opened as the tool's current controller.
#pragma once

#include "commlib/Movra.h"
#include "tool/shell/Globals.h"
// The simulator names a member "slots", which Qt defines as a keyword macro.
#pragma push_macro("slots")
#undef slots
#include "sim/MovraSim.h"
#include "sim/tests/support/SimAddress.h"
#pragma pop_macro("slots")
#include "platform/testing/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <functional>

struct SimController {
    movrasim::MovraSim sim;
    movrasim::SimPorts ports;

    explicit SimController(const char* profile = "full36") { ports = sim.start(profile); }
    ~SimController() {
        delete currentController;
        currentController = nullptr;
        sim.stop();
    }
    QString address() const { return QString("127.0.0.1 -p1 %1 -p2 %2").arg(ports.command).arg(ports.data); }
    // A generous timeout: the simulator's thread may answer late on a busy host. Tests of a timeout
    // set their own on the controller.
    void open() { currentController = new Movra(simtest::simAddress(ports)); }
    bool received(const std::string& command) const {
        const auto texts = sim.commandTexts();
        return std::find(texts.begin(), texts.end(), command) != texts.end();
    }
};
