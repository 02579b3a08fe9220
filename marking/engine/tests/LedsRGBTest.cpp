#include "marking/engine/LedsRGB.h"
#include "marking/engine/EngineServices.h"
#include "platform/IniStore.h"
#include "platform/testing/EnsureApplication.h"
#include "platform/testing/PtyPair.h"
#include "sim/ringlight/RingLightSim.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
class LedsRGBTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureCoreApplication("engine_LedsRGBTest"); }

    void SetUp() override {
        TLedsRGB::ExchangeWaitMs = 5;
        TLedsRGB::ReplyTimeoutMs = 500;
        store = std::make_unique<IniStore>(dir.path() + "/Orvendal.ini");
        AppRegistry = store.get();
        Hooks().ShowError = [this](const QString& text) { errors << text; };
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(light.start(pty.endB().toStdString()));
    }
    void TearDown() override {
        AppRegistry = nullptr;
        Hooks().ShowError = nullptr;
    }

    std::unique_ptr<TLedsRGB> openLight() {
        store->writeString("Hardware", "TumiboCOMnb", pty.endA());
        return std::make_unique<TLedsRGB>(true);
    }

    QTemporaryDir dir;
    std::unique_ptr<IniStore> store;
    PtyPair pty;
    movrasim::RingLightSim light;
    QStringList errors;
};
} // namespace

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

    leds->LiveRotate(0);
    leds->LiveRotate(16);
    leds->RotatePlus();
    EXPECT_EQ(leds->GetLedsColor()[0], "0#1#0#0#");
    EXPECT_EQ(leds->GetLedsColor()[2], "2#255#128#0#");
    EXPECT_EQ(leds->GetLedsColor()[15], "15#0#0#0#");

    leds->DirectRotateMoins(); // the light turns its own pattern one back
    for (int i = 0; i < 200 && light.commands().size() < 4; ++i) {
        QCoreApplication::processEvents();
        SleepMs(5);
    }
    const auto cmds = light.commands();
    ASSERT_EQ(cmds.size(), 4u); // TSN, TC, SC..., SR15: the rotations out of range sent nothing
    EXPECT_EQ(cmds[2].substr(0, 11), "SC0#1#0#0#@");
    EXPECT_EQ(cmds[3], "SR15");
    const auto c = light.colours();
    EXPECT_EQ(c[3], (movrasim::RingLightSim::Rgb{255, 128, 0}));
    EXPECT_EQ(c[0], (movrasim::RingLightSim::Rgb{0, 0, 0}));
}

TEST_F(LedsRGBTest, TemplatesAreStoredAndAMissingOneIsAllOff) {
    auto leds = openLight();
    leds->LoadLedsTemplate("holderfree");
    store->reload();
    EXPECT_EQ(store->readString("Colors", "Glimraholderfree"), TLedsRGB::DefaultTemplate);
    EXPECT_EQ(leds->GetLedsColor().size(), 16);
    leds->ChangeLedColor(1, 10, 20, 30);
    leds->SaveLedsTemplate("inspection");
    IniStore back(store->path());
    EXPECT_TRUE(back.readString("Colors", "Glimrainspection").startsWith("0#0#0#0#@1#10#20#30#@2#0#0#0#@"));
    EXPECT_EQ(leds->getCOMP(), pty.endA());
}
