/*
 * Events posted by callers pass through a mutex-guarded deque to one thread, which writes them in
 * order through a connection made on first use. Waiting callers watch the queue, busy and ended
 * flags, signalled after each event and at the end. Failed events become text lines that a queued
 * call on the application object's thread gathers into one message.
 */
#include "ServiceLogQueue.h"

#include "LoggingProxy.h"
#include "marking/engine/Logging.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

std::mutex reportMutex;
QStringList pendingReports;
bool reportScheduled = false;

// Shows what is pending in one message; while that message is open, later reports wait for the
// next one instead of piling up boxes.
void ShowPendingReports() {
    QStringList reports;
    {
        std::lock_guard lock(reportMutex);
        // Taking the whole list under the lock lets the message open without it, so other threads
        // can still add reports.
        reports.swap(pendingReports);
        if (reports.isEmpty()) {
            reportScheduled = false;
            return;
        }
    }
    ServiceLogMessage()(reports.join('\n'));
    // The flag stays true here, so new reports only append; the queued rerun shows them, or finds
    // none and clears the flag.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &ShowPendingReports, Qt::QueuedConnection);
}

} // namespace

void ReportUnwrittenServiceEvent(const ServiceEvent& event, const QString& error) {
    const QString text = QStringLiteral("Service event %1 (%2, %3) could not be written: %4")
                             .arg(event.table, event.action, event.newvalue, error);
    LogDebug(text);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    std::lock_guard lock(reportMutex);
    pendingReports << text;
    if (reportScheduled)
        return;
    reportScheduled = true;
    QMetaObject::invokeMethod(app, &ShowPendingReports, Qt::QueuedConnection);
}

// The thread member is declared last, so everything Run uses is constructed before it starts.
ServiceLogQueue::ServiceLogQueue(const ServiceLogIdentity& id) : m_id(id), m_thread([this] { Run(); }) {}

ServiceLogQueue::~ServiceLogQueue() {
    Finish(-1);
}

void ServiceLogQueue::Post(ServiceEvent event) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(event));
    }
    m_wake.notify_one();
}

bool ServiceLogQueue::WaitUntilWritten(int msecs) {
    std::unique_lock lock(m_mutex);
    // The busy flag covers an event already taken off the queue but not yet written; the ended
    // flag keeps a wait from hanging once the thread is gone.
    const auto done = [this] { return (m_queue.empty() && !m_busy) || m_ended; };
    if (msecs < 0) {
        m_idle.wait(lock, done);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(msecs), done);
}

bool ServiceLogQueue::Finish(int msecs) {
    // After a join or detach, a repeated call just returns the recorded outcome.
    if (!m_thread.joinable())
        return m_ended;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    bool ended = true;
    {
        std::unique_lock lock(m_mutex);
        const auto over = [this] { return m_ended; };
        if (msecs < 0)
            m_idle.wait(lock, over);
        else
            ended = m_idle.wait_for(lock, std::chrono::milliseconds(msecs), over);
    }
    if (ended) {
        m_thread.join();
    } else {
        LogDebug("Service log: events still waiting for the server at the end of the program");
        m_thread.detach();
    }
    return ended;
}

void ServiceLogQueue::Run() {
    for (;;) {
        ServiceEvent event;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // A stop request alone does not end the loop: with three events queued, all three are
            // handled first.
            if (m_queue.empty())
                break;
            event = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
        }
        Write(event);
        {
            std::lock_guard lock(m_mutex);
            m_busy = false;
        }
        m_idle.notify_all();
    }
    // Closing the connection before setting the ended flag makes Finish wait for that too.
    m_writer.reset();
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_idle.notify_all();
}

void ServiceLogQueue::Write(const ServiceEvent& event) {
    // A connection the server dropped is opened anew once, and the event written again.
    for (int attempt = 0;; ++attempt) {
        try {
            if (!m_writer)
                m_writer = std::make_unique<TDataBaseLogging>(event.connection, m_id);
            m_writer->InsertRecord(event);
            return;
        } catch (const ServiceLogConnectionLost& e) {
            m_writer.reset();
            // Attempt 0 reconnects and retries; losing the connection again on attempt 1 reports
            // the event and gives up.
            if (attempt > 0) {
                ReportUnwrittenServiceEvent(event, QString::fromStdString(e.what()));
                return;
            }
        } catch (const std::exception& e) {
            // Refused or timed out: the event is lost; the next one connects again.
            m_writer.reset();
            ReportUnwrittenServiceEvent(event, QString::fromStdString(e.what()));
            return;
        }
    }
}
