/*
 * Tests TLedsRGB over pseudo-terminals instead of a real serial light. The fixture puts a
 * RingLightSim on one end of a pty pair and writes the other end's name into a temporary ini
 * store. Constructing TLedsRGB then opens that port, identifies the board with "TSN" and reads its
 * colours with "TC", so store and light must be prepared first. Where the exact bytes matter,
 * RawBoard replaces the simulator. Checks compare the colours held in TLedsRGB, the commands that
 * arrived, the error texts and the stored templates.
 */
#include "marking/engine/LedsRGB.h"
#include "marking/engine/EngineServices.h"
#include "platform/IniStore.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/PtyPair.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"
#include "sim/ringlight/RingLightSim.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
class LedsRGBTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("engine_LedsRGBTest"); }

    // The wait times are static members of TLedsRGB, so they are set here before a test constructs
    // one.
    void SetUp() override {
        TLedsRGB::ExchangeWaitMs = 5;
        // A light that answers does so within this on a busy machine too; a silent one costs it.
        TLedsRGB::ReplyTimeoutMs = testtime::scaled(1000);
        store = std::make_unique<IniStore>(dir.path() + "/Orvendal.ini");
        AppRegistry = store.get();
        Hooks().ShowError = [this](const QString& text) { errors << text; };
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(light.start(pty.endB().toStdString()));
    }
    // AppRegistry and the ShowError hook outlive the fixture but point into it, so both are
    // cleared before store and errors are destroyed.
    void TearDown() override {
        AppRegistry = nullptr;
        Hooks().ShowError = nullptr;
    }

    // The port name has to be in the store before construction, because the constructor already
    // connects.
    std::unique_ptr<TLedsRGB> openLight() {
        store->writeString("Hardware", "TumiboCOMnb", pty.endA());
        return std::make_unique<TLedsRGB>(true);
    }

    // Members are destroyed in reverse order: the simulator goes before its pty, and the store
    // before the directory holding its file.
    QTemporaryDir dir;
    std::unique_ptr<IniStore> store;
    PtyPair pty;
    movrasim::RingLightSim light;
    QStringList errors;
};

// A board behind a pseudo-terminal that gives the colour question ("TC") an answer of the test's
// own, byte for byte, and keeps what it was sent after it.
class RawBoard {
public:
    explicit RawBoard(std::string colours) : m_colours(std::move(colours)) {
        termios raw{};
        // Raw mode turns off echo and CR/LF translation, so both sides see exactly the bytes
        // written.
        cfmakeraw(&raw);
        char name[256] = {};
        m_ok = ::openpty(&m_master, &m_slave, name, &raw, nullptr) == 0;
        m_name = QString::fromLocal8Bit(name);
        if (m_ok)
            m_thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptors are closed, since serve() still polls and reads
    // m_master until it sees m_stop.
    ~RawBoard() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    bool ok() const { return m_ok; }
    QString name() const { return m_name; }
    std::string afterColours() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_after;
    }

private:
    void serve() {
        std::string line;
        bool answered = false;
        while (!m_stop) {
            // The 20 ms limit lets the loop look at m_stop regularly even when nothing arrives.
            pollfd p{m_master, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 20) <= 0 || ::read(m_master, &c, 1) != 1)
                continue;
            // Once "TC" has been answered, bytes are no longer parsed or replied to but collected
            // unchanged, line ends included. The lock is needed because the test thread reads
            // m_after meanwhile.
            if (answered) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_after += c;
                continue;
            }
            line += c;
            // A command counts as complete only at "\r\n"; "TSN\r\n" becomes "TSN" and gets
            // "TBX-16;".
            if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
                continue;
            line.resize(line.size() - 2);
            answered = line == "TC";
            const std::string reply = line == "TSN" ? "TBX-16;" : answered ? m_colours : "";
            line.clear();
            if (!reply.empty() && ::write(m_master, reply.data(), reply.size()) != ssize_t(reply.size()))
                return;
        }
    }

    std::string m_colours;
    int m_master = -1, m_slave = -1;
    bool m_ok = false;
    QString m_name;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_after;
    std::thread m_thread;
};
} // namespace

TEST_F(LedsRGBTest, ColoursReadBackGoOutAgainAsOneLineAndOneCommand) {
    struct Row {
        const char* reply;
        const char* sent;
    };
    // CR and LF are dropped wherever they stand in the reply, and a missing final ";" is supplied,
    // as in the second row. In the third row "\nSR1" must stay inside the SC line; a surviving
    // line feed would split the output in two.
    const Row rows[] = {
        {"0#1#2#3#@1#4#5#6#@;", "SC0#1#2#3#@1#4#5#6#@;\r\n"},
        {"0#1#2#3#\r@1#4#5#6#@\r\n", "SC0#1#2#3#@1#4#5#6#@;\r\n"},
        {"0#1#2#3#\nSR1@1#4#5#6#@;", "SC0#1#2#3#SR1@1#4#5#6#@;\r\n"},
        {"0#1#2\r#3#@1#4#5#6#\n@\r;", "SC0#1#2#3#@1#4#5#6#@;\r\n"},
    };
    for (const Row& row : rows) {
        RawBoard board(row.reply);
        ASSERT_TRUE(board.ok());
        store->writeString("Hardware", "TumiboCOMnb", board.name());
        TLedsRGB leds(true);
        ASSERT_TRUE(leds.IsConnected()) << row.reply;
        leds.ApplyLedsColor();
        // Waiting for the first "\n" also catches a line break left inside the colours: the text
        // collected by then would differ from row.sent.
        waitUntilNoEvents([&] { return board.afterColours().find('\n') != std::string::npos; });
        EXPECT_EQ(board.afterColours(), row.sent) << row.reply;
    }
}

TEST_F(LedsRGBTest, NotConfiguredPortGivesItsMessage) {
    TLedsRGB leds(true);
    EXPECT_FALSE(leds.IsConnected());
    EXPECT_EQ(errors,
              QStringList{"Light COM Port not configured!\r\nPlease configure it from Settings > Misc"});
    leds.ApplyLedsColor(); // nothing is sent on a closed port
    EXPECT_TRUE(light.commands().empty());
}

TEST_F(LedsRGBTest, IdentifiesAndReadsTheColours) {
    light.setColour(3, {255, 128, 0});
    auto leds = openLight();
    ASSERT_TRUE(leds->IsConnected());
    EXPECT_TRUE(errors.isEmpty());
    ASSERT_EQ(leds->GetLedsColor().size(), 16);
    EXPECT_EQ(leds->GetLedsColor()[3], "3#255#128#0#");
    EXPECT_EQ(light.commands(), (std::vector<std::string>{"TSN", "TC"}));
}

TEST_F(LedsRGBTest, RefusedIdentificationAndSilenceCloseThePort) {
    // A wrong identification and no answer at all must end alike: port closed and the same single
    // message. The list is cleared per round because the hook keeps appending to it.
    for (bool silent : {false, true}) {
        errors.clear();
        light.setIdentification("XYZ-123");
        light.setSilent(silent);
        auto leds = openLight();
        EXPECT_FALSE(leds->IsConnected()) << silent;
        EXPECT_EQ(errors, QStringList{"Wrong Light COM Port !\r\nPlease configure it from Settings > Misc"});
    }
}

TEST_F(LedsRGBTest, ChangeRotateAndApplyReachTheLight) {
    auto leds = openLight();
    ASSERT_TRUE(leds->IsConnected());
    for (int i = 0; i < 16; ++i)
        leds->ChangeLedColor(i, i, 0, 0);
    leds->ChangeLedColor(16, 9, 9, 9); // out of range: nothing
    leds->ChangeLedColor(3, 255, 128, 0);
    EXPECT_EQ(leds->GetLedsColor()[3], "3#255#128#0#");

    // 0 and 16 steps are both outside the accepted range for 16 LEDs, so neither may add a
    // command.
    leds->LiveRotate(0);
    leds->LiveRotate(16);
    // Each LED takes the colour of its next neighbour: entry 0 gets 1,0,0 from LED 1, entry 2 gets
    // 255,128,0 from LED 3, and entry 15 wraps round to LED 0's black. The leading index stays
    // with the position.
    leds->RotatePlus();
    EXPECT_EQ(leds->GetLedsColor()[0], "0#1#0#0#");
    EXPECT_EQ(leds->GetLedsColor()[2], "2#255#128#0#");
    EXPECT_EQ(leds->GetLedsColor()[15], "15#0#0#0#");

    leds->DirectRotateMoins(); // the light turns its own pattern one back
    waitUntil([&] { return light.commands().size() >= 4; });
    const auto cmds = light.commands();
    ASSERT_EQ(cmds.size(), 4u); // TSN, TC, SC..., SR15: the rotations out of range sent nothing
    EXPECT_EQ(cmds[2].substr(0, 11), "SC0#1#0#0#@");
    EXPECT_EQ(cmds[3], "SR15");
    // The light received the pattern with 255,128,0 at LED 2, and SR15 moved it on to LED 3.
    // Fifteen steps one way on a ring of 16 equal one step the other way, so LED 0 is black again.
    const auto c = light.colours();
    EXPECT_EQ(c[3], (movrasim::RingLightSim::Rgb{255, 128, 0}));
    EXPECT_EQ(c[0], (movrasim::RingLightSim::Rgb{0, 0, 0}));
}

TEST_F(LedsRGBTest, TemplatesAreStoredAndAMissingOneIsAllOff) {
    auto leds = openLight();
    // Loading a name that isn't stored writes the default template under "Glimra" plus that name,
    // and the LEDs take 16 entries from it.
    leds->LoadLedsTemplate("holderfree");
    store->reload();
    EXPECT_EQ(store->readString("Colors", "Glimraholderfree"), TLedsRGB::DefaultTemplate);
    EXPECT_EQ(leds->GetLedsColor().size(), 16);
    leds->ChangeLedColor(1, 10, 20, 30);
    leds->SaveLedsTemplate("inspection");
    // A second store on the same path shows that the saved template reached the file, not just the
    // first store's memory.
    IniStore back(store->path());
    EXPECT_TRUE(back.readString("Colors", "Glimrainspection").startsWith("0#0#0#0#@1#10#20#30#@2#0#0#0#@"));
    EXPECT_EQ(leds->getCOMP(), pty.endA());
}
