/*
 * Checks how controller interrupts become lines of text, first through the two static formatting
 * functions and then through a running InterruptThread fed by a simulated controller. The thread
 * waits for status bytes and emits one signal per line; for a vectored controller it sends IV and
 * words the reply instead. The signals are queued to the test's own thread, so they arrive when
 * that thread processes events. Each test makes sure the thread has ended before its controller
 * goes away.
 */
#include "tool/shell/tests/support/SimController.h"

#include "tool/shell/terminal/InterruptThread.h"

#include "platform/testing/TestTime.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(InterruptThreadTest, StatusBytesNameTheirEvent) {
    // In the 0xD1 to 0xD7 range the low digit gives both the axis and the bit: 0xD1 is axis B, bit
    // 1. For inputs the low digit is added to the character 0, so 0xEA, with 10, prints as a
    // colon. Numbers are padded to two places, and 0xBC yields an empty line.
    const struct {
        unsigned status;
        const char* line;
    } cases[] = {
        {0xC8, "Interrupt $c8 (200), EI bit  9, Excess position error _TEn >= _ERn (rearm required)\n"},
        {0xC0, "Interrupt $c0 (192), EI bit 10, Limit switch _LFn = 0 (rearm required)\n"},
        {0xD1, "Interrupt $d1 (209), EI bit  1, Axis B profiled motion complete _BGB = 0\n"},
        {0xD7, "Interrupt $d7 (215), EI bit  7, Axis H profiled motion complete _BGH = 0\n"},
        {0xD8, "Interrupt $d8 (216), EI bit  8, All axes profiled motion complete _BGn = 0\n"},
        {0xDB, "Interrupt $db (219), EI bit 13, Application program stopped _XQn = -1\n"},
        {0xE0, "Interrupt $e0 (224), EI bit 15, Digital input 0 is low @IN[0] = 0 (rearm required)\n"},
        {0xEA, "Interrupt $ea (234), EI bit 15, Digital input : is low @IN[:] = 0 (rearm required)\n"},
        {0xF5, "Interrupt $f5 (245), UI 5\n"},
        {0xFF, "Interrupt $ff (255), UI15\n"},
        {0x80, "Interrupt $80 (128), Unknown\n"},
        {0x05, "Interrupt $ 5 (5), Unknown\n"},
        {0xBC, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InterruptThread::statusLine(c.status), QString(c.line)) << c.status;
}

TEST(InterruptThreadTest, VectorRepliesNameTheirEvent) {
    EXPECT_EQ(InterruptThread::vectorLine(1), "Interrupt $1, EI bit  8, Motion completed\n");
    // The number after the $ is decimal here, unlike in statusLine, where 32 would appear as 20.
    EXPECT_EQ(InterruptThread::vectorLine(32), "Interrupt $32, EI bit 13, Application program stopped\n");
    EXPECT_EQ(InterruptThread::vectorLine(0), "Interrupt $0, Unknown\n");
}

TEST(InterruptThreadTest, EndsAtOnceWithoutAController) {
    InterruptThread thread;
    thread.listen(nullptr);
    // wait returns as soon as the thread ends; the 30 seconds are just an upper limit for a slow
    // machine.
    EXPECT_TRUE(thread.wait(30000));
}

TEST(InterruptThreadTest, StatusBytesFromTheControllerBecomeLinesUntilStopped) {
    SimController controller;
    controller.open();
    InterruptThread thread;
    QStringList lines;
    // Received on this thread, as the terminal receives them (the thread object lives here).
    QObject::connect(&thread, &InterruptThread::interrupt, &thread, [&](QString message, int type) {
        EXPECT_EQ(type, 2);
        lines << message;
    });
    thread.listen(currentController);
    // A quiet spell longer than one wait for an event (500 ms) is no error: the thread keeps listening.
    QThread::msleep(testtime::quietWindow(700));
    EXPECT_TRUE(thread.isRunning());
    // Sent ahead of 0xD2 on purpose: once the line for 0xD2 has come, this byte has been dealt
    // with too, and the final count of one shows that it made no line.
    controller.sim.injectInterrupt(0xBC);
    controller.sim.injectInterrupt(0xD2);
    ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }));
    EXPECT_EQ(lines.value(0), "Interrupt $d2 (210), EI bit  2, Axis C profiled motion complete _BGC = 0\n");
    // The flag is looked at between waits for an event, so the thread may take up to one such wait
    // to end.
    thread.stop = true;
    EXPECT_TRUE(thread.wait(30000));
    // Delivers signals still in the queue, so that a surplus line would be counted below.
    QCoreApplication::processEvents();
    EXPECT_EQ(lines.size(), 1);
}

TEST(InterruptThreadTest, VectoredControllerIsAskedWhichEventCame) {
    movrasim::MovraSim sim;
    movrasim::SimProfile profile = movrasim::profileByName("full36");
    profile.modelText = "ZRCHJEF4 Rev 1.0a";
    const auto ports = sim.start(profile);
    // The reply has a leading blank and a line end, which must not keep it from being read as the
    // number 4.
    sim.script("IV", movrasim::SimBehaviour::fixedReply(" 4\r\n"));
    currentController = new Movra(
        toController(QString("127.0.0.1 -p1 %1 -p2 %2 -t 10000").arg(ports.command).arg(ports.data)));
    {
        InterruptThread thread;
        QStringList lines;
        QObject::connect(&thread, &InterruptThread::interrupt, &thread,
                         [&](QString message, int) { lines << message; });
        thread.listen(currentController);
        // The same byte made no line in the test before. Here it makes the thread ask IV, and the
        // reply 4 picks the text.
        sim.injectInterrupt(0xBC);
        ASSERT_TRUE(waitUntil([&] { return !lines.isEmpty(); }));
        EXPECT_EQ(lines.value(0), "Interrupt $4, EI bit 10, Limit switch _LFn = 0 (rearm required)\n");
        // A failing query ends the listening.
        sim.script("IV", movrasim::SimBehaviour::error(1, "Unrecognized command"));
        sim.injectInterrupt(0xBC);
        // stop was not set, so the thread can have ended just because of the error reply.
        EXPECT_TRUE(thread.wait(30000));
    }
    // The inner scope has destroyed the thread by now, so nothing uses the controller any more.
    // The global is cleared because later tests would otherwise find a dangling pointer.
    delete currentController;
    currentController = nullptr;
    sim.stop();
}

} // namespace
