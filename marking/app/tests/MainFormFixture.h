// A main form made offscreen and shown, in the aligning state, with its settings in a folder of
// the test's own and a temporary working folder (the templates store keeps its folder there).
#pragma once

#include "TestApplication.h"
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Laser.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class MainFormFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplicationInOwnFolder(); }
    void SetUp() override {
        qputenv("ORVENDAL_CONFIG_DIR", config.path().toLocal8Bit());
        Settings::ResetToDefaults();
        Settings::ResetAppDefaults();
        MarkingAborted = DebugMode = false;
        Laser = nullptr;
        form = std::make_unique<TfrmMain>();
        form->FormCreate();
        form->ShowError = [this](const QString& e) { errors << e; };
        form->AskOkCancel = [](const QString&) { return true; };
        form->FormShow();
        form->SetAIMSState(aimsAligning);
    }
    void TearDown() override {
        form.reset();
        MarkingAborted = false;
    }

    QTemporaryDir config;
    std::unique_ptr<TfrmMain> form;
    QStringList errors;
};
