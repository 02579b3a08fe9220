// The database writer of the service event log works on a thread of its own, so that a slow,
// stalled or restarted server never holds up the operator: raising an event only queues it. The
// thread keeps the one connection; a connection the server dropped ("server has gone away", a
// restart) is opened anew once and the event written again; an event that still cannot be written
// is reported (the debug log, and one message box at a time on the GUI thread through
// ServiceLogMessage) with its table and values.
#pragma once

#include "LoggingProxy.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class ServiceLogQueue {
public:
    explicit ServiceLogQueue(const ServiceLogIdentity& id);
    // Stops the thread after it has written what was queued (see Finish).
    ~ServiceLogQueue();
    ServiceLogQueue(const ServiceLogQueue&) = delete;
    ServiceLogQueue& operator=(const ServiceLogQueue&) = delete;

    // Queues an event; returns at once.
    void Post(ServiceEvent event);
    // Waits until every queued event has been written or reported; false when msecs ran out.
    bool WaitUntilWritten(int msecs);
    // Lets the thread write what is queued, for at most msecs (all of it when negative), then
    // ends it; true when it ended. Otherwise the thread is still waiting on the server (its
    // time-outs bound that wait) and keeps using this object, which must then never be freed.
    bool Finish(int msecs);

private:
    void Run();
    void Write(const ServiceEvent& event);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<ServiceEvent> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    bool m_ended = false;
    ServiceLogIdentity m_id;
    std::unique_ptr<TDataBaseLogging> m_writer; // made, used and freed on the thread only
    std::thread m_thread;
};

// Reports an event that could not be written; safe from any thread.
void ReportUnwrittenServiceEvent(const ServiceEvent& event, const QString& error);
