// A simulated controller (with its machine) on loopback, opened as the tool's current controller.
// Include this before any Qt header: the simulator names a member "slots".
#pragma once

#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"
#include "sim/tests/support/SimAddress.h"

#include "OpenController.h"
#include "commlib/Movra.h"
#include "platform/testing/MessageBoxCloser.h"
#include "platform/testing/PrintQString.h"
#include "platform/testing/WaitUntil.h"
#include "tool/common/ControllerText.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct ViewSim {
    movrasim::MovraSim sim;
    movrasim::SimPorts ports;
    std::shared_ptr<movrasim::SimMachine> machine = std::make_shared<movrasim::SimMachine>();

    explicit ViewSim(const char* profile = "full36") : ViewSim(movrasim::profileByName(profile)) {}
    explicit ViewSim(const movrasim::SimProfile& profile) {
        sim.addExtension(machine);
        ports = sim.start(profile);
    }
    // With the machine's clock as given: a manual one, or one that runs faster than the wall clock.
    ViewSim(const char* profile, const movrasim::MachineOptions& clock)
        : machine(std::make_shared<movrasim::SimMachine>(clock)) {
        sim.addExtension(machine);
        ports = sim.start(profile);
    }
    ~ViewSim() {
        delete openController;
        openController = nullptr;
        sim.stop();
    }
    std::string address() const {
        return "127.0.0.1 -p1 " + std::to_string(ports.command) + " -p2 " + std::to_string(ports.data);
    }
    void open() {
        // A generous timeout: the simulator's thread may answer late on a busy host. Tests of a
        // timeout set their own on the controller.
        openController = new Movra(simtest::simAddress(ports));
    }
    // Commands received since the last clearLog, in order.
    std::vector<std::string> commands() const { return sim.commandTexts(); }
    bool received(const std::string& command) const {
        const auto texts = sim.commandTexts();
        return std::find(texts.begin(), texts.end(), command) != texts.end();
    }
};
