// The simulator's headers first: one of its fields is named like a Qt keyword macro.
#include "sim/MovraSim.h"
#ifdef MOVRASIM_HAVE_MACHINE
#include "sim/machine/SimMachine.h"
#endif

#include "SimRig.h"

SimRig::SimRig(double timeScale) : m_sim(std::make_unique<movrasim::MovraSim>()) {
#ifdef MOVRASIM_HAVE_MACHINE
    auto machine = std::make_shared<movrasim::SimMachine>(movrasim::MachineOptions{timeScale, false});
    m_machine = machine.get();
    m_sim->addExtension(machine);
    const movrasim::SimPorts ports = m_sim->start("full36");
    // Written as the library writes the option string, so the connection text contains it.
    m_address = QString("127.0.0.1 -p1 %1 -ei 0 -mg 0 -dr 0").arg(ports.command);
#else
    (void)timeScale;
#endif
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
    b.times = 1;
    m_sim->script(command.toStdString(), b);
}
