/*
 * Checks how contours and photo rows are streamed to the controller, by comparing the exact
 * commands a recording rig has received. A path is opened by a Start call, fed one vertex or pixel
 * at a time and closed by FinishLIXYMode; motion begins once ContourBuffering segments are queued,
 * or at the finish for a shorter path. While it runs, "LM?" is asked for room before further
 * segments. The fixture's fields steer the scripted answers, so a test can make the controller
 * refuse, fall silent or stay full halfway. The last tests stream to a simulated machine and check
 * where it ends and how many pulses it fired.
 */
#include "marking/engine/EngineServices.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <gtest/gtest.h>

namespace {
// The questions sent at the finish to learn whether anything still moves. The rig answers "0" to
// each, so they appear just once, in this order.
const QStringList kMoving = {"MG _BGS", "MG _BGX", "MG _BGY", "MG _BGZ", "MG _BGD", "MG _BGE"};

// Counts in the first upTo entries, without the entry at upTo itself. A negative upTo takes the
// whole list, and so does the -1 of an indexOf that found nothing.
int countOf(const QStringList& l, const QString& prefix, int upTo = -1) {
    int n = 0;
    for (int i = 0; i < (upTo < 0 ? l.size() : upTo); ++i)
        n += l[i].startsWith(prefix);
    return n;
}
} // namespace

class Streaming : public ::testing::Test {
protected:
    EngineRig rig;
    TLaser* l = nullptr;
    int free = 512;        // what "LM?" answers
    QStringList refuse;    // commands the controller refuses
    bool lmSilent = false; // "LM?" fails
    int problems = 0, errors = 0;

    void SetUp() override {
        l = &rig.make();
        // The answers read the fixture's fields at each command, so a change made in the middle of
        // a test holds from the next command on.
        rig.replies([this](const QString& c) -> QString {
            // Compared with the whole command, and before all else, so a refusal wins over the
            // other answers.
            if (refuse.contains(c))
                throw std::string("2010 COMMAND ERROR.  refused\n");
            if (c == "LM?") {
                if (lmSilent)
                    throw std::string("1011 TIMEOUT ERROR.  no answer\n");
                return QString::number(free);
            }
            // "0" to a query means that nothing moves, which lets waits for the end of motion
            // return; other commands are acknowledged with an empty reply.
            return c.startsWith("MG ") ? "0" : "";
        });
        Hooks().ShowMarkingProblem = [this] { ++problems; };
        Hooks().ShowError = [this](const QString&) { ++errors; };
    }
    // A straight path of n points 1 um apart, starting at the current target.
    void contour(int n) {
        // The first point is the current target, so n points give n - 1 segments. A step of 0.001
        // is 10 counts, hence "LI 10,0".
        l->MoveTo(0, 0);
        l->StartLIXYMode();
        for (int i = 1; i < n; ++i)
            l->AddLIXYVertex(i * 0.001, 0, 0.1);
        l->FinishLIXYMode();
    }
};

TEST_F(Streaming, ShortPathStartsAtTheEnd) {
    contour(30);
    const QStringList s = From(rig.sent(), "CS");
    EXPECT_EQ(s.mid(0, 5), QStringList({"CS", "LM XY", "VS 5000", "VA 50000", "VD 50000"}));
    EXPECT_EQ(s.value(5), "LI 10,0 <5000 >1000");
    EXPECT_EQ(countOf(s, "LI "), 29);
    EXPECT_EQ(countOf(s, "LM?"), 0);
    // Five commands open the sequence and 29 segments follow, so the end begins at index 5 + 29 =
    // 34. The sequence is closed with LE before BGS, as the path never reached the buffering.
    EXPECT_EQ(s.mid(34), QStringList({"LE", "SB1", "BGS"}) + kMoving + QStringList({"CB1", "GRW=0"}));
    // The pulse gearing is set before the buffer is cleared.
    EXPECT_EQ(From(rig.sent(), "GAW=N").mid(0, 4), QStringList({"GAW=N", "DPW=0", "GAW=S", "GRW=0.2"}));
}

TEST_F(Streaming, LongPathStartsWhenTheBufferingIsReached) {
    contour(200);
    const QStringList s = From(rig.sent(), "CS");
    const int bgs = s.indexOf("BGS");
    ASSERT_GT(bgs, 0);
    // The 51st vertex finds 50 segments queued, starts the motion and is then sent without a
    // question. From the 52nd on each one asks first, which makes 199 - 51 = 148 questions.
    EXPECT_EQ(countOf(s, "LI ", bgs), 50);
    EXPECT_EQ(s[bgs - 1], "SB1");
    EXPECT_TRUE(s[bgs + 1].startsWith("LI "));
    const int firstLm = s.indexOf("LM?");
    EXPECT_EQ(countOf(s, "LI ", firstLm), 51);
    EXPECT_EQ(countOf(s, "LM?"), 199 - 51);
    EXPECT_EQ(l->LIXYSegmentSent, 199);
    EXPECT_EQ(problems, 148); // the buffer reads empty at every segment while running
    EXPECT_FALSE(s.contains("LE") && s.indexOf("LE") < s.lastIndexOf("LI "));
}

TEST_F(Streaming, SamePointQueuesNothing) {
    l->StartLIXYMode();
    l->AddLIXYVertex(0.001, 0, 0.1);
    rig.clear();
    // 0.00104 is 10.4 counts and comes to the same 10 as the vertex before, so the segment would
    // have no length.
    l->AddLIXYVertex(0.00104, 0, 0.1); // the same count
    EXPECT_TRUE(rig.sent().isEmpty());
    EXPECT_EQ(l->LIXYSegmentSent, 1);
}

TEST_F(Streaming, StopBeforeStartSendsNoMotion) {
    l->StartLIXYMode();
    l->AddLIXYVertex(0.001, 0, 0.1);
    rig.clear();
    l->StopLIXYMode();
    l->AddLIXYVertex(0.002, 0, 0.1);
    l->FinishLIXYMode();
    // The stop has already closed the gate, and the later vertex is dropped. The finish still ends
    // the open sequence with LE and asks for motion, but sends no BGS.
    EXPECT_EQ(rig.sent(), QStringList({"CB1", "GRW=0", "LE"}) + kMoving + QStringList({"CB1", "GRW=0"}));
}

TEST_F(Streaming, StopWhileRunningStopsTheVectorMotion) {
    ContourBuffering = 20;
    l->StartLIXYMode();
    // The first 20 vertices fill the buffering and the 21st starts the motion; only then does a
    // stop need STS as well.
    for (int i = 1; i <= 21; ++i)
        l->AddLIXYVertex(i * 0.001, 0, 0.1);
    rig.clear();
    l->StopLIXYMode();
    EXPECT_EQ(rig.sent(), QStringList({"CB1", "GRW=0", "STS"}));
}

TEST_F(Streaming, PhotoRowStartsOnceTheCountIsPassed) {
    // A pixel adds two segments, so the count goes from 50 to 52 and never equals 51. The start
    // must therefore come from a count at or beyond the limit: pixel 26 still finds 50, pixel 27
    // finds 52 and starts.
    ContourBuffering = 51;
    l->MoveTo(0, 0);
    l->StartLIXY_Pulse_Mode();
    EXPECT_EQ(From(rig.sent(), "GAW=N"),
              QStringList({"GAW=N", "GRW=1", "CS", "LM XYW", "VS 1000", "VA 50000", "VD 50000"}));
    for (int i = 1; i <= 25; ++i)
        l->AddLIXY_Pulse(i * 0.005, 0, false);
    EXPECT_EQ(l->LIXYSegmentSent, 50);
    rig.clear();
    l->AddLIXY_Pulse(26 * 0.005, 0, false);
    EXPECT_EQ(rig.sent(), QStringList({"LI 50,0,,0", "LI 0,0,,1"}));
    rig.clear();
    l->AddLIXY_Pulse(27 * 0.005, 0, false);
    EXPECT_EQ(rig.sent(), QStringList({"SB1", "BGS", "LI 50,0,,0", "LI 0,0,,1"}));
    rig.clear();
    // With true the move goes out alone, with an end speed and without the pulse segment. The
    // motion runs by now, so "LM?" comes first.
    l->AddLIXY_Pulse(28 * 0.005, 0, true);
    EXPECT_EQ(rig.sent(), QStringList({"LM?", "LI 50,0,,0>1"}));
}

TEST_F(Streaming, PixelWaitsForRoomForBothSegments) {
    ContourBuffering = 20;
    l->StartLIXY_Pulse_Mode();
    for (int i = 1; i <= 11; ++i)
        l->AddLIXY_Pulse(i * 0.005, 0, false);
    ASSERT_TRUE(l->LIXYIsRunning);
    int answers = 0;
    // These answers replace the fixture's. Room for one segment is not enough for a pixel, so the
    // question is repeated until the answer is 2, and the pair then goes out together.
    rig.replies([&](const QString& c) -> QString {
        if (c == "LM?")
            return ++answers == 1 ? "1" : "2";
        return "";
    });
    rig.clear();
    l->AddLIXY_Pulse(12 * 0.005, 0, false);
    EXPECT_EQ(rig.sent(), QStringList({"LM?", "LM?", "LI 50,0,,0", "LI 0,0,,1"}));
}

TEST_F(Streaming, ControllerThatStopsAnsweringEndsThePass) {
    ContourBuffering = 20;
    l->NoAnswerLimit = 3;
    l->StartLIXYMode();
    for (int i = 1; i <= 21; ++i)
        l->AddLIXYVertex(i * 0.001, 0, 0.1);
    // Set only now, because none of the first 21 vertices asks "LM?".
    lmSilent = true;
    rig.clear();
    l->AddLIXYVertex(0.030, 0, 0.1);
    // Gone while the sequence ran, it is owed the stop: that goes out before anything else, and
    // ends the sequence as soon as the controller answers it.
    EXPECT_EQ(rig.sent(), QStringList({"LM?", l->StopLine(), "LM?"}));
    EXPECT_TRUE(l->LIXYFailed);
    EXPECT_TRUE(MarkingAborted);
    EXPECT_EQ(errors, 1);
    // After the failure further vertices send nothing, and the error has been shown once.
    rig.clear();
    l->AddLIXYVertex(0.031, 0, 0.1);
    EXPECT_TRUE(rig.sent().isEmpty());
}

TEST_F(Streaming, AbortEndsAWaitForAFullBuffer) {
    ContourBuffering = 20;
    l->StartLIXYMode();
    for (int i = 1; i <= 21; ++i)
        l->AddLIXYVertex(i * 0.001, 0, 0.1);
    // A buffer that stays full would keep the vertex waiting; the abort is looked at after the
    // first answer and leads to the ordinary stop. It counts as stopped, not as failed.
    free = 0;
    MarkingAborted = true;
    rig.clear();
    l->AddLIXYVertex(0.030, 0, 0.1);
    EXPECT_EQ(rig.sent(), QStringList({"LM?", "CB1", "GRW=0", "STS"}));
    EXPECT_TRUE(l->LIXYIsStopped);
    EXPECT_FALSE(l->LIXYFailed);
}

TEST_F(Streaming, RefusedSegmentStopsThePassAndIsReported) {
    ContourBuffering = 20;
    refuse << "LI 10,0 <5000 >1000";
    l->StartLIXYMode();
    l->AddLIXYVertex(0.001, 0, 0.1);
    EXPECT_TRUE(l->LIXYFailed);
    // Neither the count nor the target moves on for a refused segment, so both still tell what the
    // controller has really taken.
    EXPECT_EQ(l->LIXYSegmentSent, 0);
    EXPECT_EQ(l->TargetX, 0);
    EXPECT_TRUE(MarkingAborted);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(l->LIXYError.contains("LI 10,0"));
    rig.clear();
    l->AddLIXYVertex(0.002, 0, 0.1);
    l->FinishLIXYMode();
    EXPECT_FALSE(rig.sent().contains("BGS"));
}

#include "marking/engine/tests/support/SimRig.h"

#include "sim/machine/SimMachine.h"

class StreamingOnSimulator : public ::testing::Test {
protected:
    // Declared before the rig, so it is built first and destroyed last: the machine is there as
    // long as the rig that talks to it.
    SimRig sim{10.0};
    EngineRig rig;
    TLaser* l = nullptr;
    void SetUp() override {
        if (!sim.available())
            GTEST_SKIP() << "simulator built without its machine";
        l = &rig.make(sim.address());
        ASSERT_TRUE(l->HardwareFound);
    }
};

TEST_F(StreamingOnSimulator, ContourRunsToTheEndWithPulsesAlongThePath) {
    ContourBuffering = 20;
    l->MoveTo(10, 10);
    l->WaitOnMotionComplete();
    l->StartLIXYMode();
    const int points = 60; // 0.5 mm in 50 um steps, a zig-zag in Y
    for (int i = 1; i < points; ++i)
        l->AddLIXYVertex(10 + i * 0.005, 10 + (i % 2) * 0.005, l->VectorHiSpeed);
    l->FinishLIXYMode();
    EXPECT_EQ(sim.machine().segmentsDone(), points - 1);
    // 59 segments of 50 counts from 100000 end at 102950.
    EXPECT_EQ(sim.machine().position(movrasim::kAxisX), 10 * 10000 + (points - 1) * 50);
    // One pulse per 0.5 um of path, the gate open while the path ran.
    const double path = (points - 1) * std::sqrt(50.0 * 50 + 50 * 50);
    EXPECT_NEAR(double(sim.machine().laserPulseCount()), path * l->GearRatio, 2.0);
    EXPECT_FALSE(l->LIXYFailed);
    EXPECT_EQ(sim.machine().outputBits() & 1u, 0u); // gate closed
}

TEST_F(StreamingOnSimulator, PhotoRowFiresOnePulsePerPixel) {
    ContourBuffering = 20;
    l->VectorPhotoSpeed = 1.0;
    l->MoveTo(5, 5);
    l->WaitOnMotionComplete();
    l->StartLIXY_Pulse_Mode();
    const int pixels = 30;
    for (int i = 1; i <= pixels; ++i)
        l->AddLIXY_Pulse(5 + i * 0.005, 5, false);
    // The move beyond the last pixel is one segment without a pulse: 30 pixels give 30 pulses but
    // 2 * 30 + 1 = 61 segments.
    l->AddLIXY_Pulse(5 + (pixels + 3) * 0.005, 5, true);
    l->FinishLIXYMode();
    EXPECT_EQ(sim.machine().laserPulseCount(), pixels);
    EXPECT_EQ(sim.machine().segmentsDone(), 2 * pixels + 1);
}
