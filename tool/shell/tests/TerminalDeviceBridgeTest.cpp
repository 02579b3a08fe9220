/*
 * Checks the bridge between the terminal's command line and a controller: how caret pairs become
 * Ctrl bytes, and how replies, errors and messages come back. sendCommand tells its outcome
 * through signals, while sendCommandSync returns it as text. Both keep the current
 * acknowledgement, ":" or "$", which carries over from one command to the next, so the order of
 * the steps matters. Where a controller is needed, a simulated one is given its replies before it
 * is opened.
 */
#include "tool/shell/terminal/TerminalDeviceBridge.h"
#include "platform/SettingsFile.h"
#include "tool/shell/terminal/TerminalWidget.h"
#include "tool/shell/tests/support/SimController.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a string with one character per code, so that control characters can be compared with
// what the bridge would send.
QString bytes(std::initializer_list<int> codes) {
    QString text;
    for (int code : codes)
        text.append(QChar(code));
    return text;
}

// What a run of caret pairs stands for: "^R" is Ctrl-R, the byte 0x12.
QString ctrlBytes(const QString& carets) {
    // Takes the text two characters at a time and reads the second of each, so it suits only text
    // made wholly of caret pairs. In "^O^S", "O" is 0x4F and gives 0x0F, and "S" is 0x53 and gives
    // 0x13.
    QString text;
    for (int i = 0; i + 1 < carets.size(); i += 2)
        text.append(QChar(carets.at(i + 1).unicode() - 0x40));
    return text;
}

// The keys as the terminal sets its bridge up from the settings it reads.
TEST(TerminalDeviceBridgeTest, TheTerminalsControlKeysSendTheirCtrlBytes) {
    QTemporaryDir dir;
    for (const bool extended : {false, true}) {
        SettingsFile settings{dir.filePath("keys.ini")};
        // Both rounds write the same file, so the second replaces the value of the first before a
        // new terminal reads it.
        settings.setValue("MovraTools/EnableExtendedKeys", extended);
        TerminalWidget terminal;
        terminal.readSettings(&settings);
        const TerminalDeviceBridge& bridge = *terminal.bridge();
        const auto tag = [&](const QString& typed) {
            return (extended ? "extended " : "basic ") + typed.toStdString();
        };

        // Every row: its caret pairs become their Ctrl bytes, "^S^A" with its caret ahead; the
        // extended rows go as typed while extended keys are off.
        for (const ControlKey& key : TerminalDeviceBridge::basicControlKeys)
            EXPECT_EQ(bridge.translateControlKeys(key.text), ctrlBytes(key.text)) << tag(key.text);
        for (const ControlKey& key : TerminalDeviceBridge::extendedControlKeys) {
            const QString text = key.text;
            const QString sent = !extended ? text : (text == "^S^A" ? "^" : "") + ctrlBytes(text);
            EXPECT_EQ(bridge.translateControlKeys(text), sent) << tag(text);
        }

        // The keys other code counts on, and how a command line around them is sent.
        const struct {
            // Text outside the pairs goes unchanged, as "MG" does, and so do pairs with small
            // letters. With extended keys on, "^S^A" becomes three characters: 0x5E, which is the
            // caret itself, then 0x13 and 0x01.
            QString typed;
            QString sent;
        } cases[] = {
            {"^R^V", bytes({0x12, 0x16})}, // the model query
            {"^R", bytes({0x12})},         // the monitor's
            {"^O^S", bytes({0x0F, 0x13})}, // burn: replies end with "$"
            {"^B^R", bytes({0x02, 0x12})}, // reboot: the same
            {"MG^R^V", "MG" + bytes({0x12, 0x16})},
            {"^R^R^S", bytes({0x12, 0x12, 0x13})},
            {"^r^v", "^r^v"},
            {"^S^N", extended ? bytes({0x13, 0x0E}) : "^S^N"},
            {"^S^A", extended ? bytes({0x5E, 0x13, 0x01}) : "^S^A"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(bridge.translateControlKeys(c.typed), c.sent) << tag(c.typed);
    }
}

TEST(TerminalDeviceBridgeTest, OfflineNothingIsSent) {
    // The test needs a state with no controller; if one were still set, the commands below would
    // not take the offline path.
    ASSERT_EQ(currentController, nullptr);
    TerminalDeviceBridge bridge;
    QSignalSpy results(&bridge, &TerminalDeviceBridge::newResult);
    QSignalSpy errors(&bridge, &TerminalDeviceBridge::newError);
    bridge.sendCommand("MG 1");
    EXPECT_EQ(results.count(), 0);
    // The signal path reports "OFFLINE" as an error and gives no result; the synchronous path
    // below returns its own sentence.
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "OFFLINE");
    EXPECT_EQ(bridge.sendCommandSync("MG 1"), "Can't send commands, offline");
    EXPECT_EQ(bridge.connectionText(), "OFFLINE");
}

// Burning and rebooting make the controller end its replies with "$" until "G" or an error.
TEST(TerminalDeviceBridgeTest, AcknowledgementFollowsBurnAndGo) {
    SimController controller;
    using movrasim::SimBehaviour;
    controller.sim.script("\x0f\x13", SimBehaviour::fixedReply("$", true));
    controller.sim.script("\x02\x12", SimBehaviour::fixedReply("$", true));
    controller.sim.script("MG 7", SimBehaviour::fixedReply(" 7$", true));
    // G is scripted with no text and false, and its reply arrives as ":". The replies scripted
    // with true arrive just as written, so "$" is their only ending.
    controller.sim.script("G", SimBehaviour::fixedReply("", false));
    controller.sim.script("XX", SimBehaviour::error(1, "Unrecognized command"));
    controller.open();

    TerminalDeviceBridge bridge;
    // With false the basic pairs are still translated: "^O^S" reaches the controller as 0x0F 0x13,
    // as checked at the end.
    bridge.useControlKeys(false);
    QSignalSpy results(&bridge, &TerminalDeviceBridge::newResult);
    QSignalSpy errors(&bridge, &TerminalDeviceBridge::newError);

    const struct {
        QString command;
        QString reply; // empty: an error is expected
        // "MG 7" between the burn and G shows that "$" lasts through an ordinary command. "^B^R"
        // then sets it once more, so that the error from "XX" has something to reset.
        QString ackAfter;
    } steps[] = {
        {"^O^S", "$", "$"}, {"MG 7", " 7$", "$"}, {"G", ":", ":"}, {"^B^R", "$", "$"}, {"XX", "", ":"},
    };
    for (const auto& s : steps) {
        // The spies gather over the whole loop, so each step is measured by how much the counts
        // grow. They are read straight after sendCommand, with no wait, so its signals must have
        // come by then.
        const auto resultsBefore = results.count();
        const auto errorsBefore = errors.count();
        bridge.sendCommand(s.command);
        if (s.reply.isEmpty()) {
            EXPECT_EQ(errors.count(), errorsBefore + 1) << s.command.toStdString();
        } else {
            ASSERT_EQ(results.count(), resultsBefore + 1) << s.command.toStdString();
            EXPECT_EQ(results.last().at(0).toString(), s.reply) << s.command.toStdString();
        }
        EXPECT_EQ(bridge.currentAcknowledgement(), s.ackAfter) << s.command.toStdString();
    }
    bridge.sendCommand("^R^V");
    EXPECT_EQ(bridge.currentAcknowledgement(), ":");
    EXPECT_TRUE(errors.at(0).at(0).toString().startsWith("2010"))
        << errors.at(0).at(0).toString().toStdString();
    // The one error is the one from "XX"; the model query after it added none.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(controller.received("\x0f\x13"));
    EXPECT_TRUE(controller.received("\x02\x12"));
    EXPECT_TRUE(controller.received("\x12\x16"));
    // The model query's reply is the controller's own, with its ":".
    EXPECT_TRUE(results.last().at(0).toString().endsWith(":"));
}

TEST(TerminalDeviceBridgeTest, SynchronousPathKeepsDollarForGAndPrefixesErrors) {
    SimController controller;
    using movrasim::SimBehaviour;
    controller.sim.script("\x0f\x13", SimBehaviour::fixedReply("$", true));
    // Here G itself is scripted to answer "$", and the acknowledgement stays "$" after it. Only
    // the error from "XX" brings ":" back.
    controller.sim.script("G", SimBehaviour::fixedReply("$", true));
    controller.sim.script("XX", SimBehaviour::error(1, "Unrecognized command"));
    controller.open();

    TerminalDeviceBridge bridge;
    bridge.useControlKeys(false);
    EXPECT_EQ(bridge.sendCommandSync("^O^S"), "$");
    EXPECT_EQ(bridge.sendCommandSync("G"), "$");
    EXPECT_EQ(bridge.currentAcknowledgement(), "$");
    // With no error signal to look at, the caller knows a failure by the "Error: " ahead of the
    // code.
    EXPECT_TRUE(bridge.sendCommandSync("XX").startsWith("Error: 2010"));
    EXPECT_EQ(bridge.currentAcknowledgement(), ":");
    // section takes the address up to its first space, which is the part the connection text must
    // begin with.
    EXPECT_TRUE(bridge.connectionText().startsWith(controller.address().section(' ', 0, 0)));
}

TEST(TerminalDeviceBridgeTest, UnsolicitedTextIsPolledAsTypeThree) {
    SimController controller;
    controller.open();
    TerminalDeviceBridge bridge;
    QSignalSpy messages(&bridge, &TerminalDeviceBridge::newUnsolicitedMessage);
    // Polling with nothing waiting must not send an empty message.
    bridge.pollMessages();
    EXPECT_EQ(messages.count(), 0);
    controller.sim.injectMessage("axis done\r\n");
    QString gathered;
    EXPECT_TRUE(waitUntil([&] {
        bridge.pollMessages();
        // Each round empties the spy, so no message is gathered twice. The pieces are joined
        // before the search, since the text may arrive over several polls.
        for (; !messages.isEmpty(); messages.removeFirst()) {
            EXPECT_EQ(messages.first().at(1).toInt(), 3);
            gathered += messages.first().at(0).toString();
        }
        return gathered.contains("axis done");
    }));
}

} // namespace
