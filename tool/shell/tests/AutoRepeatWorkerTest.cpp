/*
 * Runs the auto-repeat worker without a controller, against a simulated one, and against one
 * scripted to fail. Each test gives the worker a command and a cycle time and compares the texts
 * that Reports has gathered from its signals. The worker runs beside the test, so the checks first
 * wait for the report they depend on.
 */
#include "tool/shell/terminal/AutoRepeatWorker.h"
#include "tool/shell/tests/support/SimController.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// What the worker reports, received on the GUI thread as the terminal receives it.
struct Reports : QObject {
    QStringList started, results, errors, ended;
    explicit Reports(AutoRepeatWorker& worker) {
        // With this object as context, Qt runs the lambda in the thread Reports lives in, so the
        // lists need no lock.
        connect(&worker, &AutoRepeatWorker::workStarted, this,
                [this](QString text, bool) { started << text; });
        connect(&worker, &AutoRepeatWorker::newResult, this, [this](QString text) { results << text; });
        connect(&worker, &AutoRepeatWorker::newError, this, [this](QString text) { errors << text; });
        connect(&worker, &AutoRepeatWorker::workEnded, this, [this](QString text, bool) { ended << text; });
    }
};

TEST(AutoRepeatWorkerTest, OfflineRepeatEndsAtOnce) {
    // The case holds only if no earlier test has left a controller open.
    ASSERT_EQ(currentController, nullptr);
    AutoRepeatWorker worker;
    Reports reports(worker);
    worker.initialize(currentController, "MG 1", 1000);
    ASSERT_TRUE(waitUntil([&] { return !reports.ended.isEmpty(); }));
    EXPECT_EQ(reports.started, QStringList{"Auto Repeat 1000ms\nPress \"Esc\" to stop\n"});
    EXPECT_EQ(reports.errors, QStringList{"Offline, can't send commands"});
    EXPECT_EQ(reports.ended, QStringList{"Auto Repeat stopped"});
    EXPECT_FALSE(worker.isRepeating());
}

TEST(AutoRepeatWorkerTest, RepeatsTakesNewWorkWithoutEndingAndStopsOnHalt) {
    SimController controller;
    controller.open();
    AutoRepeatWorker worker;
    Reports reports(worker);

    worker.initialize(currentController, "MG 1", 5);
    ASSERT_TRUE(waitUntil([&] { return reports.results.size() >= 3; }));
    worker.initialize(currentController, "MG 2", 5);
    // Replies to "MG 1" may still arrive after the switch, so the wait is for a last result with a
    // 2 in it.
    ASSERT_TRUE(
        waitUntil([&] { return !reports.results.isEmpty() && reports.results.last().contains('2'); }));
    EXPECT_EQ(reports.started.size(), 2);
    EXPECT_TRUE(reports.started.last().startsWith("Auto Repeat 5ms"));
    // New work replaces the old within the same run: two starts, no end.
    EXPECT_TRUE(reports.ended.isEmpty());
    EXPECT_TRUE(worker.isRepeating());

    worker.halt();
    EXPECT_FALSE(worker.isRunning());
    // The thread is already finished when halt returns, but its last report may still be queued.
    ASSERT_TRUE(waitUntil([&] { return !reports.ended.isEmpty(); }));
    EXPECT_EQ(reports.ended, QStringList{"Auto Repeat stopped"});
    EXPECT_TRUE(reports.errors.isEmpty());
    EXPECT_TRUE(controller.received("MG 1"));
    EXPECT_TRUE(controller.received("MG 2"));

    // Halting an idle worker returns at once; a new start runs again.
    worker.halt();
    worker.initialize(currentController, "MG 3", 5);
    ASSERT_TRUE(waitUntil([&] { return controller.received("MG 3"); }));
    worker.halt();
}

TEST(AutoRepeatWorkerTest, LibraryErrorEndsTheRepeat) {
    SimController controller;
    controller.sim.script("XX", movrasim::SimBehaviour::error(1, "Unrecognized command"));
    controller.open();
    AutoRepeatWorker worker;
    Reports reports(worker);
    worker.initialize(currentController, "XX", 5);
    ASSERT_TRUE(waitUntil([&] { return !reports.ended.isEmpty(); }));
    ASSERT_EQ(reports.errors.size(), 1);
    EXPECT_TRUE(reports.errors.at(0).startsWith("Error: 2010")) << reports.errors.at(0).toStdString();
    // The error ends the repeat by itself, without a call to halt.
    EXPECT_EQ(reports.ended.size(), 1);
}

} // namespace
