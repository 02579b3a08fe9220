// The simulator's headers first: one of its fields is named like a Qt keyword macro.
#include "sim/MovraSim.h"
#include "sim/machine/SimMachine.h"

#include "SimRig.h"

#include "commlib/tests/support/ReplyTimeout.h"

SimRig::SimRig(double timeScale) : m_sim(std::make_unique<movrasim::MovraSim>()) {
    auto machine = std::make_shared<movrasim::SimMachine>(movrasim::MachineOptions{timeScale, false});
    // Only a plain pointer is kept: it stays valid as long as the simulator holds the extension.
    m_machine = machine.get();
    m_sim->addExtension(machine);
    // The command port is known only once the simulator has started, and address() is built from
    // it.
    const movrasim::SimPorts ports = m_sim->start("full36");
    m_port = ports.command;
}

QString SimRig::address(int replyTimeoutMs) const {
    return QString::fromStdString(commtest::simulatorAddress(m_port, replyTimeoutMs));
}

QString SimRig::address() const {
    return address(commtest::replyTimeoutMs());
}

SimRig::~SimRig() {
    if (m_sim)
        m_sim->stop();
}

QStringList SimRig::commands() const {
    QStringList l;
    for (const std::string& c : m_sim->commandTexts())
        l << QString::fromStdString(c);
    return l;
}

// Called between steps, this lets commands() show what one step alone has sent.
void SimRig::clearLog() {
    m_sim->clearLog();
}

void SimRig::delayReply(const QString& command, int ms, int times) {
    movrasim::SimBehaviour b = movrasim::SimBehaviour::delayed(ms);
    b.times = times;
    m_sim->script(command.toStdString(), b);
}

void SimRig::dropConnectionAt(const QString& command) {
    movrasim::SimBehaviour b = movrasim::SimBehaviour::drop();
    // One drop only, so a client that connects again and repeats the command gets past it.
    b.times = 1;
    m_sim->script(command.toStdString(), b);
}
