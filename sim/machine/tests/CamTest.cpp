/*
 * Checks electronic camming, where Z takes its position from a table indexed by the position of X.
 * The fixture loads the table, parks both axes, waits out the pending commands on the manual clock
 * and engages Z; the first test then compares Z with its own interpolation of the same table
 * during a move. The second test engages in the middle of a move instead.
 */
#include "MachineFixture.h"

#include <cmath>
#include <vector>

namespace movrasim::testing {
namespace {

class MachineCam : public MachineTest {
protected:
    // One cycle is 5000 / 100 = 50 intervals, hence 51 table points. The EM and EP commands below
    // repeat these numbers as text, so change them together.
    static constexpr int kInterval = 100, kCycle = 5000, kStart = 20000;

    void SetUp() override {
        run("MT -2,-2,-2,-2;SP 5000,5000,5000;AC 100000,100000,100000;DC 100000,100000,100000");
    }

    // The table repeats every cycle of the master.
    static double tableAt(const std::vector<double>& t, double master) {
        // Taking the floor also wraps a negative master: -1 becomes 4999, so pos is 49.99.
        const double pos = (master - kCycle * std::floor(master / kCycle)) / kInterval;
        // Stops at 49 so that t[i + 1] stays within the 51 entries.
        const int i = std::clamp(static_cast<int>(std::floor(pos)), 0, 49);
        return t[i] + (pos - i) * (t[i + 1] - t[i]);
    }
    // Gives up after 100 simulated seconds. It returns void because ASSERT_TRUE cannot be used in
    // a function that returns a value, such as start().
    void waitReady() {
        for (int i = 0; i < 100000 && !m.ready(); ++i)
            m.advanceTime(0.001);
        ASSERT_TRUE(m.ready());
    }
    // The focus-cam start as the marking engine sends it; returns the table as sent.
    std::vector<double> start(bool reversed) {
        std::vector<double> curve(51), sent(51);
        for (int i = 0; i < 51; ++i)
            curve[i] = 1000 + (i - 25) * (i - 25);
        // The last count of the cycle, since 5000 would wrap to 0.
        const int left = reversed ? kCycle - 1 : 0;
        const int position = reversed ? kStart + kCycle : kStart;
        ok("ST SXYZW");
        for (int i = 0; i < 51; ++i) {
            sent[i] = reversed ? curve[50 - i] : curve[i];
            ok("ET[" + std::to_string(i) + "]=,," + std::to_string(static_cast<int>(sent[i])));
        }
        const std::string z0 = std::to_string(static_cast<int>(sent[reversed ? 50 : 0]));
        run("EB0;EAX;EM 5000,0;EP 100,0;SHXZ;LC ,,1");
        run("PA " + std::to_string(position) + ",," + z0 + ";BGXZ");
        // Sent with send() because ok() accepts only Done and Value, and this reply is Pending.
        EXPECT_EQ(send("MCXZ"), SimResult::Pending);
        waitReady();
        run("SP 5000,5000,5000;DE " + std::to_string(left) + ",," + z0 + ";DP ,," + z0 + ";EB1");
        EXPECT_EQ(send("WT300"), SimResult::Pending);
        waitReady();
        // The master was just defined as this value, so Z engages without X having to move.
        ok("EG,," + std::to_string(left));
        return sent;
    }
};

TEST_F(MachineCam, ZFollowsXThroughTheTableWhileTheCamIsOn) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "X reversed" : "X normal");
        const auto table = start(reversed);
        const CamState cam = m.camState();
        EXPECT_TRUE(cam.enabled);
        EXPECT_TRUE(cam.engaged[kAxisZ]);
        EXPECT_EQ(cam.master, kAxisX);
        EXPECT_EQ(cam.table[kAxisZ].size(), 51u);

        ok(reversed ? "PA 20000" : "PA 25000");
        ok("BGX");
        const double masterAtX0 = reversed ? -kStart - 1 : -kStart; // master = X + this
        for (int i = 0; i < 12; ++i) {
            // The move takes 5000 / 5000 + 5000 / 100000 = 1.05 s, so twelve steps, 1.08 s, sample
            // it and see it finished.
            m.advanceTime(0.09);
            const double x = m.position(kAxisX);
            EXPECT_NEAR(m.position(kAxisZ), tableAt(table, x + masterAtX0), 1e-6) << "X=" << x;
        }
        EXPECT_EQ(ok("MG _BGZ"), " 0.0000\r\n"); // following the cam is not a move of its own
        EXPECT_FALSE(m.moving(kAxisX));

        run("EB0;LC ,,1");
        const double z = m.position(kAxisZ);
        run("PR 2000;BGX");
        m.advanceTime(1);
        EXPECT_EQ(m.position(kAxisZ), z); // released
        EXPECT_FALSE(m.camState().engaged[kAxisZ]);
    }
}

TEST_F(MachineCam, EngagesOnlyWhenTheMasterReachesThePoint) {
    for (int i = 0; i <= 50; ++i)
        ok("ET[" + std::to_string(i) + "]=,," + std::to_string(10 * i));
    run("EAX;EM 5000;EP 100,0;DE 0;EB1");
    ok("EG,,1000");
    EXPECT_FALSE(m.camState().engaged[kAxisZ]);
    EXPECT_EQ(m.position(kAxisZ), 0);
    run("PA 3000;BGX");
    m.advanceTime(2);
    EXPECT_TRUE(m.camState().engaged[kAxisZ]);
    // Table entry 3000 / 100 = 30 holds 300. Z ends on the table's own value, not on its change
    // since engagement at 1000, which would be 200.
    EXPECT_NEAR(m.position(kAxisZ), 300, 1e-9);
    EXPECT_EQ(ok("ET[7]=,,?"), " 70\r\n");
    SimMachine off(MachineOptions{1.0, true});
    SimReply reply;
    EXPECT_EQ(off.handle("EG,,0", reply), SimResult::Error); // cam not enabled
}

} // namespace
} // namespace movrasim::testing
