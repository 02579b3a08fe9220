// The scaling table of a reader of outside input: for every dimension a file can grow in, an input
// made at size n and at 8n is read, and the reader must take about linear time (the ratio of the two
// CPU times under 16, the best of a few repeats, both measured in one run) and hold its peak memory
// within the row's bound (a multiple of the input's bytes plus a fixed part). A linear reader reads
// 8 and an n log n one 10 to 11; a quadratic one reads 64 and an n^1.5 one 23: the bound leaves a
// busy host's cache and memory-bus effects twice the linear figure, and catches every power past
// 4/3.
//
// A row's sizes show its dimension only where reading the input outweighs the reader's fixed part
// (opening, building tables, a window): a linear reader reads a ratio above 2 there. A row whose
// ratio stays near 1 measures the fixed part, and is sized up (to the reader's bound on that
// dimension where it has one) until it does not.
//
// Each size is read in a forked child of its own, the two in turns, so that both meet the host in the
// same moments; memory is measured by the resident set's peak over the child's resident set at its
// start, at the large input's first reading: every allocation counts (Qt's too), and whatever one
// row leaves behind does not burden the next. The sanitizer builds judge neither the time ratio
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
#include <sys/socket.h>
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
inline constexpr int maxAttempts = 5; // measurements of a row whose ratio stays over maxRatio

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

// The sanitizer builds' readings, in the test's own process: the small input `repeats` times, and
// more (up to maxRepeats) while all of them together took less than quickSeconds, fewer when one
// takes long; then the large one the same way. `first` is called with each input's first reading's
// result right after it. Returns the best CPU time of each.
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

inline constexpr size_t maxOutcome = 1024; // bytes of a reader's refusal or exception passed on

// A reading child's answer to one round: the best CPU time of the round's readings, the peak growth
// of the resident set at its first reading, and the first reading's result ("\x01..." when the
// reader threw).
struct Round {
    double best = 1e300;
    qint64 growth = 0;
    std::string outcome;
};

// The monotonic clock in milliseconds.
inline long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Reads exactly `size` bytes from `fd` before the monotonic `deadlineMs`; false at the end of the
// stream, an error or the deadline.
inline bool readExact(int fd, void* data, size_t size, long long deadlineMs) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const long long left = deadlineMs - monotonicMs();
        if (left <= 0)
            return false;
        pollfd pfd{fd, POLLIN, 0};
        const int r = poll(&pfd, 1, int(std::min<long long>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The life of a reading child: for each byte read on `link`, one round of readings of `path` (at
// least one, more while the round took less than `roundSeconds`, at most `perRound`), answered on
// `link`. Ends when the link ends.
[[noreturn]] inline void readingChild(const Reader& read, const QString& path, int link, int perRound,
                                      double roundSeconds) {
    // Memory freed by one reading is kept for the next (no mapping of large blocks of their own, no
    // trimming), so that the repeats time the reader and not the kernel's page faults. (glibc refuses
    // a mapping threshold past 32 MB: mappings are turned off instead.)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    resetPeak();
    const qint64 start = statusBytes("VmRSS");
    Round round;
    bool first = true;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(link, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            ::_exit(0);
        round.best = 1e300;
        double spent = 0;
        try {
            for (int i = 0; i < perRound && (i == 0 || spent < roundSeconds); ++i) {
                const double t0 = cpuSeconds();
                const QString result = read(path);
                const double t = cpuSeconds() - t0;
                round.best = std::min(round.best, t);
                spent += t;
                if (first) {
                    round.growth = std::max<qint64>(0, statusBytes("VmHWM") - start);
                    round.outcome = result.left(200).toStdString();
                    first = false;
                }
            }
        } catch (const std::exception& e) {
            round.outcome = std::string("\x01threw: ") + e.what();
        } catch (...) {
            round.outcome = "\x01threw something other than std::exception";
        }
        round.outcome.resize(std::min<size_t>(round.outcome.size(), maxOutcome));
        const qint64 size = qint64(round.outcome.size());
        if (!writeAll(link, &round.best, sizeof round.best) ||
            !writeAll(link, &round.growth, sizeof round.growth) || !writeAll(link, &size, sizeof size) ||
            !writeAll(link, round.outcome.data(), round.outcome.size()))
            ::_exit(3);
    }
}

} // namespace detail

// Reads the two inputs in two forked children, one per size, in turns: a round of the small one's
// readings, then a round of the large one's, `repeats` rounds (fewer when a reading takes long), each
// size's best time counting. Taking turns, both sizes meet the host in the same moments (a burst of
// other programs' memory traffic slows both or neither); a child of its own gives each size a heap
// that the other's blocks do not split. The large one's first reading gives the peak memory. Waits
// at most `boundSeconds` for both.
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
    pid_t pid[2] = {-1, -1};
    int link[2] = {-1, -1}; // this end of a stream socket to each child
    auto endChildren = [&](bool kill) {
        for (int& fd : link) {
            if (fd >= 0)
                ::close(fd); // the child reads the end and leaves
            fd = -1;
        }
        std::string why;
        for (pid_t& each : pid) {
            if (each <= 0)
                continue;
            if (kill)
                ::kill(each, SIGKILL);
            int status = 0;
            while (waitpid(each, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(status) && why.empty())
                why = "ended by signal " + std::to_string(WTERMSIG(status));
            each = -1;
        }
        return why;
    };
    auto endAndFail = [&](const std::string& why) {
        endChildren(true);
        return failed(why);
    };
    std::fflush(nullptr);
    for (int k = 0; k < 2; ++k) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return endAndFail("no socket pair");
        pid[k] = fork();
        if (pid[k] == 0) {
            ::close(ends[0]);
            for (int j = 0; j < k; ++j) // the other child's link is not this one's
                ::close(link[j]);
            detail::readingChild(read, paths[size_t(k)], ends[1], maxRepeats / repeats,
                                 quickSeconds / repeats);
        }
        ::close(ends[1]);
        link[k] = ends[0];
        if (pid[k] < 0)
            return endAndFail("no fork");
    }
    const long long deadline = detail::monotonicMs() + boundSeconds * 1000LL;
    double best[2] = {1e300, 1e300};
    bool slow = false;
    for (int round = 0; round < repeats && !slow; ++round)
        for (int k = 0; k < 2; ++k) {
            detail::Round got;
            qint64 size = 0;
            const char c = 'r';
            if (::send(link[k], &c, 1, MSG_NOSIGNAL) != 1 ||
                !detail::readExact(link[k], &got.best, sizeof got.best, deadline) ||
                !detail::readExact(link[k], &got.growth, sizeof got.growth, deadline) ||
                !detail::readExact(link[k], &size, sizeof size, deadline) || size < 0 ||
                size_t(size) > detail::maxOutcome) {
                const bool late = detail::monotonicMs() >= deadline;
                const std::string why = endChildren(late);
                return failed(late           ? "did not end within " + std::to_string(boundSeconds) + " s"
                              : !why.empty() ? why
                                             : "ended without its measurement");
            }
            got.outcome.resize(size_t(size));
            if (!detail::readExact(link[k], got.outcome.data(), got.outcome.size(), deadline))
                return endAndFail("ended without its measurement");
            if (!got.outcome.empty() && got.outcome[0] == '\x01')
                return endAndFail(got.outcome.substr(1));
            if (round == 0) {
                m[size_t(k)].outcome = got.outcome;
                if (k == 1)
                    m[1].peakGrowth = got.growth;
            }
            best[k] = std::min(best[k], got.best);
            if (got.best > 2) // slow enough to measure once
                slow = true;
        }
    const std::string why = endChildren(false);
    if (!why.empty())
        return failed(why);
    for (int k = 0; k < 2; ++k) {
        m[size_t(k)].seconds = best[k];
        m[size_t(k)].ok = true;
    }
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
    // again, four times at most, and the best pair counts. A reader that is not linear fails each
    // time. (Beside eight busy loops and a parallel build, linear readers' best of three reached
    // 15.9.)
    Measured at[2];
    double ratio = 0;
    int attempts = 0;
    std::optional<HostLock> alone;
    if (costJudged())
        alone.emplace();
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        attempts = attempt + 1;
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
    std::printf("scaling %s/%s: n %d and %d (%lld and %lld bytes): %.3f and %.3f ms, ratio %.2f (under %g, "
                "best of %d); peak growth %.1f MB at 8n, bound %.1f MB (%g x input + %.0f MB)%s\n",
                row.reader, row.dimension, sizes[0], sizes[1], static_cast<long long>(inputBytes[0]),
                static_cast<long long>(inputBytes[1]), at[0].seconds * 1e3, at[1].seconds * 1e3, ratio,
                maxRatio, attempts, double(at[1].peakGrowth) / 1048576.0, bound / 1048576.0, row.perByte,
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
