// Waits for the controller's interrupt status bytes while the terminal is shown and turns each into
// a line naming the event.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class InterruptThread : public QThread {
    Q_OBJECT
public:
    explicit InterruptThread(QObject* parent = nullptr) : QThread(parent) {}

    // The line for one status byte; empty for 0xBC, which reports nothing.
    static QString statusLine(unsigned status);
    // The line for the reply n to "IV" on controllers whose status byte does not name the event.
    static QString vectorLine(int n);

    std::atomic<bool> stop{false};

signals:
    void interrupt(QString message, int messageType);

protected:
    void run() override;
};
