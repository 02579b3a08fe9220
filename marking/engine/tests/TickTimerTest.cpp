/*
 * Checks a countdown timer and its waiting, with a clock the tests move by hand. SetTickSource
 * makes the timer read `now`, so time passes only where a test adds to it. Wait runs an event loop
 * until the timer is out or the box is aborted; a test therefore queues its actions with
 * singleShot before it calls Wait.
 */
#include "marking/engine/TickTimer.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_Wait.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

class FakeClock : public ::testing::Test {
protected:
    uint64_t now = 1000;
    void SetUp() override {
        SetTickSource([this] { return now; });
    }
    // The source holds a pointer to the fixture and must go with it. Without the second reset the
    // wait box would also stay installed for the test that expects none.
    void TearDown() override {
        SetTickSource(nullptr);
        Hooks().WaitVisibly = nullptr;
    }
};

TEST_F(FakeClock, TimerRunsOutOnceAndStops) {
    TTickTimer t("Starting up laser system", 0);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.Finished()); // never started
    t.Start(300);
    EXPECT_EQ(t.EndTick, 1300u);
    now += 100;
    EXPECT_EQ(t.Remaining(), 200u);
    EXPECT_FALSE(t.Finished());
    now += 200;
    EXPECT_EQ(t.Remaining(), 0u);
    // Finished tells of the end just once: it stops the timer as it returns true.
    EXPECT_TRUE(t.Finished());
    EXPECT_FALSE(t.Finished());
    EXPECT_FALSE(t.IsRunning());

    t.Start(); // the same delay again
    t.Stop();
    now += 1000;
    EXPECT_FALSE(t.Finished());
}

TEST_F(FakeClock, NoWrapAfterFortyNineDays) {
    now = (uint64_t(1) << 32) - 100; // where a 32-bit tick count would wrap
    TTickTimer t("Enabling laser system", 8000);
    t.Start();
    // This passes 2^32. An end tick held in 32 bits would have wrapped to 7900.
    now += 200;
    EXPECT_EQ(t.Remaining(), 7800u);
    EXPECT_FALSE(t.Finished());
}

TEST_F(FakeClock, WaitReturnsAtOnceWhenNothingIsLeft) {
    EnsureApp();
    InstallWaitBox();
    TTickTimer t("never started", 0);
    EXPECT_TRUE(t.Wait()); // returns without running the box's loop
    EXPECT_FALSE(WaitBox()->isVisible());
}

TEST_F(FakeClock, WaitBoxClosesAtTheEndOrOnAbort) {
    EnsureApp();
    InstallWaitBox();
    TTickTimer t("Enabling laser system", 2000);
    t.Start();
    now += 500;
    QString label;
    int maximum = -1, position = -1;
    // Once the box shows, look at it and let the clock run out.
    QTimer::singleShot(0, [&] {
        label = WaitBox()->LabelTimerName->text();
        // The bar counts in steps of 100 ticks: 2000 gives 20 steps, and the 500 already gone give
        // position 5.
        maximum = WaitBox()->ProgressBar->maximum();
        position = WaitBox()->ProgressBar->value();
        now += 1500;
    });
    EXPECT_TRUE(t.Wait());
    EXPECT_EQ(label, "Enabling laser system");
    EXPECT_EQ(maximum, 20);
    EXPECT_EQ(position, 5);
    EXPECT_FALSE(WaitBox()->TimerProgress->isActive());

    t.Start();
    QTimer::singleShot(0, [] { WaitBox()->BitBtnAbort->click(); });
    EXPECT_FALSE(t.Wait());
    EXPECT_TRUE(t.IsRunning()); // an abort leaves the timer alone
}

TEST_F(FakeClock, WithoutAVisibleWaitTheEventLoopRunsToTheEnd) {
    EnsureApp();
    TTickTimer t("Enabling laser system", 2000);
    t.Start();
    // Started with the values that fail, so the test passes only if the queued function has run
    // inside Wait.
    bool ran = false, boxShown = true;
    QTimer::singleShot(0, [&] {
        ran = true;
        boxShown = frmWait && frmWait->isVisible();
        now += 2000;
    });
    EXPECT_TRUE(t.Wait());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(boxShown);
    EXPECT_EQ(t.Remaining(), 0u);
}
