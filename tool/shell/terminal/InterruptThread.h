// Waits for the controller's interrupt status bytes while the terminal is shown and turns each into
// a line naming the event.
#pragma once

#include "platform/ThreadSync.h"

#include <QString>
#include <QThread>

#include <atomic>

class Movra;

class InterruptThread : public QThread {
    Q_OBJECT
public:
    explicit InterruptThread(QObject* parent = nullptr) : QThread(parent) {}
    ~InterruptThread() override { ended.joined(); } // the owner stopped and waited for the thread

    // The line for one status byte; empty for 0xBC, which reports nothing.
    static QString statusLine(unsigned status);
    // The line for the reply n to "IV" on controllers whose status byte does not name the event.
    static QString vectorLine(int n);

    // Starts listening to controller (none: the thread ends at once). The thread uses no other
    // controller; the owner stops it (stop, then wait) before that controller goes away.
    void listen(Movra* controller, Priority priority = InheritPriority);

    std::atomic<bool> stop{false};

signals:
    void interrupt(QString message, int messageType);

protected:
    void run() override;

private:
    Movra* controller = nullptr; // set before the thread starts, read only by it
    ThreadEnd ended;             // the last run has ended: controller may change
};
