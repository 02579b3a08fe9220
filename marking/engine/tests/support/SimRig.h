// The controller simulator with its machine on loopback, for engine tests that talk to it for real.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace movrasim {
class MovraSim;
class SimMachine;
} // namespace movrasim

class SimRig {
public:
    // timeScale: simulated seconds per wall-clock second.
    explicit SimRig(double timeScale = 20.0);
    ~SimRig();

    // False when the simulator was built without its machine; tests skip then.
    bool available() const { return m_machine != nullptr; }
    // The address of the simulator as the operator program stores it (Hardware/MovraIP), with the
    // library's reply timeout scaled to the build, or with the given one.
    QString address() const;
    QString address(int replyTimeoutMs) const;
    // The simulator's command port.
    int port() const { return m_port; }

    // Commands the simulator received (all clients), and forgetting them.
    QStringList commands() const;
    void clearLog();
    // The simulator answers `command` only after `ms` milliseconds (the next `times` ones; -1: all).
    void delayReply(const QString& command, int ms, int times = -1);
    // The simulator closes the connection at the first command matching `command` (a final "*"
    // matches every command beginning with the rest).
    void dropConnectionAt(const QString& command);

    movrasim::MovraSim& sim() { return *m_sim; }
    movrasim::SimMachine& machine() { return *m_machine; }

private:
    std::unique_ptr<movrasim::MovraSim> m_sim;
    movrasim::SimMachine* m_machine = nullptr;
    int m_port = 0;
};
