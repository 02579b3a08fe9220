// Values that do not fit the controller's counts (beyond 32 bits, or not a number) are refused
// before any command of the move, parameter set or table goes out.
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/LaserSource.h"
#include "marking/engine/Settings.h"
#include "marking/engine/tests/support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Gives each test a laser on a fresh rig and collects the messages passed to ShowError, so a test
// can check both what was sent and how often the user was told. The laser belongs to the rig; l
// just points to it.
class CountsRange : public ::testing::Test {
protected:
    EngineRig rig;
    TLaser* l = nullptr;
    QStringList errors;
    void SetUp() override {
        l = &rig.make();
        Hooks().ShowError = [this](const QString& t) { errors << t; };
    }
};

} // namespace

// Runs one bad operation per case on the same laser and requires that it leaves no trace but a
// single message and the abort flag. The scale is 10,000 counts per unit, so MoveTo(300000, 10)
// would need 3,000,000,000 counts, above the 2,147,483,647 that 32 bits hold.
TEST_F(CountsRange, EveryConversionRefusesTheWholeOperation) {
    struct Case {
        const char* name;
        std::function<void(TLaser&)> run;
    };
    const std::vector<Case> cases = {
        {"MoveTo X far", [](TLaser& l) { l.MoveTo(300000, 10); }},
        {"MoveTo Y NaN", [](TLaser& l) { l.MoveTo(0, NaN); }},
        {"MoveTo Z far", [](TLaser& l) { l.MoveTo(1, 2, 1e300); }},
        {"MoveTo W far", [](TLaser& l) { l.MoveTo(1, 2, 3, 1e300); }},
        {"MoveZFastTo speed-up", [](TLaser& l) { l.MoveZFastTo(1, 2, 3, 1000000000); }},
        {"IncrementX 1e300", [](TLaser& l) { l.IncrementX(1e300); }},
        {"IncrementY NaN", [](TLaser& l) { l.IncrementY(NaN); }},
        {"IncrementZ -inf", [](TLaser& l) { l.IncrementZ(-Inf); }},
        {"JogX far", [](TLaser& l) { l.JogX(1e12); }},
        {"speed",
         [](TLaser& l) {
             l.X_Speed = 1e300;
             l.SetMotionParams();
         }},
        {"deceleration NaN",
         [](TLaser& l) {
             l.Z_Decel = NaN;
             l.SetMotionParams();
         }},
        {"NaN focus-table entry",
         [](TLaser& l) {
             // The rest of the table is valid, so the refusal comes from entry 50 alone. As it
             // sits in mid-table, the entries have to be checked before the first one is sent.
             l.Z_ECAMTable.fill(1.0);
             l.Z_ECAMTable[50] = NaN;
             l.XZ_ECAM_Start(10, 0.01);
         }},
        {"focus cam start far",
         [](TLaser& l) {
             l.Z_ECAMTable.fill(1.0);
             l.XZ_ECAM_Start(1e9, 0.01);
         }},
        {"focus cam interval huge",
         [](TLaser& l) {
             l.Z_ECAMTable.fill(1.0);
             l.XZ_ECAM_Start(0, 1e6);
         }},
        {"vector speed",
         [](TLaser& l) {
             l.VectorHiSpeed = Inf;
             l.StartLIXYMode();
         }},
        {"photo speed",
         [](TLaser& l) {
             l.VectorPhotoSpeed = 1e300;
             l.StartLIXY_Pulse_Mode();
         }},
        {"vector speed under a count per second",
         [](TLaser& l) {
             // Finite and positive, yet refused, because a speed below one count per second
             // amounts to standing still.
             l.VectorHiSpeed = 1e-9;
             l.StartLIXYMode();
         }},
        {"photo speed zero",
         [](TLaser& l) {
             l.VectorPhotoSpeed = 0;
             l.StartLIXY_Pulse_Mode();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the run: a refused operation must not leave the laser believing in a speed
        // or target that the controller was never given.
        const QString rawSpeed = l->RawSpeedSt;
        const int tx = l->TargetX, tz = l->TargetZ;
        rig.clear();
        errors.clear();
        MarkingAborted = false;
        // A marker value that shows whether the refused operation wrote to the registry.
        rig.registry().writeString("LaserSource", "MovraIsBusy", "untouched");
        c.run(*l);
        EXPECT_EQ(rig.sent(), QStringList()) << rig.sent().join(" | ").toStdString();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains("refused, nothing was sent")) << errors[0].toStdString();
        EXPECT_TRUE(MarkingAborted);
        EXPECT_EQ(l->RawSpeedSt, rawSpeed);
        EXPECT_EQ(l->TargetX, tx);
        EXPECT_EQ(l->TargetZ, tz);
        EXPECT_EQ(rig.registry().readString("LaserSource", "MovraIsBusy"), "untouched");
        // Some cases leave bad values in the shared laser; without this reset the next case could
        // be refused for the wrong reason.
        l->X_Speed = l->Y_Speed = l->Z_Speed = 10;
        l->Z_Decel = 5;
        l->VectorHiSpeed = 0.5;
        l->VectorPhotoSpeed = 0.1;
    }
    MarkingAborted = false;
}

// 214748.3647 times 10,000 is 2147483647, the largest signed 32-bit value, and must pass. One
// count more is refused, and the message quotes the count that did not fit.
TEST_F(CountsRange, TheLastCountsOfTheRangeStillGo) {
    l->MoveTo(214748.3647, -214748.3647, 0);
    // The move is the second command sent; value() gives an empty string if it is absent, so the
    // check fails without a crash.
    EXPECT_EQ(rig.sent().value(1), "PA 2147483647,-2147483647,0");
    rig.clear();
    l->MoveTo(214748.3648, 0, 0);
    EXPECT_EQ(rig.sent(), QStringList());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.value(0).contains("2147483648")) << errors.value(0).toStdString();
    MarkingAborted = false;
}

// A stream is sent piece by piece, so a bad vertex may come after good ones. It must end the pass:
// later vertices are ignored, no segment goes out, and BGS, which would start the motion, is not
// sent.
TEST_F(CountsRange, AFarPointEndsTheStreamWithoutItsSegment) {
    l->MoveTo(0, 0);
    l->StartLIXYMode();
    l->AddLIXYVertex(0.001, 0, 0.1);
    // Drops what the opening commands and the good vertex sent, so the checks below see just what
    // follows the bad vertex.
    rig.clear();
    l->AddLIXYVertex(NaN, 0, 0.1);
    l->AddLIXYVertex(0.002, 0, 0.1); // the pass is over: nothing more is queued
    l->FinishLIXYMode();
    for (const QString& c : rig.sent())
        EXPECT_FALSE(c.startsWith("LI ")) << c.toStdString();
    EXPECT_FALSE(rig.sent().contains("BGS"));
    EXPECT_TRUE(l->LIXYFailed);
    EXPECT_TRUE(MarkingAborted);
    // One message for the whole pass, although a vertex and the finish still follow the failure.
    EXPECT_EQ(errors.size(), 1);
    MarkingAborted = false;
}

TEST_F(CountsRange, AnOutlineOutOfReachIsRefusedBeforeItsFirstMove) {
    // A logo placed under a marking transform that throws one corner beyond the counts.
    TGlyphOutLine g(nullptr);
    // This contour is within reach and comes first, so checking contours one at a time while
    // marking would already have sent its moves before the far one was found.
    auto* near = new TContour;
    near->Add(0, 0);
    near->Add(0.1, 0);
    g.ContourList->Add(near);
    auto* far = new TContour;
    far->Add(0, 0);
    far->Add(1e6, 0);
    g.ContourList->Add(far);
    TXYTransform t;
    SetMarkingOrigin(0, 0);
    Laser = l; // the one laser, as the laser console makes it
    g.Mark(t);
    // The global must not keep pointing to a laser that goes away with the rig.
    Laser = nullptr;
    EXPECT_EQ(rig.sent(), QStringList());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(MarkingAborted);
    // An outline that was refused must not count as marked.
    EXPECT_FALSE(g.Processed);
    MarkingAborted = false;
}

// Speeds and accelerations from the settings file that the controller would refuse (or take as
// a standstill) stop the object before its first command, and the message names the setting.
TEST_F(CountsRange, BadSpeedSettingsAreRefusedBeforeAnyCommand) {
    // Two objects are needed because they depend on different settings: the outline is used for
    // marking speed, corner speed and linear acceleration, the photo for photo speed and X
    // acceleration.
    TGlyphOutLine outline(nullptr);
    auto* k = new TContour;
    k->Add(0, 0);
    k->Add(0.1, 0);
    outline.ContourList->Add(k);
    QImage dot(1, 1, QImage::Format_RGB32);
    dot.fill(Qt::black);
    GirdleHeight = 0.005; // one dot row at 5 um
    TGlyphPhoto photo(nullptr, dot, 1.0, 0.0);
    TLaserSource source;
    source.FDoesPulseTrain = true;
    LaserSource = &source;
    Laser = l;
    rig.registry().writeString("Hardware", "EnableOnDelay", "0");
    struct Case {
        // Points at the global setting itself, so the loop can spoil it and put it back.
        double* setting;
        double value;
        const char* key;
        TGlyph* object;
    };
    const Case cases[] = {
        {&Settings::MarkingSpeed, 0, "Marking/MarkingSpeed", &outline},
        {&Settings::MarkingSpeed, -0.5, "Marking/MarkingSpeed", &outline},
        {&Settings::MarkingSpeed, 1e-9, "Marking/MarkingSpeed", &outline},
        {&Settings::MarkingSpeed, NaN, "Marking/MarkingSpeed", &outline},
        {&Settings::CornerSpeed, 0, "Marking/CornerSpeed", &outline},
        {&Settings::LinearAccel, -5, "Marking/LinearAccel", &outline},
        {&Settings::PhotoSpeed, 0, "Marking/PhotoSpeed", &photo},
        {&Settings::PhotoSpeed, -5, "Marking/PhotoSpeed", &photo},
        {&Settings::PhotoSpeed, 1e-9, "Marking/PhotoSpeed", &photo},
        {&Settings::X_Accel, 0, "Motion/X_Accel", &photo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.value));
        // Restored at the end of the round, so that one setting at a time is bad and the key in
        // the message can be tied to it.
        const double kept = *c.setting;
        *c.setting = c.value;
        rig.clear();
        errors.clear();
        MarkingAborted = false;
        SetMarkingOrigin(0, 0);
        c.object->Mark(TXYTransform());
        EXPECT_EQ(rig.sent(), QStringList()) << rig.sent().join(" | ").toStdString();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(c.key)) << errors[0].toStdString();
        EXPECT_TRUE(MarkingAborted);
        EXPECT_FALSE(c.object->Processed);
        *c.setting = kept;
    }
    // With the settings back, both objects go out.
    MarkingAborted = false;
    errors.clear();
    // Shows that the refusals came from the settings and not from the objects, and that a refused
    // object can still be marked afterwards.
    outline.Mark(TXYTransform());
    photo.Mark(TXYTransform());
    EXPECT_TRUE(outline.Processed && photo.Processed);
    EXPECT_EQ(errors, QStringList());
    // These globals point to the fixture's laser and to a local source, both about to be
    // destroyed, so they are cleared before the test ends.
    Laser = nullptr;
    LaserSource = nullptr;
    GirdleHeight = 1.0;
    MarkingAborted = false;
}
