#include "ScopeThread.h"

#include "tool/common/Attempt.h"

#include <QElapsedTimer>

namespace scope {

Thread::Thread(const ViewContext& viewContext, QObject* parent) : QThread(parent), context(viewContext) {
    Movra* const controller = this->controller();
    if (controller && !controller->sources().empty()) {
        try {
            controller->command("MG_NO", "\r", ":", true);
        } catch (...) {
            // a slow (serial) link that cannot mute its messages is paced instead
            throttle = controller->slowLink();
        }
    }
}

Thread::~Thread() {
    stopAndWait();
}

void Thread::stopAndWait() {
    stop = true;
    wait();
    ended.joined();
}

DataRecord Thread::fetchRecord(const std::string& how) {
    return controller()->record(how);
}

double Thread::recordValue(const DataRecord& record, const std::string& name) {
    return controller()->sourceValue(record, name);
}

std::string Thread::sampleTimeReply() {
    return controller()->command("TM?", "\r", ":", true);
}

void Thread::startRecordStream() {
    controller()->recordsStart(-1);
}

void Thread::configure(double timeScale, double offsetMs, const QString& sourceName, bool risingEdge,
                       double levelValue, int modeIndex, bool useDerivative) {
    stopAndWait();
    span = timeScale * 10;
    offset = offsetMs;
    source = sourceName.toStdString();
    rising = risingEdge;
    level = levelValue;
    mode = modeIndex;
    derivative = useDerivative;
    try {
        const std::string reply = sampleTimeReply();
        period = std::strtod(reply.c_str(), nullptr) * 0.0009765625;
    } catch (...) {
        // the previous period stays
    }
    try {
        startRecordStream();
    } catch (...) {
        method = "QR";
    }
    stop = false;
    start();
}

bool Thread::crosses(double prev, double now, double lvl, bool up) {
    return up ? (prev <= lvl && lvl < now) : (prev >= lvl && lvl > now);
}

bool Thread::readRecord() {
    records.emplace_back();
    QElapsedTimer watch;
    watch.start();
    for (;;) {
        records.back() = fetchRecord(method);
        // A poll yields the processor after each answer. A record of the stream is waited for in
        // the fetch itself: yielding after each one as well handed the core to every other task
        // of a busy host, the thread read fewer records than the controller sent, and the
        // library's record queue overflowed (records lost, an edge seen samples late).
        if (throttle)
            QThread::msleep(static_cast<unsigned long>(watch.elapsed()));
        else if (method == "QR")
            QThread::yieldCurrentThread();
        const double a = recordValue(records.back(), "TIME");
        if (records.size() == 1) {
            time0 = a;
            times.push_back(0);
            wraps = 0;
            return true;
        }
        const double b = recordValue(records[records.size() - 2], "TIME");
        if (a == b) {
            // the same sample again; a controller whose counter stands still must not keep us here
            if (stop) {
                records.pop_back();
                return false;
            }
            continue;
        }
        if (a < b)
            ++wraps;
        times.push_back((a + 65536.0 * wraps - time0) * period);
        return true;
    }
}

void Thread::publish() {
    {
        QMutexLocker lock(&mutex);
        publishedRecords.assign(records.begin(), records.end());
        publishedTrigger = trigger;
        publishedPeriod = period;
        publishedStreamed = usesDirectRecords();
    }
    if (!busy)
        emit newData();
}

void Thread::dropBeyond(double window, size_t keepNewest) {
    // keepNewest: which record from the end measures the covered time (1 = the newest)
    while (times.size() >= std::max<size_t>(2, keepNewest) &&
           times[times.size() - keepNewest] - times.front() > window) {
        records.pop_front();
        times.pop_front();
    }
}

bool Thread::triggerFired() {
    const size_t n = records.size();
    double now, prev;
    if (!derivative) {
        if (n < 2)
            return false;
        now = recordValue(records[n - 1], source);
        prev = recordValue(records[n - 2], source);
    } else {
        if (n < 3)
            return false;
        const double v1 = recordValue(records[n - 1], source), v2 = recordValue(records[n - 2], source),
                     v3 = recordValue(records[n - 3], source);
        now = (v1 - v2) / (times[n - 1] - times[n - 2]) * 1000;
        prev = (v2 - v3) / (times[n - 2] - times[n - 3]) * 1000;
    }
    return crosses(prev, now, level, rising);
}

void Thread::run() {
    const ThreadEnd::Mark leaving(ended);
    const std::optional<QString> error = attempt([this] {
        if (mode == 0 && span >= 1000)
            runScan();
        else
            runTriggered();
    });
    if (error) {
        emit errorSignal(*error);
        emit singleDone(false);
    }
}

void Thread::runScan() {
    emit stateChanged(scanText());
    records.clear();
    times.clear();
    for (;;) {
        QElapsedTimer watch;
        watch.start();
        do { // at least one new sample per publication
            if (stop || !readRecord())
                return;
            while (times.size() >= 2 && times.back() - times.front() > span) {
                records.pop_front();
                times.pop_front();
            }
        } while (watch.elapsed() < scanInterval);
        trigger = offset;
        publish();
    }
}

void Thread::runTriggered() {
    const double window = offset < 0 ? span - offset : offset > span ? offset : span;
    for (;;) {
        // ARMING: fill the time left of the trigger
        records.clear();
        times.clear();
        emit stateChanged(armingText());
        do {
            if (stop || !readRecord())
                return;
        } while (offset > times.back());

        // READY: wait for the edge (or, in Auto, for the time-out)
        emit stateChanged(readyText());
        bool timedOut = false;
        for (;;) {
            if (stop || !readRecord())
                return;
            dropBeyond(window);
            if (mode == 0 && times.back() > window) {
                trigger = offset >= 0 ? offset : 0;
                timedOut = true;
                break;
            }
            if (triggerFired())
                break;
        }

        if (!timedOut) {
            // TRIGGERED: fill the time right of the trigger
            const double t = times.back();
            emit stateChanged(triggeredText());
            do {
                if (stop || !readRecord())
                    return;
                dropBeyond(window, 3);
            } while (times.back() - t <= span - offset);
            trigger = t - times.front();
        }

        publish();
        if (mode == 2) {
            emit singleDone(false);
            return;
        }
    }
}

} // namespace scope
