// A plain-socket peer for the simulator tests: what a host sends and reads, with no library between.
#pragma once

#include <cstdint>
#include <string>

namespace simtest {

class SimClient {
public:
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
    std::string readAcks(int count, int timeoutMs = 10000);
    // Reads exactly n bytes, or what came within timeoutMs.
    std::string readBytes(size_t n, int timeoutMs = 10000);
    // Whatever arrives within timeoutMs.
    std::string readFor(int timeoutMs);
    // One datagram (UDP), empty after timeoutMs.
    std::string readDatagram(int timeoutMs = 10000);
    // Sends a line ended by CR and reads one acknowledgement per ";"-separated command.
    std::string command(const std::string& line, int timeoutMs = 10000);
    // The answer to one query as the controller sends it, without its line end and acknowledgement
    // (a leading blank kept: " 1000").
    std::string query(const std::string& command, int timeoutMs = 10000);
    bool closedByPeer(int timeoutMs = 10000);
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
