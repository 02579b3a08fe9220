// A small scripted controller on loopback for exchange details the simulator cannot be made to
// show exactly (split replies, garbage, exact byte streams). TCP command channel plus the
// unsolicited-data UDP socket (or a serial line); every received command line is logged. Like a
// real controller it writes each answer on its own, at least a millisecond after the one before,
// in the order the commands came.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeController {
public:
    FakeController();
    ~FakeController();
    // Also answers datagrams on the command port number ("-udp" connections), as the controller does.
    void serveUdp();
    // Serves the command channel on a terminal (one end of a pseudo-terminal pair) instead, writing
    // a byte a millisecond, as a line at 9600 baud carries them.
    void serveSerial(const std::string& path);

    // Every answer goes out a byte at a time, a millisecond apart, on any channel (as a serial
    // line carries them, or a controller that pauses mid-line).
    void bytePace() { m_bytePace = true; }

    int commandPort() const { return m_commandPort; }
    int dataPort() const { return m_dataPort; }
    // The address string for this controller plus extra options.
    std::string address(const std::string& options = "") const;

    // Reply of one ";"-separated command (a ";" inside double quotes is text), acknowledgement included;
    // an "MG" not in the table prints its items, other unknown commands answer ":".
    void set(const std::string& command, const std::string& reply);
    // Reply in pieces, gapMs apart (the first at once).
    void setPieces(const std::string& command, std::vector<std::string> pieces, int gapMs);
    // Full control: called with the whole line; returns the bytes to send.
    void setHandler(std::function<std::string(const std::string& line)> handler);
    // What the controller prints for an "MG" with these items (quoted texts, numbers, {N}, {^n}).
    static std::string printed(const std::string& items);
    // Returned by a handler to fall back to the table.
    static const std::string useTable;
    // The standard answers of an identified controller (model, layout, serial, handles).
    void identifyAs(const std::string& model, const std::string& qz);

    // Bytes to the client ms from now, in order with every other reply (for handlers).
    void sendLater(const std::string& bytes, int ms);

    std::vector<std::string> log() const;
    // When each logged line arrived.
    std::vector<std::chrono::steady_clock::time_point> logTimes() const;
    void clearLog();
    // Bytes straight to the connected client.
    void sendRaw(const std::string& bytes);
    // One datagram to the client's data socket (known once it sent its "\n").
    void sendData(const std::string& datagram);
    int dataPeerPort() const { return m_dataPeerPort; }
    void dropClient();
    // The waits end as soon as what they wait for happened: the bound only ends a test that fails.
    bool waitForLog(size_t count, int ms = 30000) const;
    // Waits until every reply piece that was due later has been sent; false if not within ms.
    bool waitUntilSent(int ms = 30000) const;
    // How far the sends fell behind their schedule since the last call (ms): each piece's delay
    // past its due time (and past the millisecond after the piece before), summed, with what the
    // piece due first is overdue now. On a busy host the controller's own writes come late: a test
    // that holds a reply to the timeout asks this before it blames the library.
    long long takeSlipMs();

private:
    void run();
    std::string answer(const std::string& line);
    void sendToClient(const std::string& bytes); // m_lock held
    void takeLines(std::string& pending);

    void queue(const std::string& bytes, std::chrono::steady_clock::time_point at); // m_lock held
    // When the piece due first may go: its time, and a millisecond after the piece before. m_lock held.
    std::chrono::steady_clock::time_point firstDue() const;

    int m_listen = -1, m_data = -1, m_client = -1, m_udp = -1, m_serial = -1;
    std::chrono::steady_clock::time_point m_lastSent{};
    std::chrono::steady_clock::duration m_slip{}; // m_lock held
    std::atomic<int> m_udpPeerPort{0};
    int m_commandPort = 0, m_dataPort = 0;
    std::atomic<int> m_dataPeerPort{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_bytePace{false};
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_replies;
    std::function<std::string(const std::string&)> m_handler;
    std::vector<std::string> m_log;
    std::vector<std::chrono::steady_clock::time_point> m_logTimes;
    std::map<std::string, std::pair<std::vector<std::string>, int>> m_pieces;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> m_later;
    std::thread m_thread;
};
