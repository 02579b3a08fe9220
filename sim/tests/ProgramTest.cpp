// The movrasim program: a free port is chosen and printed, the model option picks the family.
#include "support/SimClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

using simtest::SimClient;
using simtest::value;

namespace {

TEST(MovrasimProgram, PrintsItsPortAndServesTheChosenModel) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(MOVRASIM_BINARY, MOVRASIM_BINARY, "--model", "compact", "--port", "0", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    std::smatch m;
    static const std::regex listening("movrasim listening on 127\\.0\\.0\\.1 port (\\d+)\n");
    static const std::regex data("movrasim data port (\\d+)\n");
    while (!std::regex_search(text, m, data)) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            break;
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    ASSERT_TRUE(std::regex_search(text, m, listening)) << text;
    const int port = std::stoi(m[1]);
    EXPECT_GT(port, 0);
    {
        SimClient c(SimClient::Kind::Tcp, uint16_t(port));
        EXPECT_EQ(value(c.command("\x12\x16")), "ZRCKL40 Rev 1.0c");
        EXPECT_EQ(value(c.command("QZ")), "4, 18, 16, 36");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(out[0]);
}

} // namespace
