// The simulated controller's records and program timing as the tool reads them through the library:
// a record carries the state of the sample it is stamped with, however late the simulator's loop
// comes round, and a program's statements take samples as a controller's do.
#include "tool/views/tests/support/ViewSim.h"

#include "tool/views/Scope.h"
#include "tool/views/ScopeThread.h"
#include "tool/views/Tuner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <array>
#include <vector>

namespace {

// What a record shows of axis A, with its sample counter.
struct Sample {
    int time = 0;
    std::array<double, 4> values{}; // _RPA, _TPA, _TEA, _TTA
    bool operator==(const Sample& o) const { return values == o.values; }
};

Sample read(const DataRecord& r) {
    Sample s;
    s.time = int(openController->sourceValue(r, "TIME"));
    int i = 0;
    for (const char* source : {"_RPA", "_TPA", "_TEA", "_TTA"})
        s.values[size_t(i++)] = openController->sourceValue(r, source);
    return s;
}

// The Tuner's step program run once, its records read from the record stream until it has ended and
// the axis has settled: the records from the first that shows the step on.
std::vector<Sample> captureStep(int amplitude) {
    openController->command("TR0");
    openController->programDownload(Tuner::stepProgram("A", amplitude, 50).toStdString());
    openController->command("XQ");
    // the stream's records from before the step (some from before the download) are passed over; the
    // capture runs on until the axis has long settled, so that the next one starts from rest
    std::vector<Sample> step;
    while (step.size() < 300) {
        const Sample s = read(openController->record("DR"));
        if (!step.empty() || s.values[0] == amplitude)
            step.push_back(s);
    }
    return step;
}

} // namespace

// The same step, captured twice from the record stream, gives the same trace (records come every
// second sample: two captures whose steps fall on the same phase of that grid are compared).
TEST(MachineRecords, OneStepCapturedTwiceGivesOneTrace) {
    ViewSim controller;
    controller.open();
    openController->recordsStart();
    std::vector<std::vector<Sample>> captures;
    for (int i = 0; i < 3; ++i) {
        captures.push_back(captureStep(100));
    }
    // the first record of the step at the step's own sample shows no torque yet, one a sample later does
    auto phase = [](const std::vector<Sample>& c) { return c[0].values[3] == 0; };
    size_t i = 0, j = 1;
    if (phase(captures[0]) != phase(captures[1]))
        (phase(captures[0]) == phase(captures[2]) ? j : i) = 2;
    const auto &first = captures[i], &second = captures[j];
    ASSERT_EQ(phase(first), phase(second));
    const size_t n = std::min(first.size(), second.size()) - 1;
    bool moved = false;
    for (size_t k = 0; k < n; ++k) {
        EXPECT_EQ(first[k].values, second[k].values) << "record " << k << " after the step";
        EXPECT_EQ((first[k + 1].time - first[k].time + 65536) % 65536, 2); // none missing
        moved = moved || first[k].values[1] > 50;
    }
    EXPECT_TRUE(moved);
}

// A saturated motor command reads as the drive's limit of 9.998 V in the record.
TEST(MachineRecords, SaturatedTorqueReadsTheDrivesLimit) {
    ViewSim controller;
    controller.open();
    openController->command("SHA");
    openController->command("KPA=1000");
    openController->command("PRA=1000000;BGA");
    double recorded = 0, asked = 0;
    ASSERT_TRUE(waitUntil([&] {
        // the motor command climbs with the profile's growing error until it meets the limit; with
        // this gain the motor then overshoots and the command swings to the other limit and back,
        // so the record and the command are taken together while both are at the upper limit
        recorded = openController->sourceValue(openController->record("QR"), "_TTA");
        asked = openController->commandValue("MG_TTA");
        return recorded > 9.99 && asked > 9.99;
    }));
    EXPECT_NEAR(recorded, 9.998, 0.0005);
    EXPECT_NEAR(asked, 9.998, 0.0005);
    openController->command("ABA");
}

// After a move, the step program defines the position as 0 and then steps: the records show the
// reference at 0 before it rises, so that a trigger on its rising edge fires.
TEST(MachineRecords, StepProgramsReferenceRisesOverTwoRecords) {
    ViewSim controller;
    controller.open();
    openController->recordsStart();
    openController->command("DPA=5000");
    openController->command("TR0");
    openController->programDownload(Tuner::stepProgram("A", 1000, 50).toStdString());
    openController->command("XQ");
    std::vector<double> reference;
    while (reference.empty() || reference.back() != 1000) {
        reference.push_back(openController->sourceValue(openController->record("DR"), "_RPA"));
        ASSERT_LT(reference.size(), 1000u);
    }
    // The first records read may be older than DPA=5000 (they queue from recordsStart on): the
    // position defined before the program is seen, and the record before the step shows 0.
    ASSERT_GE(reference.size(), 2u);
    EXPECT_NE(std::find(reference.begin(), reference.end() - 1, 5000.0), reference.end() - 1);
    EXPECT_EQ(reference[reference.size() - 2], 0);
}

// The Scope's time axis is the program's clock: a wait of 1000 ms between an output's rise and fall,
// captured by the Scope's thread from the record stream, measures 1000 ms (within 0.5 %: the
// statement that starts the wait takes a sample, and records come every second sample). A sample
// period of 1 ms in the simulator against the 1/1024 s that the Scope reads from "TM?" measured
// 977.5 ms. Each edge lies between the last record before it and the first after it; on a busy
// host records may be lost on their way to the Scope's thread, and then the edge is known only
// within the gap the Scope shows there: the wait must fit those bounds, whatever was lost.
TEST(MachineRecords, ScopeMeasuresAProgramsWaitOnItsTimeAxis) {
    constexpr double waitMs = 1000;
    ViewSim controller;
    controller.open();
    openController->command("CB1");
    scope::Thread thread(openContext());
    QStringList states;
    int singles = 0;
    QObject::connect(&thread, &scope::Thread::stateChanged, &thread, [&](const QString& s) { states << s; });
    QObject::connect(&thread, &scope::Thread::singleDone, &thread, [&] { ++singles; });
    // 120 ms/div, the trigger 60 ms from the left edge, @OUT[01] rising through 0.5, Single
    thread.configure(120, 60, "@OUT[01]", true, 0.5, 2, false);
    ASSERT_TRUE(waitUntil([&] { return states.contains(scope::Thread::readyText()); }));
    openController->programDownload("#A\rSB1\rWT" + std::to_string(int(waitMs)) + "\rCB1\rEN\r");
    openController->command("XQ");
    ASSERT_TRUE(waitUntil([&] { return singles == 1; }));
    thread.wait();

    QMutexLocker lock(&thread.mutex);
    ASSERT_TRUE(thread.publishedStreamed);
    const std::vector<double> times = Scope::captureTimes(openController, thread.publishedRecords,
                                                          thread.publishedPeriod, thread.publishedTrigger);
    // each edge between the record before it and the one after it (times since the trigger)
    struct Edge {
        double before = NAN, after = NAN;
    } rise, fall;
    for (size_t i = 1; i < times.size(); ++i) {
        const double before = openController->sourceValue(thread.publishedRecords[i - 1], "@OUT[01]");
        const double now = openController->sourceValue(thread.publishedRecords[i], "@OUT[01]");
        if (before == 0 && now == 1 && std::isnan(rise.after))
            rise = {times[i - 1], times[i]};
        else if (before == 1 && now == 0 && !std::isnan(rise.after) && std::isnan(fall.after))
            fall = {times[i - 1], times[i]};
    }
    ASSERT_FALSE(std::isnan(rise.after));
    ASSERT_FALSE(std::isnan(fall.after)) << "the fall lies beyond the capture";
    EXPECT_NEAR(rise.after, 0, 1e-9) << "the trigger is the first record that shows the rise";
    const double tolerance = waitMs * 0.005;
    EXPECT_GE(fall.after - rise.before, waitMs - tolerance);
    EXPECT_LE(fall.before - rise.after, waitMs + tolerance);

    // The gaps the Scope shows account for every sample between the first record and the last, and
    // an edge known only within a gap lies in one.
    const std::vector<Scope::Gap> gaps = Scope::captureGaps(times);
    const double step = 2 * thread.publishedPeriod; // records come every second sample
    size_t lost = 0;
    for (const Scope::Gap& g : gaps)
        lost += size_t(g.lost);
    EXPECT_NEAR(times.back() - times.front(), double(times.size() - 1 + lost) * step, 1e-6);
    for (const Edge& e : {rise, fall}) {
        const bool inGap = std::any_of(gaps.begin(), gaps.end(),
                                       [&](const Scope::Gap& g) { return times[g.at] == e.after; });
        EXPECT_EQ(inGap, e.after - e.before > step * 1.5);
    }
    if (!gaps.empty())
        std::printf("records lost in this capture: %zu in %zu gaps\n", lost, gaps.size());
}
