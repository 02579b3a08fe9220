// Identification and record layout against the controller simulator.
// The simulator first: its headers use a word that Qt defines as a macro.
#include "sim/MovraSim.h"

#include "commlib/Movra.h"
#include "commlib/MovraPrivate.h"

#include <gtest/gtest.h>

#include <algorithm>

using movrasim::MovraSim;
using movrasim::SimBehaviour;

namespace {

// A generous timeout where a test sets none: the simulator may answer late on a busy host.
std::string addressOf(const movrasim::SimPorts& ports, const std::string& options = "-t 10000") {
    // options first: the connection text shows them in this order
    return "127.0.0.1" + (options.empty() ? "" : " " + options) + " -p1 " + std::to_string(ports.command) +
           " -p2 " + std::to_string(ports.data);
}

// Compares whole entries, so a logged command counts only when its text is exactly the one asked
// for.
bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// One profile, perhaps with another model text, and what the client should hold once connected. A
// null model keeps the text the profile came with.
struct LayoutCase {
    const char* profile;
    const char* model; // replaces the profile's model text when set
    int recordLength;
    int axes;
    bool movingCheck;
    const char* someSource;
};

// Expected lengths are spelled out as a count times the bytes per axis plus two fixed parts. The
// plain full36 profile gives 4 * 36 + 52 + 26 = 222; with 8 as the sixth character of the model
// text it is 8 * 36 + 52 + 26 = 366.
TEST(Identification, RecordLengthFollowsLayoutAndModel) {
    const LayoutCase cases[] = {
        {"full36", nullptr, 4 * 36 + 52 + 26, 4, false, "_TPD"},
        {"full36", "ZRCFY8E Rev 1.2b", 8 * 36 + 52 + 26, 4, false, "_TPH"}, // model digit wins
        {"full36", "ZRCVY8E Rev 1.2b", 4 * 36 + 52 + 26, 4, false, "_TPD"}, // not for the V line
        {"full36", "ZRCFY", 0 * 36 + 52 + 26, 4, false, "TIME"},            // no sixth character: 0
        {"compact", nullptr, 4 * 36 + 16 + 18, 4, true, "_TPD"},
        {"full24", nullptr, 4 * 24 + 12 + 10, 4, false, "_TPD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + (c.model ? c.model : ""));
        // Held as a copy, so a replaced model text stays within this case and the next one starts
        // from the named profile again.
        auto profile = movrasim::profileByName(c.profile);
        if (c.model)
            profile.modelText = c.model;
        // The simulator is declared before the client, so the client is destroyed first, while its
        // peer still exists.
        MovraSim sim;
        Movra m(addressOf(sim.start(profile)));
        MovraPrivate* d = MovraPrivate::of(m);
        EXPECT_EQ(d->recordLength.load(), c.recordLength);
        // The axis count stays 4 even in the cases whose record length is worked out with 8 or 0:
        // the model digit changes the length alone.
        EXPECT_EQ(d->axes, c.axes);
        EXPECT_EQ(d->movingCheck, c.movingCheck);
        EXPECT_EQ(d->modelText, profile.modelText);
        EXPECT_TRUE(has(m.sources(), c.someSource)) << c.someSource;
        const std::string serial = std::to_string(profile.serialNumber);
        // Cutting at ", IH" drops the handle report, whose letter can differ between runs. What is
        // left must be the address with its options, the model and the serial number, in that
        // order.
        EXPECT_EQ(m.connection().substr(0, m.connection().find(", IH")),
                  addressOf(sim.ports()) + ", " + profile.modelText + ", " + serial);
    }
}

TEST(Identification, HandleOfTheDataChannelIsFoundAndReported) {
    MovraSim sim;
    Movra m(addressOf(sim.start("full36")));
    MovraPrivate* d = MovraPrivate::of(m);
    // These two stop the test on failure, because the letter is used below to work out the
    // expected commands.
    ASSERT_GE(d->handleLetter, 'A');
    ASSERT_LE(d->handleLetter, 'H');
    // The std::string comes first so that the plus signs join text; a bare literal plus a char
    // would move a pointer instead.
    const std::string tail = std::string(" IH") + d->handleLetter;
    EXPECT_EQ(m.connection().substr(m.connection().size() - tail.size()), tail);
    // The second set-up routes the channels to that handle.
    const auto log = sim.commandTexts();
    // Subtracting 17 turns the letter into a digit counted from zero: 'A' is 65 and gives 48,
    // which is '0', and 'H' gives '7'. For handle A the log must therefore hold "EI,,0", "CFA" and
    // "DR,0".
    const std::string digit(1, char(d->handleLetter - 17));
    EXPECT_TRUE(has(log, "EI,," + digit));
    EXPECT_TRUE(has(log, std::string("CF") + d->handleLetter));
    EXPECT_TRUE(has(log, "DR," + digit));
}

// Each row spoils the answer to one command sent while connecting. The constructor must still
// return, and the checks tell which results were kept and which stayed empty.
TEST(Identification, FailuresLeaveWhatCameBefore) {
    struct Case {
        const char* name;
        std::string command;
        SimBehaviour behaviour;
        const char* options;
        int recordLength;
        bool tableEmpty;
        // Looked for anywhere in the connection text, not just at its end; an empty string skips
        // the check.
        std::string connectionEnd; // after the option string
        // 'A' stands for any handle from A to H, 'I' for a search that found none, and 0 for a
        // search that was not reached.
        char handle;
    };
    const auto profile = movrasim::profileByName("full36");
    const std::string model = profile.modelText, serial = std::to_string(profile.serialNumber);
    const Case cases[] = {
        // The handle search still runs after a failed identification.
        {"QZ with three fields", "QZ", SimBehaviour::fixedReply(" 4, 52, 26"), "", 0, true, " IH", 'A'},
        {"record longer than a slot", "QZ", SimBehaviour::fixedReply(" 4, 52, 26, 120"), "", 0, true, "",
         'A'},
        {"model question times out", "\x12\x16", SimBehaviour::noReply(), "-t 1000", 0, true, ", , " + serial,
         'A'},
        {"no handle carries the data port", "MG_IH*", SimBehaviour::fixedReply(" 0"), "", 222, false, "",
         'I'},
        {"serial number refused", "MG_BN{Z10}", SimBehaviour::error(1, "Unrecognized command"), "", 222,
         false, ", " + model, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovraSim sim;
        // The script must be in place before the client is built, since the constructor itself
        // sends the commands.
        sim.script(c.command, c.behaviour);
        const auto ports = sim.start(profile);
        // Rows without options wait up to ten seconds. The row with no reply brings its own 1000
        // ms, so it runs into its timeout sooner.
        const std::string options = *c.options ? c.options : "-t 10000";
        Movra m(addressOf(ports, options));
        MovraPrivate* d = MovraPrivate::of(m);
        EXPECT_EQ(d->recordLength.load(), c.recordLength);
        EXPECT_EQ(m.sources().empty(), c.tableEmpty);
        if (c.handle == 'A') {
            EXPECT_TRUE(d->handleLetter >= 'A' && d->handleLetter <= 'H') << int(d->handleLetter);
        } else {
            EXPECT_EQ(d->handleLetter, c.handle);
        }
        const std::string connection = m.connection();
        const std::string start = addressOf(ports, options);
        ASSERT_EQ(connection.substr(0, start.size()), start);
        if (!c.connectionEnd.empty()) {
            EXPECT_NE(connection.find(c.connectionEnd), std::string::npos) << connection;
        }
        // With no handle found the letter is 'I', one past 'H'. The same subtraction of 17 gives
        // '8', hence the 8 in the routing commands below.
        if (c.handle == 'I') {
            // ends with the handle report alone
            EXPECT_EQ(connection.substr(connection.rfind(", ") + 2).find(" IH"), std::string::npos)
                << connection;
            // and the set-up after the search still sends its routing commands, naming no handle
            for (const char* routing : {"EI,,8", "CFI", "DR,8"})
                EXPECT_TRUE(has(sim.commandTexts(), routing)) << routing;
        }
        // A refused serial number ends identification: the text stops after the model, and WH is
        // not sent.
        if (c.handle == 0) {
            EXPECT_EQ(connection, start + ", " + model);
            EXPECT_FALSE(has(sim.commandTexts(), "WH"));
        }
    }
}

// The sample time answer is scripted before connecting, so the scales already reflect it. They are
// compared as text, so "32" must come without decimals.
TEST(Identification, SampleTimeScalesVelocitySources) {
    MovraSim sim;
    sim.script("MG_TM", SimBehaviour::fixedReply(" 500.0000"));
    Movra m(addressOf(sim.start("full36")));
    EXPECT_EQ(m.source("Scale", "_TVA"), "32");
    EXPECT_EQ(m.source("Scale", "_TVD"), "32");
}

} // namespace
