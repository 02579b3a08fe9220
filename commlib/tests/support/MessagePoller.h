#pragma once
// Everything message(0) hands out while a test runs, polled on a thread of its own as the
// terminal does (every few milliseconds, sooner once told to stop).
#include "commlib/Movra.h"
#include "platform/testing/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

class MessagePoller {
public:
    explicit MessagePoller(Movra& m)
        : m_thread([this, &m] {
              while (!m_stop) {
                  const std::string text = m.message(0);
                  if (!text.empty()) {
                      std::lock_guard<std::mutex> lock(m_lock);
                      m_text += text;
                  }
                  waitUntilNoEvents([this] { return m_stop.load(); }, std::chrono::milliseconds(5));
              }
          }) {}
    ~MessagePoller() { stop(); }
    MessagePoller(const MessagePoller&) = delete;
    MessagePoller& operator=(const MessagePoller&) = delete;
    std::string text() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }
    std::string stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return text();
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_text;
    std::thread m_thread;
};
