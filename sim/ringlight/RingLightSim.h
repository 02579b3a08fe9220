// A simulated LED ring light board of 16 RGB LEDs on a serial line (one end of a pseudo-terminal
// pair). It answers "TSN" with its identification and "TC" with its colours, and takes "SC",
// "SR1" and "SR15"; every command ends with CR LF.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace movrasim {

class RingLightSim {
public:
    struct Rgb {
        int r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };

    RingLightSim();
    ~RingLightSim();

    // Serves the device at path until stop(). False when it cannot be opened.
    bool start(const std::string& devicePath);
    void stop();

    // Behaviour: the identification text, or silence (no reply to anything).
    void setIdentification(const std::string& text);
    void setSilent(bool silent) { m_silent = silent; }

    std::array<Rgb, 16> colours() const;
    void setColour(int led, Rgb c);
    std::vector<std::string> commands() const;

private:
    void run();
    void handle(const std::string& command);
    void reply(const std::string& text);

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_mutex;
    std::string m_identification = "TBX-RGB16 V1.2";
    std::array<Rgb, 16> m_colours{};
    std::vector<std::string> m_commands;
};

} // namespace movrasim
