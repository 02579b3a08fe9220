// Several threads on one controller, and the UDP command channel, against the simulator.
#include "sim/MovraSim.h"
#include "sim/tests/support/SimAddress.h"

#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using simtest::simAddress;

TEST(Concurrency, ExchangesFromManyThreadsKeepTheirOwnReplies) {
    movrasim::MovraSim sim;
    Movra m(simAddress(sim.start("full36")));
    m.timeout_ms = 5000;
    std::atomic<int> wrong{0}, failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Each thread has its own range (0 to 149, 1000 to 1149, 2000 to 2149), so a reply
                // handed to the wrong thread can never pass for the right one.
                const int n = t * 1000 + i;
                try {
                    if (std::atoi(m.command("MG " + std::to_string(n)).c_str()) != n)
                        ++wrong;
                } catch (const std::string&) {
                    // Counted here because an exception that leaves a thread's function ends the
                    // whole program.
                    ++failed;
                }
            }
        });
    // Unsolicited traffic at the same time: messages drained, interrupts polled, records queried.
    std::thread drain([&] {
        while (!done) {
            m.message(0);
            m.interrupt(0);
        }
    });
    std::thread records([&] {
        for (int i = 0; i < 50; ++i)
            if (m.record("QR").size() != 222u)
                ++wrong;
    });
    for (auto& w : workers)
        w.join();
    records.join();
    // Set only after the workers and the record reader have finished, so that messages and
    // interrupts are drained for as long as exchanges run. Joining the drain thread before this
    // would wait for ever.
    done = true;
    drain.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

TEST(Concurrency, UdpCommandsRouteOnlyAKnownHandle) {
    movrasim::MovraSim sim;
    const auto ports = sim.start("full36");
    {
        Movra m(simAddress(ports, "-udp"));
        EXPECT_EQ(m.command("MG 6*7"), "42.0000");
        const char letter = MovraPrivate::of(m)->handleLetter;
        ASSERT_TRUE(letter >= 'A' && letter <= 'H');
        // Handle commands go out only once the letter is known, and never with an unprintable digit.
        const auto log = sim.commandTexts();
        // If the text was never sent this is the end of the log, and the loop then checks all of
        // it.
        const auto firstQuestion = std::find(log.begin(), log.end(), "\x12\x16");
        for (auto it = log.begin(); it != firstQuestion; ++it)
            EXPECT_TRUE(it->rfind("EI,,", 0) != 0 && it->rfind("CF", 0) != 0 && it->rfind("DR,", 0) != 0)
                << *it;
        EXPECT_NE(std::find(log.begin(), log.end(), std::string("CF") + letter), log.end());
        // Emptied before the connection closes, so the release text looked for below can only come
        // from the closing at the end of this block.
        sim.clearLog();
    }
    const auto log = sim.commandTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "IHS=>-1"), log.end());
}

} // namespace
