// Round trips of simple commands against the simulator over loopback TCP and UDP; the simulator is
// meant to serve at least 20,000 of them a second (items_per_second).
#include "sim/MovraSim.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

int connectTo(int type, uint16_t port) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends the line and reads until `acks` acknowledgements came (or, for binary replies, `bytes` bytes).
bool roundTrip(int fd, const std::string& line, int acks, size_t bytes) {
    if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
        return false;
    char buf[4096];
    while (bytes > 0) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, bytes));
        if (n <= 0)
            return false;
        bytes -= size_t(n);
    }
    while (bytes == 0 && acks > 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == ':' || buf[i] == '?')
                --acks;
    }
    return true;
}

void run(benchmark::State& state, int type, const std::string& line, int acks, size_t bytes = 0) {
    movrasim::MovraSim sim;
    auto ports = sim.start("full36");
    int fd = connectTo(type, ports.command);
    for (auto _ : state)
        if (!roundTrip(fd, line, bytes ? 0 : acks, bytes)) {
            state.SkipWithError("no reply");
            break;
        }
    state.SetItemsProcessed(state.iterations() * acks);
    ::close(fd);
}

void TcpSimpleCommand(benchmark::State& state) {
    run(state, SOCK_STREAM, "MG_TM\r", 1);
}
void TcpTenCommandsALine(benchmark::State& state) {
    run(state, SOCK_STREAM, "NO;NO;NO;NO;NO;NO;NO;NO;NO;MG_TM\r", 10);
}
void UdpSimpleCommand(benchmark::State& state) {
    run(state, SOCK_DGRAM, "MG_TM\r", 1);
}
// header, the 222-byte record of the 36-byte layout with four axes, and ":"
void TcpRecordQuery(benchmark::State& state) {
    run(state, SOCK_STREAM, "QR\r", 1, 4 + 222 + 1);
}

} // namespace

BENCHMARK(TcpSimpleCommand)->UseRealTime();
BENCHMARK(TcpTenCommandsALine)->UseRealTime();
BENCHMARK(UdpSimpleCommand)->UseRealTime();
BENCHMARK(TcpRecordQuery)->UseRealTime();
