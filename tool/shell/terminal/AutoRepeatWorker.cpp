/*
 * Repeats one command on a thread of its own, steered through fields that the mutex guards.
 * initialize() stores the work and either redirects a live loop or starts the thread; run() copies
 * the work in its outer loop and sends it in the inner one. Setting restart leaves the inner loop,
 * and running then decides whether the outer loop takes up new work or ends.
 */
#include "AutoRepeatWorker.h"
#include "tool/common/Attempt.h"

#include "commlib/Movra.h"
#include "tool/shell/Globals.h"

#include <QMutexLocker>

#include <exception>

AutoRepeatWorker::AutoRepeatWorker(QObject* parent) : QThread(parent) {}

AutoRepeatWorker::~AutoRepeatWorker() {
    halt();
}

bool AutoRepeatWorker::isRepeating() const {
    QMutexLocker lock(&mutex);
    return active;
}

void AutoRepeatWorker::initialize(Movra* newController, QString newCommand, int newDelayInMs) {
    {
        QMutexLocker lock(&mutex);
        controller = newController;
        command = newCommand;
        delayInMs = newDelayInMs;
        // A live loop is only redirected: restart makes it copy the new fields, and running
        // cancels a stop it has not acted on yet.
        if (active) {
            restart = true;
            running = true;
            wake.wakeAll();
            return;
        }
    }
    // A thread that has already left its loop is finishing; let it end before starting anew.
    wait();
    ended.joined();
    QMutexLocker lock(&mutex);
    running = true;
    restart = false;
    active = true;
    start(QThread::LowPriority);
}

void AutoRepeatWorker::halt() {
    {
        QMutexLocker lock(&mutex);
        restart = true;
        running = false;
        wake.wakeAll();
    }
    wait();
    ended.joined();
}

// Called by run() itself, so unlike halt() it must not wait for the thread to end.
void AutoRepeatWorker::stopRepeating() {
    QMutexLocker lock(&mutex);
    restart = true;
    running = false;
}

void AutoRepeatWorker::run() {
    const ThreadEnd::Mark leaving(ended);
    for (;;) {
        Movra* cycleController = nullptr;
        QString cycleCommand;
        int cycleDelay = 0;
        {
            QMutexLocker lock(&mutex);
            if (!running) {
                active = false;
                break;
            }
            // Copied so that the command is sent with the mutex free and callers need not wait for
            // the controller's reply.
            cycleController = controller;
            cycleCommand = command;
            cycleDelay = delayInMs;
            restart = false;
        }
        emit workStarted(QString("Auto Repeat %1ms\nPress \"Esc\" to stop\n").arg(cycleDelay), true);

        for (;;) {
            {
                QMutexLocker lock(&mutex);
                if (restart)
                    break;
            }
            if (cycleController) {
                const std::optional<QString> error = attempt([&] {
                    const std::string reply =
                        cycleController->command(toController(cycleCommand), "\r", ":", false);
                    emit newResult(fromController(reply));
                });
                if (error) {
                    emit newError("Error: " + *error);
                    stopRepeating();
                }
            } else {
                emit newError("Offline, can't send commands");
                stopRepeating();
            }
            // Sleep the period, but wake at once when halted or given new work.
            QMutexLocker lock(&mutex);
            // wait() releases the mutex as it falls asleep, so no wake is lost between this check
            // and the sleep. After an error restart is already set and the period is skipped.
            if (!restart)
                wake.wait(&mutex, static_cast<unsigned long>(qMax(0, cycleDelay)));
        }
    }
    emit workEnded("Auto Repeat stopped", true);
}
