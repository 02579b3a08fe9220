// A plain-socket peer for the simulator tests: what a host sends and reads, with no library between.
#pragma once

#include <cstdint>
#include <string>

namespace simtest {

class SimClient {
public:
    // How long a read waits for what it expects by default: it ends as soon as that came, so the
    // bound only ends a test that fails (a loaded machine may answer late).
    static constexpr int WaitMs = 30000;
    enum class Kind { Tcp, Udp };
    // Connects to 127.0.0.1:port (a connected UDP socket for Udp).
    SimClient(Kind kind, uint16_t port, uint16_t localPort = 0);
    // Wraps an already open descriptor (a pseudo-terminal end).
    explicit SimClient(int fd);
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    void send(const std::string& bytes);
    // Reads until the text holds `count` acknowledgements (":", "?" or ">") or timeoutMs passes.
    std::string readAcks(int count, int timeoutMs = WaitMs);
    // Reads exactly n bytes, or what came within timeoutMs.
    std::string readBytes(size_t n, int timeoutMs = WaitMs);
    // Whatever arrives within timeoutMs (a window that shows that nothing comes).
    std::string readFor(int timeoutMs);
    // One datagram (UDP), empty after timeoutMs.
    std::string readDatagram(int timeoutMs = WaitMs);
    // Sends a line ended by CR and reads one acknowledgement per ";"-separated command.
    std::string command(const std::string& line, int timeoutMs = WaitMs);
    // The answer to one query as the controller sends it, without its line end and acknowledgement
    // (a leading blank kept: " 1000").
    std::string query(const std::string& command, int timeoutMs = WaitMs);
    bool closedByPeer(int timeoutMs = WaitMs);
    uint16_t localPort() const;
    int fd() const { return fd_; }

private:
    bool wait(int timeoutMs);
    int fd_ = -1;
    bool owns_ = true;
};

// The value part of a reply such as " 1.0000\r\n:" ("1.0000").
std::string value(const std::string& reply);

} // namespace simtest
