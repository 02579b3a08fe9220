// A program a test starts as a child process (a display server, the simulator, socat, a camera
// emulator, the program under test itself) and ends again, also when the test dies first.
//
// Started with fork() and exec, not with QProcess: Qt starts a child with
// clone(CLONE_VM | CLONE_VFORK), and ThreadSanitizer's clone interceptor runs its after-fork
// handling of the child in the memory the child shares with the test. From then on the test's
// process counts as forked with threads running: the next thread it starts ends it ("starting new
// threads after multi-threaded fork is not supported"), and the starting thread's accesses are no
// longer checked. Everything the child needs is made before fork(); after it the child only
// redirects its output, changes folder and execs.
#pragma once

#include "EndWithParent.h"
#include "WaitUntil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class TestChild {
public:
    struct Setup {
        // "NAME=value" sets NAME in the child's environment (the test's own environment otherwise);
        // "NAME" alone leaves NAME out of it.
        std::vector<std::string> env;
        // The child's working folder; empty: the test's.
        std::string folder;
        // Where its standard output and error output go (file descriptors of the test, left open
        // for the caller to close); -1: nowhere. Its standard input is always empty.
        int out = -1;
        int err = -1;
    };

    TestChild() = default;
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;
    ~TestChild() { End(); }

    // argv[0] is a path, or a program name looked up in PATH. False when it could not be started
    // (an exec that fails shows as exit code 127).
    bool Start(const std::vector<std::string>& argv) { return Start(argv, Setup()); }
    bool Start(const std::vector<std::string>& argv, const Setup& setup) {
        End();
        if (argv.empty())
            return false;
        const std::string program = Find(argv[0]);
        if (program.empty())
            return false;
        std::vector<std::string> words = argv;
        std::vector<char*> args;
        for (std::string& w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        std::vector<std::string> vars = Environment(setup.env);
        std::vector<char*> envp;
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string folder = setup.folder;
        const pid_t parent = ::getpid();
        m_status = 0;
        m_pid = ::fork();
        if (m_pid == 0) {
            EndWithParent(parent);
            const int nothing = ::open("/dev/null", O_RDWR);
            if (nothing < 0 || ::dup2(nothing, 0) < 0 ||
                ::dup2(setup.out >= 0 ? setup.out : nothing, 1) < 0 ||
                ::dup2(setup.err >= 0 ? setup.err : nothing, 2) < 0)
                ::_exit(127);
            if (!folder.empty() && ::chdir(folder.c_str()) != 0)
                ::_exit(127);
            ::execve(program.c_str(), args.data(), envp.data());
            ::_exit(127);
        }
        return m_pid > 0;
    }

    // Runs a short program (such as "ip") to its end; its exit code, or -1 when it could not be
    // started or did not end normally.
    static int Run(const std::vector<std::string>& argv) { return Run(argv, Setup()); }
    static int Run(const std::vector<std::string>& argv, const Setup& setup) {
        TestChild child;
        return child.Start(argv, setup) ? child.Finish() : -1;
    }

    // Runs the programs one after the other while each ends with 0, as "a && b" in a shell does;
    // true when all did.
    static bool RunEach(const std::vector<std::vector<std::string>>& programs) {
        for (const std::vector<std::string>& argv : programs)
            if (Run(argv) != 0)
                return false;
        return true;
    }

    pid_t Pid() const { return m_pid; }

    bool Running() {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Sends a signal without waiting.
    void Send(int signal) {
        if (m_pid > 0)
            ::kill(m_pid, signal);
    }

    // Holds it (SIGSTOP) and returns once it stands still: kill() only posts the signal, and on a
    // busy machine a child's threads may go on for a while before they take it. False when it ended
    // instead. Resume() lets it go on.
    bool Hold() {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGSTOP);
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(m_pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
        }
        if (got == m_pid && WIFSTOPPED(status))
            return true;
        if (got == m_pid) {
            m_status = status;
            m_pid = -1;
        }
        return false;
    }
    void Resume() { Send(SIGCONT); }

    // Waits up to `ms` for it to end by itself; false when it still runs.
    bool WaitEnd(int ms) {
        return waitUntilNoEvents([this] { return !Running(); }, std::chrono::milliseconds(ms));
    }

    // Ends it with `signal` and waits up to `ms` for that; false when it still runs. A held child is
    // let go on, so that it takes the signal.
    bool Signal(int signal, int ms) {
        if (!Running())
            return true;
        ::kill(m_pid, signal);
        ::kill(m_pid, SIGCONT);
        return WaitEnd(ms);
    }

    void Kill() {
        if (Running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
    }

    // Asks it to end (SIGTERM), and kills it when it has not within `ms`.
    void End(int ms = 5000) {
        if (!Signal(SIGTERM, ms))
            Kill();
    }

    // Waits for it to end by itself; its exit code, or -1 when it did not end normally.
    int Finish() {
        if (m_pid > 0 && ::waitpid(m_pid, &m_status, 0) == m_pid)
            m_pid = -1;
        return ExitCode();
    }

    // How it ended (meaningful once Running() is false).
    bool ExitedNormally() const { return WIFEXITED(m_status); }
    int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    static std::string Find(const std::string& name) {
        if (name.find('/') != std::string::npos)
            return name;
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t from = 0;
        while (from <= dirs.size()) {
            size_t to = dirs.find(':', from);
            if (to == std::string::npos)
                to = dirs.size();
            const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            from = to + 1;
        }
        return {};
    }

    static std::vector<std::string> Environment(const std::vector<std::string>& changes) {
        std::vector<std::string> vars;
        for (char** e = environ; e && *e; ++e)
            vars.emplace_back(*e);
        for (const std::string& change : changes) {
            const size_t equals = change.find('=');
            const std::string name = change.substr(0, equals) + "=";
            std::erase_if(vars, [&name](const std::string& v) { return v.starts_with(name); });
            if (equals != std::string::npos)
                vars.push_back(change);
        }
        return vars;
    }

    pid_t m_pid = -1;
    int m_status = 0;
};
