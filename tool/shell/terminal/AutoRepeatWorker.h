// Sends one terminal command again and again at a fixed period until halted.
#pragma once

#include "platform/ThreadSync.h"

#include <QMutex>
#include <QString>
#include <QThread>

class Movra;

class AutoRepeatWorker : public QThread {
    Q_OBJECT
public:
    explicit AutoRepeatWorker(QObject* parent = nullptr);
    ~AutoRepeatWorker() override;

    bool isRepeating() const;

signals:
    void workStarted(QString result, bool simulatePrompt);
    void newResult(QString result);
    void newError(QString result);
    void workEnded(QString result, bool simulatePrompt);

public slots:
    // Repeats command on controller (none: reports being offline and ends). The worker uses no
    // other controller; the owner halts it before that controller goes away.
    void initialize(Movra* controller, QString command, int delayInMs);
    void halt();

protected:
    void run() override;

private:
    void stopRepeating();

    // Guards everything below between the GUI thread and the worker.
    mutable QMutex mutex;
    WaitCondition wake;
    ThreadEnd ended;
    Movra* controller = nullptr;
    QString command;
    int delayInMs = 1000;
    bool restart = false;
    bool running = true;
    // The loop of run() is active; cleared under the mutex when run() decides to end, so that
    // initialize() never hands new work to a thread that is already on its way out.
    bool active = false;
};
