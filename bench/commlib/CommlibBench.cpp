// Controller library benchmarks against the simulator on loopback:
//   CommandRoundTrip                command exchanges a second through the library and through a
//                                   bare socket sending the same bytes; their ratio is printed last
//   SourceValueAllSources           every source of a record decoded by name
//   RecordStream                    records a second from the stream at the simulator's fastest rate
#include "sim/MovraSim.h"

#include "commlib/Movra.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

movrasim::MovraSim& sim() {
    static movrasim::MovraSim s;
    static const bool started = [] {
        s.start("full36-8");
        return true;
    }();
    (void)started;
    return s;
}

std::string address(const std::string& options = "") {
    const auto p = sim().ports();
    return "127.0.0.1 -p1 " + std::to_string(p.command) + " -p2 " + std::to_string(p.data) + " " + options;
}

const char* const kCommand = "MG 1";
double g_ratio = 0, g_library = 0, g_raw = 0;

// One library exchange and one bare-socket exchange of the same bytes per iteration, timed
// apart, so that a busy machine slows both alike.
void CommandRoundTrip(benchmark::State& state) {
    Movra m(address("-s"));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sim().ports().command);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string line = std::string(kCommand) + "\r";
    char buf[512];
    using Clock = std::chrono::steady_clock;
    Clock::duration library{}, raw{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(m.command(kCommand));
        const auto t1 = Clock::now();
        ::send(fd, line.data(), line.size(), 0);
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0 || buf[n - 1] == ':')
                break;
        }
        const auto t2 = Clock::now();
        library += t1 - t0;
        raw += t2 - t1;
    }
    ::close(fd);
    const double n = double(state.iterations());
    const double libRate = n / std::chrono::duration<double>(library).count();
    const double rawRate = n / std::chrono::duration<double>(raw).count();
    state.counters["library_per_s"] = libRate;
    state.counters["raw_per_s"] = rawRate;
    state.counters["ratio"] = libRate / rawRate;
    g_ratio = libRate / rawRate;
    g_library = libRate;
    g_raw = rawRate;
}
BENCHMARK(CommandRoundTrip)->UseRealTime()->MinTime(2.0);

void SourceValueAllSources(benchmark::State& state) {
    Movra m(address());
    const DataRecord record = m.record("QR");
    const std::vector<std::string> names = m.sources();
    double sum = 0;
    for (auto _ : state) {
        for (const std::string& name : names)
            sum += m.sourceValue(record, name);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
    state.counters["sources"] = double(names.size());
}
BENCHMARK(SourceValueAllSources);

// Datagrams the kernel dropped for want of receive buffer (this machine's whole UDP count).
double udpReceiveDrops() {
    std::ifstream snmp("/proc/net/snmp");
    std::string line, header;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        if (header.empty()) {
            header = line;
            continue;
        }
        std::istringstream names(header), values(line);
        std::string name, value;
        while (names >> name && values >> value)
            if (name == "RcvbufErrors")
                return std::atof(value.c_str());
    }
    return 0;
}

void RecordStream(benchmark::State& state) {
    Movra m(address());
    m.command("TM 250"); // the shortest sample time, and the shortest period of 2 samples
    m.recordsStart(2 * 250.0 / 1024.0);
    m.timeout_ms = 1000;
    DataRecord last = m.record("DR");
    const double dropsBefore = udpReceiveDrops();
    int64_t lost = 0;
    for (auto _ : state) {
        const DataRecord r = m.record("DR");
        const int step = (int(m.sourceValue(r, "TIME")) - int(m.sourceValue(last, "TIME")) + 65536) % 65536;
        lost += step > 2 ? step / 2 - 1 : 0;
        last = r;
    }
    m.command("DR0");
    state.SetItemsProcessed(state.iterations());
    // Gaps in the sample counter: records the simulator skipped or that were lost on the way;
    // kernel_drops tells the second kind apart (the ring itself never fills here).
    state.counters["sample_gaps"] = double(lost);
    state.counters["kernel_drops"] = udpReceiveDrops() - dropsBefore;
}
BENCHMARK(RecordStream)->UseRealTime()->Iterations(4000);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ratio > 0)
        std::printf("command round trips: library %.0f/s, raw socket %.0f/s, ratio %.2f\n", g_library, g_raw,
                    g_ratio);
    benchmark::Shutdown();
    return 0;
}
