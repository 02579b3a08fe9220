// Every file Orvendal writes, saved on a full disk (a child process whose files may not grow past a
// few bytes): the old file stays whole and the failure is told in the words of the save. And an
// end before the layout was shown stores nothing of it.
#include "MainFormFixture.h"
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/PulseCounters.h"
#include "marking/app/TemplateList.h"
#include "marking/engine/CAD.h"
#include "marking/engine/Contour.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "platform/AtomicSave.h"
#include "platform/IniStore.h"
#include "platform/testing/ChildSave.h"
#include "platform/testing/FileBytes.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>

namespace {

class OrvendalSaves : public MainFormFixture {};

TEST_F(OrvendalSaves, AFullDiskKeepsEveryOldFileAndTellsTheFailure) {
    QTemporaryDir files;
    const QString settings = AppRegistry->path();
    TPulseCounters counters(files.path());
    TCADOnPaintBox drawing;
    new TCADLine(&drawing, {0, 0}, {1, 1});
    new TCADArc(&drawing, TCoord{1, 1}, 0.5, 0.25, 2.0);
    TGlyphOutLine outline(nullptr);
    outline.ContourList->Add(new TContour({{0, 0}, {1, 0}, {1, 1}}));
    outline.UnitWidth = 1;
    TTemplateList* templates = TTemplateList::GetInstance();
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QDateTime installed(QDate(2024, 5, 1), QTime(8, 0));

    struct Case {
        const char* writer;
        QString path;
        std::function<void()> first;   // makes the old file, with no limit
        std::function<QString()> save; // in the child: the failure it told
        // What the message says besides the file: the system's reason, where the writer has it
        // (the camera interface gives none).
        const char* says = "too large";
    };
    const Case cases[] = {
        {"settings", settings, [] { SaveSettingsToRegistery(); },
         [] {
             try {
                 SaveSettingsToRegistery();
             } catch (const RegistryWriteError& e) {
                 return QString(e.what());
             }
             return QString();
         }},
        {"pulse counts", settings, [] { SaveSettingsToRegistery(); },
         [] {
             QString told;
             Hooks().ShowError = [&told](const QString& e) { told += e; };
             Settings::TotalPulseCount += 1000;
             PulseCount::SaveNow();
             return told;
         }},
        {"layout", settings, [] { SaveSettingsToRegistery(); },
         [this] {
             form->SaveLayout();
             return errors.join('\n');
         }},
        {"pulse counter file", files.filePath("LaserPulses.ini"),
         [&] { counters.AppendLaserUnitPulses("A-1", installed, 0); },
         [&] {
             try {
                 counters.AppendLaserUnitPulses("B-2", installed.addDays(1), 0);
             } catch (const PulseCounterWriteError& e) {
                 return QString(e.what());
             }
             return QString();
         }},
        {"drawing", files.filePath("logo.ovl"),
         [&] { ASSERT_TRUE(drawing.SaveToFile(files.filePath("logo.ovl"))); },
         [&] {
             new TCADLine(&drawing, {2, 2}, {3, 3});
             QString error;
             return drawing.SaveToFile(files.filePath("logo.ovl"), &error) ? QString() : error;
         }},
        {"outline", files.filePath("a.xol"), [&] { outline.SaveToFile(files.filePath("a.xol")); },
         [&] {
             outline.ContourList->Add(new TContour({{2, 0}, {3, 0}}));
             try {
                 outline.SaveToFile(files.filePath("a.xol"));
             } catch (const std::exception& e) {
                 return QString(e.what());
             }
             return QString();
         }},
        {"template", templates->TemplatesPath() + "kept.xml",
         [&] { templates->NewTemplate("kept", "<tree2xml app=\"a\"/>", false, QString()); },
         [&] {
             const int index = templates->IndexOfName("kept");
             templates->SetTemplate(index, form->Tree2XML());
             try {
                 templates->ExportTemplate(index);
             } catch (const TemplateError& e) {
                 return QString(e.what());
             }
             return QString();
         }},
        {"template preview", files.filePath("kept.jpg"),
         [&] { ASSERT_TRUE(SaveJpegImage(QImage(8, 8, QImage::Format_RGB32), files.filePath("kept.jpg"))); },
         [&] {
             QString error;
             return SaveJpegImage(picture, files.filePath("kept.jpg"), 90, &error) ? QString() : error;
         }},
        {"camera snapshot", files.filePath("snap.jpg"),
         [&] {
             ASSERT_TRUE(form->uEyePresent);
             form->AskSnapshotFile = [&] { return files.filePath("snap.jpg"); };
             form->BitBtnPhotoClick();
         },
         [this] {
             form->BitBtnPhotoClick();
             return errors.join('\n');
         },
         "not saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        c.first();
        const QByteArray old = ReadAll(c.path);
        ASSERT_FALSE(old.isEmpty());
        const std::optional<QString> told = SaveInChild(24, c.save);
        ASSERT_TRUE(told) << "the child did not end normally";
        EXPECT_TRUE(told->contains(c.path) && told->contains(c.says)) << qPrintable(*told);
        EXPECT_EQ(ReadAll(c.path), old);
    }
}

// A save killed at any moment (kill -9, a power cut) leaves the old or the new file, whole, never a
// part or nothing: the settings store and a drawing (whose save once deleted the old file first).
TEST(OrvendalSavesKilled, AKillDuringASaveLeavesTheOldOrTheNewFile) {
    QTemporaryDir dir;
    const QString settings = dir.filePath("Orvendal.ini"), logo = dir.filePath("logo.ovl");
    auto store = [](int n) {
        IniStore s(QString(), false);
        for (int i = 0; i < 2000; ++i)
            s.writeString("Section" + QString::number(i % 20), "Value" + QString::number(i),
                          QString("version %1 of value %2").arg(n).arg(i));
        return s.toText();
    };
    const QByteArray a = store(1), b = store(2);
    TCADOnPaintBox small, large;
    for (int i = 0; i < 10; ++i)
        new TCADLine(&small, {0, double(i)}, {1, double(i)});
    for (int i = 0; i < 3000; ++i)
        new TCADLine(&large, {0, double(i)}, {1, double(i)});
    ASSERT_TRUE(AtomicSave::write(settings, a));
    ASSERT_TRUE(small.SaveToFile(logo));

    std::mt19937 random(42);
    for (int round = 0; round < 20; ++round) {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child saves again and again until its own timer ends it, at a random moment of its
        // work (SIGALRM's default action, no handler running): no sleep in the test decides it.
        const itimerval end{{0, 0}, {0, 1 + long(random() % 30000)}};
        if (pid == 0) {
            EndWithParent(parent);
            ::signal(SIGALRM, SIG_DFL);
            sigset_t alarm;
            sigemptyset(&alarm);
            sigaddset(&alarm, SIGALRM);
            ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
            if (::setitimer(ITIMER_REAL, &end, nullptr) != 0)
                ::_exit(3); // no timer: the test fails instead of waiting on a child that never ends
            for (int i = 0;; ++i) {
                IniStore s(settings, false);
                s.fromText(i % 2 ? a : b);
                s.save();
                (i % 2 ? small : large).SaveToFile(logo);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            << "round " << round << ": " << status;
        const QByteArray now = ReadAll(settings);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        TCADOnPaintBox back;
        ASSERT_TRUE(back.LoadFromFile(logo)) << "round " << round;
        const int objects = back.CADObjectList.Count();
        ASSERT_TRUE(objects == 10 || objects == 3000) << "round " << round << ": " << objects;
    }
}

// SIGTERM while a start-up message is open closes the form before its fields held the stored
// layout: nothing of the first start's defaults goes over the operator's.
TEST(OrvendalSavesAtStart, AnEndBeforeTheLayoutWasShownStoresNoLayout) {
    EnsureApplication();
    QTemporaryDir config;
    qputenv("ORVENDAL_CONFIG_DIR", config.path().toLocal8Bit());
    Settings::ResetToDefaults();
    Settings::ResetAppDefaults();
    Laser = nullptr;
    const QString path = config.filePath("Orvendal.ini");
    {
        IniStore store(path);
        store.writeString("Layout", "LogoName", "operators-logo");
        store.writeString("Layout", "PhotoHeight", "123.4");
    }
    {
        TfrmMain form;
        form.FormCreate();
        form.ShowError = [](const QString&) {};
        form.CloseWithoutAsking(); // as the SIGTERM handler does, before FormShow
    }
    const IniStore back(path, false);
    EXPECT_EQ(back.readString("Layout", "LogoName"), "operators-logo");
    EXPECT_EQ(back.readString("Layout", "PhotoHeight"), "123.4");
}

} // namespace
