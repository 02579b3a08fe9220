// The workflow tests' laser on the controller simulator: a machine at 20 times real time joins the
// simulator, the registry names its command port (no unsolicited channels, the reply timeout scaled
// to the build) with no enable delay, and the engine's laser is opened on it with the motion
// settings applied and made the current one.
#pragma once

#include "commlib/tests/support/ReplyTimeout.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/Laser.h"
#include "marking/engine/Settings.h"
#include "platform/IniStore.h"
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include <QString>

#include <memory>

// Returns the opened laser (its HardwareFound tells whether the controller answered); machine is
// the simulated machine the simulator now owns. A test of a silent controller may give a shorter
// reply timeout than the build's.
inline std::unique_ptr<TLaser> startSimulatedLaser(movrasim::MovraSim& sim, IniStore& registry,
                                                   movrasim::SimMachine*& machine,
                                                   int replyTimeoutMs = commtest::replyTimeoutMs()) {
    auto simulated = std::make_shared<movrasim::SimMachine>(movrasim::MachineOptions{20.0, false});
    machine = simulated.get();
    sim.addExtension(simulated);
    const movrasim::SimPorts ports = sim.start("full36");
    registry.writeString("Hardware", "MovraIP",
                         QString::fromStdString(commtest::simulatorAddress(ports.command, replyTimeoutMs)));
    registry.writeString("Hardware", "EnableOnDelay", "0");
    auto laser = std::make_unique<TLaser>();
    if (!laser->HardwareFound)
        return laser;
    ApplyMotionSettings(*laser);
    Laser = laser.get();
    SetOutlineLaser(nullptr);
    return laser;
}
