/*
 * Plays the ring light board on a serial device. start() opens the device and launches a thread
 * whose run() loop gathers bytes and cuts them at CR LF; handle() then logs the command and works
 * on the colours, and reply() writes the answer from that same thread. The mutex guards the
 * colours, identification and command log, which callers reach from their own threads. m_fd has no
 * lock because it is set before the thread starts and closed after it is joined.
 */
#include "RingLightSim.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace movrasim {

RingLightSim::RingLightSim() = default;

RingLightSim::~RingLightSim() {
    stop();
}

bool RingLightSim::start(const std::string& devicePath) {
    // A restart must end the old run first: assigning to a std::thread that is still joinable
    // terminates the program.
    stop();
    m_fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    termios t{};
    if (tcgetattr(m_fd, &t) == 0) {
        // Raw mode turns off echo and CR/LF translation, which would send commands back to the
        // host or break the CR LF framing.
        cfmakeraw(&t);
        tcsetattr(m_fd, TCSANOW, &t);
    }
    m_stop = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void RingLightSim::stop() {
    m_stop = true;
    // run() uses m_fd until it returns, so the join comes before the close. On an idle line its 20
    // ms poll timeout bounds the wait.
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RingLightSim::setIdentification(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_identification = text;
}

std::array<RingLightSim::Rgb, 16> RingLightSim::colours() const {
    std::lock_guard lock(m_mutex);
    return m_colours;
}

void RingLightSim::setColour(int led, Rgb c) {
    std::lock_guard lock(m_mutex);
    if (led >= 0 && led < 16)
        m_colours[led] = c;
}

std::vector<std::string> RingLightSim::commands() const {
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void RingLightSim::run() {
    std::string pending;
    char buf[256];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            continue;
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        // A read may carry several commands or part of one: "TSN\r\nTC" handles "TSN" and leaves
        // "TC" in pending for the next read.
        while ((end = pending.find("\r\n")) != std::string::npos) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 2);
            handle(command);
        }
    }
}

void RingLightSim::reply(const std::string& text) {
    if (m_silent)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // The descriptor is non-blocking, so a full buffer gives EAGAIN; the loop waits 1 ms
            // and resumes at done.
            if (errno == EAGAIN) {
                usleep(1000);
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void RingLightSim::handle(const std::string& command) {
    std::string answer;
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
        if (command == "TSN") {
            answer = m_identification + "\r\n";
        } else if (command == "TC") {
            for (int i = 0; i < 16; ++i)
                answer += std::to_string(i) + "#" + std::to_string(m_colours[i].r) + "#" +
                          std::to_string(m_colours[i].g) + "#" + std::to_string(m_colours[i].b) + "#@";
            answer += ";\r\n";
        } else if (command.rfind("SC", 0) == 0) {
            // Items "led#r#g#b#" each followed by "@", then ";".
            std::string body = command.substr(2);
            size_t pos = 0;
            while (pos < body.size()) {
                size_t at = body.find('@', pos);
                if (at == std::string::npos)
                    break;
                const std::string item = body.substr(pos, at - pos);
                pos = at + 1;
                // "SC3#10#20#30#@;" yields the item "3#10#20#30#" and v = {3, 10, 20, 30}. The -1
                // makes an item without "#" change nothing, and a missing colour counts as 0.
                int v[4] = {-1, 0, 0, 0};
                size_t k = 0, start = 0;
                for (int f = 0; f < 4; ++f) {
                    k = item.find('#', start);
                    if (k == std::string::npos)
                        break;
                    v[f] = std::atoi(item.substr(start, k - start).c_str());
                    start = k + 1;
                }
                if (v[0] >= 0 && v[0] < 16)
                    m_colours[v[0]] = {v[1], v[2], v[3]};
            }
        } else if (command == "SR1" || command == "SR15") {
            const int steps = command == "SR1" ? 1 : 15;
            for (int s = 0; s < steps; ++s) {
                const Rgb first = m_colours[0];
                // Each step moves every colour down one LED, with LED 0's going to LED 15. On 16
                // LEDs, 15 steps equal one step the other way.
                for (int i = 0; i < 15; ++i)
                    m_colours[i] = m_colours[i + 1];
                m_colours[15] = first;
            }
        }
    }
    if (!answer.empty())
        reply(answer);
}

} // namespace movrasim
