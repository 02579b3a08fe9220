// The Scope's acquisition thread: time base, trigger cycle and publication over scripted
// records (exact timing), and the whole loop against the controller simulator.
#include "sim/MovraSim.h"
#include "sim/tests/support/SimAddress.h"

#include "commlib/Movra.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/WaitUntil.h"
#include "tool/common/ControllerText.h"
#include "tool/views/ScopeThread.h"
#include "tool/views/tests/support/OpenController.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace scope;

namespace {

// A record of the fake: TIME (16 bits) at byte 0, a signed 16-bit value at byte 2.
DataRecord fakeRecord(int time, int value) {
    // Both fields are stored low byte first and cut to 16 bits: a time of 258 becomes bytes 2 and
    // 1, and a value of -1 becomes 255 and 255, which recordValue() turns back into -1.
    return {uint8_t(time), uint8_t(time >> 8), uint8_t(value), uint8_t(value >> 8)};
}

// Serves scripted records; when the script runs out it asks the loop to stop and keeps
// returning the last record (the same sample), as a controller that has stopped sampling.
class ScriptedThread : public Thread {
public:
    // Served in order through next and never erased, so the last record is still there to be
    // repeated once the script is used up.
    std::vector<DataRecord> script;
    size_t next = 0;
    std::string fetchError; // thrown by the fetch after the script
    bool sampleTimeFails = false;
    bool streamFails = false;
    std::string sampleTime = "1024"; // 1 ms per sample

    using Thread::readRecord;
    using Thread::run;

    // The loop calls this class's overrides until it has ended: it is stopped here, before this
    // part of the object goes, not in the base's destructor after it went.
    ~ScriptedThread() override { stopAndWait(); }

    // Samples at TIME 0, 1, 2, ... with the given values.
    void values(const std::vector<int>& v, int firstTime = 0) {
        for (size_t i = 0; i < v.size(); ++i)
            script.push_back(fakeRecord(firstTime + int(i), v[i]));
    }

    // Sets the fields run() works from directly, without configure(), so that a test can call
    // run() on its own thread and look at the results as soon as it returns.
    void settings(double spanMs, double offsetMs, double lvl, bool up, int m, bool d) {
        span = spanMs;
        offset = offsetMs;
        level = lvl;
        rising = up;
        mode = m;
        derivative = d;
        source = "V";
        // At 1 ms per sample a difference between two TIME values is also a duration in ms, which
        // lets the tests compare TIME with span and offset directly.
        period = 1;
    }

protected:
    DataRecord fetchRecord(const std::string&) override {
        if (next < script.size())
            return script[next++];
        // Thrown before stop is set, so a loop that meets this error has to end because of the
        // error and not because it was asked to stop.
        if (!fetchError.empty())
            throw fetchError;
        // The stop request comes with a record that still has to be valid: the last one again, or
        // TIME 0 with value 0 when nothing was scripted.
        stop = true;
        return script.empty() ? fakeRecord(0, 0) : script.back();
    }
    double recordValue(const DataRecord& r, const std::string& name) override {
        // Only TIME is told apart; every other name, such as the source "V", reads the value
        // bytes.
        if (name == "TIME")
            return r[0] | (r[1] << 8);
        // The cast restores the sign: bytes 255 and 255 combine to 65535 and come back as -1.
        return int16_t(r[2] | (r[3] << 8));
    }
    std::string sampleTimeReply() override {
        if (sampleTimeFails)
            throw std::string("1010 TIMEOUT ERROR.  TM?\n");
        return sampleTime;
    }
    void startRecordStream() override {
        if (streamFails)
            throw std::string("6140 WRONG BUS ERROR. All Ethernet handles are used\n");
    }
};

// The first argument of each recorded emission, in the order of emission, so that a whole sequence
// of states can be compared at once.
QStringList states(const QSignalSpy& spy) {
    QStringList s;
    for (const auto& args : spy)
        s << args.at(0).toString();
    return s;
}

// The raw 16-bit counter, without wraps. The scripts whose records are compared this way stay far
// below 65536, so plain differences are right.
int timeOf(const DataRecord& r) {
    return r[0] | (r[1] << 8);
}

TEST(ScopeThread, TimeBaseCountsWrapsAndSkipsRepeatedSamples) {
    ScriptedThread t;
    t.period = 0.5;
    // Eight records but five different samples: 65534, 65535, 0, 1 and 3. The five reads below use
    // up the script exactly, because each read passes over the repeats before its sample.
    for (int time : {65534, 65535, 65535, 65535, 0, 1, 1, 3})
        t.script.push_back(fakeRecord(time, 0));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(t.readRecord());
    // Counted from the first sample across the wrap, the ticks are 0, 1, 2, 3 and 5; times 0.5 ms
    // they give these times. The missing TIME 2 leaves a gap of a full 1 ms instead of shifting
    // the later samples.
    EXPECT_EQ(std::vector<double>(t.times.begin(), t.times.end()),
              (std::vector<double>{0, 0.5, 1, 1.5, 2.5}));
    EXPECT_EQ(t.records.size(), t.times.size());
    EXPECT_EQ(t.wraps, 1);
}

TEST(ScopeThread, StandingCounterDoesNotHoldOffAStop) {
    ScriptedThread t;
    t.values({1}, 7); // then the same sample for ever, until the script's end asks to stop
    ASSERT_TRUE(t.readRecord());
    // The repeated TIME is no new sample, so the read would go on waiting; it has to notice the
    // stop set by that fetch, return false and append nothing.
    EXPECT_FALSE(t.readRecord());
    EXPECT_EQ(t.records.size(), 1u);
    EXPECT_EQ(t.times.size(), 1u);
}

TEST(ScopeThread, AutoWithOneSecondSpanScansOtherwiseArms) {
    // Scanning needs both mode 0 and a span of 1000 ms: 990 ms lies just below the limit, and
    // modes 1 and 2 arm even with longer spans.
    struct Case {
        int mode;
        double span;
        QString first;
    } cases[] = {
        {0, 1000, Thread::scanText()},
        {0, 990, Thread::armingText()},
        {1, 5000, Thread::armingText()},
        {2, 1000, Thread::armingText()},
    };
    for (const auto& c : cases) {
        ScriptedThread t;
        t.values(std::vector<int>(20, 0));
        t.settings(c.span, 0, 0, true, c.mode, false);
        QSignalSpy spy(&t, &Thread::stateChanged);
        t.run();
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(spy.first().at(0).toString(), c.first) << c.mode << " " << c.span;
    }
}

TEST(ScopeThread, ScanKeepsTheMostRecentSpan) {
    ScriptedThread t;
    // Three seconds of samples for a span of one second, so the older records must have been
    // dropped for the published ones to reach over just 1000 ms.
    t.values(std::vector<int>(3000, 0));
    t.settings(1000, 250, 0, true, 0, false);
    t.scanInterval = 0; // publish after every sample
    QSignalSpy data(&t, &Thread::newData);
    t.run();
    ASSERT_FALSE(data.isEmpty());
    ASSERT_FALSE(t.publishedRecords.empty());
    EXPECT_EQ(timeOf(t.publishedRecords.back()) - timeOf(t.publishedRecords.front()), 1000);
    // There is no trigger event in a scan; the published position is simply the configured offset.
    EXPECT_EQ(t.publishedTrigger, 250);
}

// One trigger cycle: values at TIME 0, 1, 2, ... (1 ms each).
struct TriggerCase {
    // Also becomes the test's name, so it has to stay unique among the cases after its other
    // characters are replaced by underscores.
    const char* what;
    std::vector<int> values;
    double span, offset, level;
    bool rising, derivative;
    int triggerTime; // TIME of the sample at the trigger position; -1: no capture
};

class ScopeThreadTrigger : public testing::TestWithParam<TriggerCase> {};

TEST_P(ScopeThreadTrigger, CapturesAroundTheEdge) {
    const TriggerCase& c = GetParam();
    ScriptedThread t;
    t.values(c.values);
    t.settings(c.span, c.offset, c.level, c.rising, 2, c.derivative);
    QSignalSpy state(&t, &Thread::stateChanged), data(&t, &Thread::newData), done(&t, &Thread::singleDone);
    t.run();
    // The level is never crossed as asked, so run() returns only because the script ended, and
    // that must not pass for a finished capture.
    if (c.triggerTime < 0) {
        EXPECT_TRUE(data.isEmpty());
        EXPECT_TRUE(done.isEmpty());
        return;
    }
    ASSERT_EQ(data.size(), 1);
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done.first().at(0).toBool());
    EXPECT_EQ(states(state),
              QStringList({Thread::armingText(), Thread::readyText(), Thread::triggeredText()}));
    const auto& rec = t.publishedRecords;
    ASSERT_FALSE(rec.empty());
    // The published trigger position is in ms from the first published record. At 1 ms per sample,
    // adding it to that record's TIME gives the TIME of the trigger sample, 8 for the "rising"
    // case.
    EXPECT_EQ(timeOf(rec.front()) + t.publishedTrigger, c.triggerTime);
    // the capture reaches past the right screen edge
    EXPECT_GT(timeOf(rec.back()) - c.triggerTime, c.span - c.offset);
}

// Builds n samples that are low before index at and high from it on: step(8, 0, 10) is 0 at TIME 0
// to 7 and 10 from TIME 8.
std::vector<int> step(int at, int low, int high, int n = 40) {
    std::vector<int> v(size_t(n), low);
    for (int i = at; i < n; ++i)
        v[size_t(i)] = high;
    return v;
}

// The two equality cases fix the rule for a rising edge: the sample before may equal the level,
// the new one must exceed it. From 0 to 10, level 0 triggers and level 10 does not. The ramp
// climbs 3 per 1 ms sample from TIME 7, a slope of 3000 per second; that it passes a level of 1000
// shows that the derivative is taken per second, not per sample.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeThreadTrigger,
    testing::Values(TriggerCase{"rising", step(8, 0, 10), 10, 4, 5, true, false, 8},
                    TriggerCase{"falling", step(8, 10, 0), 10, 4, 5, false, false, 8},
                    TriggerCase{"wrong edge", step(8, 10, 0), 10, 4, 5, true, false, -1},
                    TriggerCase{"level equal to the sample before", step(8, 0, 10), 10, 4, 0, true, false, 8},
                    TriggerCase{"level equal to the new sample", step(8, 0, 10), 10, 4, 10, true, false, -1},
                    // offset < 0: ARMING ends after one record, and two records already trigger
                    TriggerCase{"left of the screen", step(1, 0, 10), 10, -3, 5, true, false, 1},
                    // the derivative needs three records, so the same jump passes unseen
                    TriggerCase{"derivative needs three records", step(1, 0, 10), 10, -3, 5, true, true, -1},
                    TriggerCase{"derivative of a ramp",
                                {0,  0,  0,  0,  0,  0,  0,  3,  6,  9,  12, 15, 18, 21,
                                 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60},
                                10,
                                4,
                                1000,
                                true,
                                true,
                                7},
                    // offset > span: TRIGGERED ends with the next record
                    TriggerCase{"right of the screen", step(15, 0, 10), 10, 12, 5, true, false, 15}),
    [](const testing::TestParamInfo<TriggerCase>& info) {
        std::string n = info.param.what;
        // GoogleTest accepts only letters, digits and underscores in these names. The cast keeps a
        // negative char away from isalnum(), which is undefined for it.
        for (char& ch : n)
            if (!isalnum(uint8_t(ch)))
                ch = '_';
        return n;
    });

TEST(ScopeThread, RepeatCyclesAndAutoTimesOut) {
    ScriptedThread repeat;
    // Four periods of 30 samples, with rising edges at TIME 15, 45, 75 and 105. A span of 10 ms
    // leaves room to arm again between them, so at least two captures must come.
    std::vector<int> pulses;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 30; ++i)
            pulses.push_back(i < 15 ? 0 : 10);
    repeat.values(pulses);
    repeat.settings(10, 4, 5, true, 1, false);
    QSignalSpy repeatData(&repeat, &Thread::newData), repeatDone(&repeat, &Thread::singleDone);
    repeat.run();
    EXPECT_GE(repeatData.size(), 2);
    // Repeat mode that ends by a stop request reports no singleDone; the same mode ended by an
    // error does, as the next test expects.
    EXPECT_TRUE(repeatDone.isEmpty());

    ScriptedThread autoMode;
    // The flat signal never reaches level 5, so the data that arrives can only come from the
    // automatic timeout, with the trigger position still at the offset.
    autoMode.values(std::vector<int>(40, 0));
    autoMode.settings(10, 4, 5, true, 0, false);
    QSignalSpy state(&autoMode, &Thread::stateChanged), data(&autoMode, &Thread::newData);
    autoMode.run();
    ASSERT_GE(data.size(), 1);
    EXPECT_FALSE(states(state).contains(Thread::triggeredText()));
    EXPECT_EQ(autoMode.publishedTrigger, 4);
}

TEST(ScopeThread, ErrorEndsTheLoopAndReleasesTheRunButton) {
    ScriptedThread t;
    // Flat samples below the level, so no capture can complete and the one singleDone expected
    // below belongs to the error.
    t.values({0, 0, 0});
    t.fetchError = "1151 TIMEOUT ERROR.  Movra::record(\"DR\") took longer than 100 ms to read 226 bytes\n";
    t.settings(10, 4, 5, true, 1, false);
    QSignalSpy error(&t, &Thread::errorSignal), done(&t, &Thread::singleDone);
    t.run();
    ASSERT_EQ(error.size(), 1);
    EXPECT_EQ(error.first().at(0).toString().toStdString(), t.fetchError);
    ASSERT_EQ(done.size(), 1);
    EXPECT_FALSE(done.first().at(0).toBool());
}

TEST(ScopeThread, ConfigureReadsThePeriodAndFallsBackToPolling) {
    ScriptedThread t;
    t.values({0, 0});
    t.sampleTime = "2048";
    t.configure(1, 5, "V", true, 0, 1, false);
    // The script's end stops the started thread; its fields are read only after it has finished.
    t.wait();
    EXPECT_EQ(t.period, 2.0);
    // The first argument of configure() is ms per division, and the span covers ten of them: 1
    // ms/div gives 10 ms.
    EXPECT_EQ(t.span, 10);
    EXPECT_TRUE(t.usesDirectRecords());

    // With the sample time unreadable, the period of 2 ms from the first call must remain. The
    // refused stream is a separate failure, which switches to polling.
    t.sampleTimeFails = true;
    t.streamFails = true;
    t.configure(1, 5, "V", true, 0, 1, false);
    t.wait();
    EXPECT_EQ(t.period, 2.0);
    EXPECT_FALSE(t.usesDirectRecords());
    t.streamFails = false; // a later success does not switch back
    t.configure(1, 5, "V", true, 0, 1, false);
    t.wait();
    EXPECT_FALSE(t.usesDirectRecords());
}

// ---- against the simulator ----------------------------------------------------------------------

class ScopeThreadSim : public testing::Test {
protected:
    movrasim::MovraSim sim;
    // Declared after sim and so destroyed before it: the connection closes while the simulator
    // still exists.
    std::unique_ptr<Movra> controller;

    // Not done in SetUp(), so that a test can script the simulator's refusals before anything
    // connects.
    void open() {
        const auto ports = sim.start("full36");
        controller = std::make_unique<Movra>(simtest::simAddress(ports));
        openController = controller.get();
    }
    // Runs before the members are destroyed, so the global never points to a deleted controller.
    void TearDown() override { openController = nullptr; }
};

// What the thread reports, as the window receives it: queued onto this thread.
struct Received {
    QStringList states;
    int captures = 0;
    int singles = 0;

    // The counters change only while the test's thread handles its events, as it does inside
    // waitUntil(). The connections hold this, so the object must stay where it was built.
    explicit Received(Thread& t) {
        QObject::connect(&t, &Thread::stateChanged, &t, [this](const QString& s) { states << s; });
        QObject::connect(&t, &Thread::newData, &t, [this] { ++captures; });
        QObject::connect(&t, &Thread::singleDone, &t, [this] { ++singles; });
    }
};

TEST_F(ScopeThreadSim, SingleCaptureOfAnAnalogStep) {
    open();
    sim.setAnalogInput(0, 0);
    Thread t(openContext());
    Received got(t);
    // 10 ms/div, trigger 50 ms from the left edge, @AN[1] rising through 1 V
    t.configure(10, 50, "@AN[1]", true, 1.0, 2, false);
    EXPECT_TRUE(t.usesDirectRecords());
    EXPECT_DOUBLE_EQ(t.period, 1000 * 0.0009765625);
    // The step waits for READY: an edge during ARMING could go by without a trigger, and the
    // single capture would never come.
    ASSERT_TRUE(waitUntil([&] { return got.states.contains(Thread::readyText()); }, 10000));
    sim.setAnalogInput(0, 16384); // 5 V
    ASSERT_TRUE(waitUntil([&] { return got.singles == 1; }, 10000));
    t.wait();
    EXPECT_EQ(got.captures, 1);
    EXPECT_EQ(got.states, QStringList({Thread::armingText(), Thread::readyText(), Thread::triggeredText()}));

    QMutexLocker lock(&t.mutex);
    const auto& rec = t.publishedRecords;
    ASSERT_GT(rec.size(), 2u);
    double wraps = 0;
    const double time0 = controller->sourceValue(rec.front(), "TIME");
    // The -1 marks a side of the trigger as not seen yet; it differs from both expected readings,
    // 0 and 5, so a capture that lacks one side fails.
    double prevTime = time0, before = -1, after = -1;
    for (const auto& r : rec) {
        double time = controller->sourceValue(r, "TIME");
        // TIME going down means that the 16-bit counter wrapped: from 65500 to 20 is 20 + 65536 -
        // 65500 = 56 samples.
        if (time < prevTime)
            wraps += 65536;
        prevTime = time;
        const double sinceTrigger = (time + wraps - time0) * t.publishedPeriod - t.publishedTrigger;
        const double v = controller->sourceValue(r, "@AN[1]");
        // The largest reading before the trigger is kept, so one early high sample fails the test;
        // after it only the first reading counts, which must already be the full step.
        if (sinceTrigger < 0)
            before = std::max(before, v);
        else if (after < 0)
            after = v;
    }
    EXPECT_DOUBLE_EQ(before, 0);
    EXPECT_DOUBLE_EQ(after, 5);
}

TEST_F(ScopeThreadSim, RefusedRecordStreamPolls) {
    sim.script("MG_DR{Z10}", movrasim::SimBehaviour::error(1, "Unrecognized command"));
    open();
    Thread t(openContext());
    Received got(t);
    t.configure(100, 0, "@AN[1]", true, 1.0, 0, false); // SCAN
    EXPECT_FALSE(t.usesDirectRecords());
    ASSERT_TRUE(waitUntil([&] { return got.captures >= 2; }, 10000));
    t.stopAndWait();
    EXPECT_EQ(got.states.value(0), Thread::scanText());
    QMutexLocker lock(&t.mutex);
    EXPECT_GT(t.publishedRecords.size(), 1u);
}

// A serial link has no record stream: the thread polls, and when the controller also refuses to
// mute its messages the thread leaves the link idle between fetches.
TEST(ScopeThreadSerial, PollsAndPacesASerialLinkThatCannotMute) {
    for (bool refuseMute : {false, true}) {
        SCOPED_TRACE(refuseMute);
        // Declared first and so destroyed last, after the simulator and the controller that use
        // its two ends.
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        // Maps the port name COM7 to one end of the pair; the simulator serves the other end.
        setenv("MOVRA_SERIAL_COM7", pty.endA().toLocal8Bit().constData(), 1);
        movrasim::MovraSim sim;
        if (refuseMute)
            sim.script("MG_NO", movrasim::SimBehaviour::error(1, "Unrecognized command"));
        movrasim::SimOptions options;
        options.serialPath = pty.endB().toStdString();
        sim.start(movrasim::profileByName("full36"), options);
        Movra controller("COM7");
        openController = &controller;
        {
            Thread t(openContext());
            // Decided when the Thread is constructed, before configure() starts any acquisition.
            EXPECT_EQ(t.throttle, refuseMute);
            Received got(t);
            t.configure(100, 0, "@AN[1]", true, 1.0, 0, false);
            EXPECT_FALSE(t.usesDirectRecords());
            // An ASSERT here would return at once and leave openController pointing to the
            // destroyed controller; with EXPECT the thread is still stopped and the pointer
            // cleared.
            EXPECT_TRUE(waitUntil([&] { return got.captures >= 2; }, 10000));
            t.stopAndWait();
        }
        // Cleared only after the inner block has ended the Thread, which works over this
        // controller.
        openController = nullptr;
    }
}

} // namespace
