// The scaling table of a reader of outside input: for every dimension a file can grow in, an input
// made at size n and at 8n is read, and the reader must take about linear time (the ratio of the two
// CPU times under 16, the best of a few repeats, both measured in one run) and hold its peak memory
// within the row's bound (a multiple of the input's bytes plus a fixed part). A linear reader reads
// 8 and an n log n one 10 to 11; a quadratic one reads 64 and an n^1.5 one 23: the bound leaves a
// busy host's cache and memory-bus effects twice the linear figure, and catches every power past
// 4/3.
//
// Both sizes are read in one forked child, the small one first, so that both meet the same process;
// memory is measured by the resident set's peak over the child's resident set at its start, at the
// large input's first reading: every allocation counts (Qt's too), and whatever
// one row leaves behind does not burden the next. The sanitizer builds judge neither the time ratio
// nor the memory bound (their allocators hold freed memory back and pad every block, and their
// instrumentation's cost grows with the run), only each row's verdict, and read in the test's own
// process.
//
// A file of rows: a table of Row and
//   INSTANTIATE_SCALING_TABLE(Prefix, rows, reader)
// which makes one test per row, named Prefix/PrefixScaling.GrowsLinearly/Reader_Dimension. `reader`
// is an expression of type Reader (the file's path in, the empty text out when the file was read
// whole, else the refusal the reader gave), evaluated in each test before the children are forked,
// so that what it makes (a window, a parsed font) is there before the memory is counted.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace scaling {

// What a reader should do with the input at both sizes.
enum class Expect {
    Read,    // read it whole
    Refused, // refuse it with words (a bound of the reader holds), within the same time and memory
};

struct Row {
    const char* reader;    // what reads, e.g. "ScopeFile"; letters and digits only (a test name)
    const char* dimension; // what grows, e.g. "ColumnsTimesLines"; letters and digits only
    const char* fileName;  // the input's name in its folder (readers may go by its extension)
    int n;                 // the small size; the large one is 8n
    QByteArray (*make)(int n);
    double perByte = 24;             // memory bound: peak growth <= perByte * input bytes + fixed
    qint64 fixed = 16 * 1024 * 1024; //
    Expect expect = Expect::Read;
};

// A reader: the path of the input in, the empty text when it was read whole, else its refusal.
using Reader = std::function<QString(const QString& path)>;

// `piece` n times over: the usual way a row's input grows.
inline QByteArray repeated(const QByteArray& piece, int n) {
    QByteArray text;
    text.reserve(piece.size() * n);
    for (int i = 0; i < n; ++i)
        text += piece;
    return text;
}

inline constexpr int factor = 8;
// A reading is repeated `repeats` times, and more (up to maxRepeats) while all of them together
// took less than quickSeconds: the best of many is steady where one reading takes a millisecond.
inline constexpr int maxRepeats = 50;
inline constexpr double quickSeconds = 0.05;
inline constexpr double maxRatio = 16;

// A sanitizer's instrumentation and allocator change what a reading costs and how that cost grows
// (ThreadSanitizer's shadow and history grow with the run): such a build reads every row at both
// sizes and checks its verdicts (read or refused), and the plain build judges time and memory.
constexpr bool costJudged() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

struct Measured {
    bool ok = false;
    double seconds = 0;    // the best of the repeats, CPU time of the child
    qint64 peakGrowth = 0; // bytes
    std::string outcome;   // the reader's refusal, empty when it read the file
    std::string failure;   // why no measurement came
};

namespace detail {

inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), -1 when absent.
inline qint64 statusBytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    qint64 kb = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            kb = std::atoll(line + len + 1);
            break;
        }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// Resets the resident set's peak to what is resident now (the child starts with the parent's).
inline void resetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t w = ::write(fd, "5", 1);
        ::close(fd);
    }
}

inline bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        size -= size_t(w);
    }
    return true;
}

// Reads the small input `repeats` times, and more (up to maxRepeats) while all of them together
// took less than quickSeconds, fewer when one takes long; then the large one the same way. Both in
// one process, so that the two meet the same process (its hash seed, its addresses, its core), and
// the small one first, so that each finds the memory it needs as fresh as the other does. `first`
// is called with each input's first reading's result right after it. Returns the best CPU time of
// each.
template <class First>
std::array<double, 2> bestReadings(const Reader& read, const std::array<QString, 2>& paths, int repeats,
                                   First&& first) {
    std::array<double, 2> best{1e300, 1e300};
    for (const int k : {0, 1}) {
        double spent = 0;
        for (int i = 0; i < maxRepeats && (i < repeats || spent < quickSeconds); ++i) {
            const double t0 = cpuSeconds();
            const QString result = read(paths[size_t(k)]);
            const double t = cpuSeconds() - t0;
            best[size_t(k)] = std::min(best[size_t(k)], t);
            spent += t;
            if (i == 0)
                first(k, result);
            if (t > 2) // slow enough to measure once
                break;
        }
    }
    return best;
}

} // namespace detail

// Reads both inputs in one forked child: the small one, then the large one (its first reading gives
// the peak memory), each until `repeats` readings are timed (fewer when one takes long). Waits at most
// `boundSeconds` for the child.
inline std::array<Measured, 2> measure(const Reader& read, const std::array<QString, 2>& paths,
                                       int repeats = 5, int boundSeconds = 120) {
    std::array<Measured, 2> m;
    if constexpr (!costJudged()) {
        // No memory to measure: the readings run here. (ThreadSanitizer lets no thread start in a
        // child forked from a process of several threads, and some readers start one.)
        const auto best = detail::bestReadings(read, paths, repeats, [&](int k, const QString& result) {
            m[size_t(k)].outcome = result.left(200).toStdString();
        });
        for (int k = 0; k < 2; ++k) {
            m[size_t(k)].seconds = best[size_t(k)];
            m[size_t(k)].ok = true;
        }
        return m;
    }
    auto failed = [&](const std::string& why) {
        for (Measured& each : m)
            each.failure = why;
        return m;
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return failed("no pipe");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return failed("no fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::array<std::string, 2> outcome;
        std::array<double, 2> best{1e300, 1e300};
        qint64 growth = 0;
        // Memory freed by one reading is kept for the next (no mapping of large blocks of their
        // own, no trimming), so that the repeats time the reader and not the kernel's page faults.
        // (glibc refuses a mapping threshold past 32 MB: mappings are turned off instead.)
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        try {
            detail::resetPeak();
            const qint64 start = detail::statusBytes("VmRSS");
            best = detail::bestReadings(read, paths, repeats, [&](int k, const QString& result) {
                if (k == 1)
                    growth = std::max<qint64>(0, detail::statusBytes("VmHWM") - start);
                outcome[size_t(k)] = result.left(200).toStdString();
            });
        } catch (const std::exception& e) {
            outcome[0] = outcome[1] = std::string("\x01threw: ") + e.what();
        } catch (...) {
            outcome[0] = outcome[1] = "\x01threw something other than std::exception";
        }
        bool ok = detail::writeAll(fds[1], best.data(), sizeof best) &&
                  detail::writeAll(fds[1], &growth, sizeof growth);
        for (const std::string& each : outcome) {
            const qint64 size = qint64(each.size());
            ok = ok && detail::writeAll(fds[1], &size, sizeof size) &&
                 detail::writeAll(fds[1], each.data(), each.size());
        }
        ::_exit(ok ? 0 : 3);
    }
    ::close(fds[1]);
    std::string bytes;
    const timespec begin = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }();
    bool timedOut = false;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = boundSeconds * 1000LL - ((now.tv_sec - begin.tv_sec) * 1000LL +
                                                        (now.tv_nsec - begin.tv_nsec) / 1000000);
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, int(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return failed("did not end within " + std::to_string(boundSeconds) + " s");
    std::array<double, 2> best{};
    qint64 growth = 0;
    size_t at = sizeof best + sizeof growth;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() < at)
        return failed(WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                          : "ended without its measurement");
    std::memcpy(best.data(), bytes.data(), sizeof best);
    std::memcpy(&growth, bytes.data() + sizeof best, sizeof growth);
    for (int k = 0; k < 2; ++k) {
        qint64 size = 0;
        if (bytes.size() < at + sizeof size)
            return failed("ended without its measurement");
        std::memcpy(&size, bytes.data() + at, sizeof size);
        at += sizeof size;
        if (size < 0 || bytes.size() < at + size_t(size))
            return failed("ended without its measurement");
        m[size_t(k)].outcome = bytes.substr(at, size_t(size));
        at += size_t(size);
        m[size_t(k)].seconds = best[size_t(k)];
    }
    m[1].peakGrowth = growth;
    if (!m[1].outcome.empty() && m[1].outcome[0] == '\x01')
        return failed(m[1].outcome.substr(1));
    for (Measured& each : m)
        each.ok = true;
    return m;
}

// Held while a row measures: the rows of test runs side by side on one host (other builds, other
// clones) never measure at the same time. CTest keeps one run's rows apart (RESOURCE_LOCK
// scaling_table in cmake/ProjectTests.cmake); this keeps apart the runs'. Without the file (a
// read-only /tmp) the row measures unlocked.
class HostLock {
public:
    HostLock() {
        m_fd = ::open("/tmp/scaling-table.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return;
        ::fchmod(m_fd, 0666); // whoever made it, every account's rows share it
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~HostLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    int m_fd = -1;
};

// Runs one row: both sizes made, written and read; the verdicts as test failures, the figures as a
// line on standard output and as the test's properties.
inline void check(const Row& row, const Reader& read) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int sizes[2] = {row.n, row.n * factor};
    const std::array<QString, 2> paths{QDir(dir.path()).filePath("small/" + QString::fromUtf8(row.fileName)),
                                       QDir(dir.path()).filePath("large/" + QString::fromUtf8(row.fileName))};
    qint64 inputBytes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QFileInfo(paths[size_t(k)]).absolutePath()));
        const QByteArray input = row.make(sizes[k]);
        inputBytes[k] = input.size();
        QFile f(paths[size_t(k)]);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(input), input.size());
    }
    // A busy machine can slow one of the two measurements: a ratio over the bound is measured
    // again, twice at most, and the best pair counts. A reader that is not linear fails each time.
    Measured at[2];
    double ratio = 0;
    std::optional<HostLock> alone;
    if (costJudged())
        alone.emplace();
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::array<Measured, 2> now = measure(read, paths);
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(now[size_t(k)].ok) << row.reader << " " << row.dimension << " at n = " << sizes[k]
                                           << ": " << now[size_t(k)].failure;
        const double r = now[1].seconds / std::max(now[0].seconds, 1e-6);
        if (attempt == 0 || r < ratio) {
            ratio = r;
            at[0] = now[0];
            at[1] = now[1];
        }
        if (ratio < maxRatio || !costJudged())
            break;
    }
    const double bound = row.perByte * double(inputBytes[1]) + double(row.fixed);
    std::printf("scaling %s/%s: n %d and %d (%lld and %lld bytes): %.3f and %.3f ms, ratio %.2f (under %g); "
                "peak growth %.1f MB at 8n, bound %.1f MB (%g x input + %.0f MB)%s\n",
                row.reader, row.dimension, sizes[0], sizes[1], static_cast<long long>(inputBytes[0]),
                static_cast<long long>(inputBytes[1]), at[0].seconds * 1e3, at[1].seconds * 1e3, ratio,
                maxRatio, double(at[1].peakGrowth) / 1048576.0, bound / 1048576.0, row.perByte,
                double(row.fixed) / 1048576.0, costJudged() ? "" : " (not judged in this build)");
    if (!at[1].outcome.empty())
        std::printf("  refused at 8n: %s\n", at[1].outcome.c_str());
    std::fflush(stdout);
    testing::Test::RecordProperty("ratio", std::to_string(ratio));
    testing::Test::RecordProperty("peakGrowth", std::to_string(at[1].peakGrowth));
    for (int k = 0; k < 2; ++k) {
        if (row.expect == Expect::Read) {
            EXPECT_EQ(at[k].outcome, "") << "n = " << sizes[k] << ": the reader refused the input";
        } else {
            EXPECT_NE(at[k].outcome, "") << "n = " << sizes[k] << ": the reader took what it should refuse";
        }
    }
    if (costJudged()) {
        EXPECT_LT(ratio, maxRatio) << "time grows faster than the input";
        EXPECT_LE(double(at[1].peakGrowth), bound) << "memory grows past its bound";
    }
}

inline void PrintTo(const Row& row, std::ostream* os) {
    *os << row.reader << "/" << row.dimension;
}

inline std::string rowName(const testing::TestParamInfo<Row>& info) {
    return std::string(info.param.reader) + "_" + info.param.dimension;
}

} // namespace scaling

// One parameterised test per row of `rows` (an array of scaling::Row), each read by `reader`.
#define INSTANTIATE_SCALING_TABLE(Prefix, rows, reader)                                                      \
    class Prefix##Scaling : public testing::TestWithParam<scaling::Row> {};                                  \
    TEST_P(Prefix##Scaling, GrowsLinearly) {                                                                 \
        scaling::check(GetParam(), reader);                                                                  \
    }                                                                                                        \
    INSTANTIATE_TEST_SUITE_P(Prefix, Prefix##Scaling, testing::ValuesIn(rows), scaling::rowName)
