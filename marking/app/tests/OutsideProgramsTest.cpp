/*
 * Checks how the queue program and the backup tool are started, how the settings dialog's backup
 * controls behave and how the version text is formatted. Small shell scripts take the place of the
 * programs and write their arguments to a file, so a test learns from that file whether a program
 * ran and what it was given. Tests first write the links and folders to a settings store of their
 * own, then call the code that reads them. A started program runs on beside the test, so a test
 * waits for the file to appear, or lets a quiet time pass to show that nothing was started. Failed
 * starts show in the service log, in return values or in captured error texts.
 */
#include "marking/app/OutsidePrograms.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/LoggingProxy.h"
#include "marking/engine/EngineServices.h"
#include "platform/IniStore.h"
#include "platform/testing/TestTime.h"
#include "platform/testing/WaitUntil.h"

#include "SettingsStoreSetUp.h"
#include "TestApplication.h"
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <optional>

namespace {

// The folder dir holds the settings file, the service logs, the scripts and their output for one
// test, so nothing written there carries over to the next.
class OutsidePrograms : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        OpenTestSettingsStore(dir.filePath("Orvendal.ini"));
        // Errors sent through this hook are dropped; tests that check an error text replace the
        // dialog's own ShowError.
        Hooks().ShowError = [](const QString&) {};
        // The service events go to files in a folder of the test's own.
        ASSERT_TRUE(QDir(dir.path()).mkdir("log"));
        AppRegistry->writeString("LoggingDatabase", "logfileenabled", "1");
        AppRegistry->writeString("LoggingDatabase", "logfilebasedir", dir.filePath("log"));
        // Done after the log settings are stored, and again in TearDown before the store closes,
        // so that no logger instance carries over between tests.
        TLoggingProxy::ResetInstances();
    }
    void TearDown() override {
        TLoggingProxy::ResetInstances();
        CloseAppRegistry();
        Hooks().ShowError = nullptr;
    }
    // The OrdanoInitFailure events in the service log ("text|second value"), once `count` of them
    // are there.
    QStringList ordanoEvents(int count) const {
        const QDir log(dir.filePath("log"));
        QStringList files;
        // With a count of 0 the condition holds at once, so the result is what is there at that
        // moment. After 20 seconds the method goes on with the files it has, and the caller's
        // comparison fails.
        waitUntilNoEvents(
            [&] {
                files = log.entryList({"OrdanoInitFailure_*.log"}, QDir::Files, QDir::Name);
                return files.size() >= count;
            },
            std::chrono::seconds(20));
        QStringList events;
        for (const QString& name : files) {
            QFile f(log.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            // The event is on the second line of the file, its fields separated by tabs. A missing
            // line or field reads as empty, so "Execute failed: 2" with nothing after it becomes
            // "Execute failed: 2|".
            const QStringList fields = QString::fromLocal8Bit(f.readAll()).split("\r\n").value(1).split('\t');
            events << fields.value(0) + "|" + fields.value(1);
        }
        return events;
    }
    // A small program that writes each of its arguments on a line of `out`.
    QString recorder(const QString& name, const QString& out) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes to a .tmp file and renames it at the end. The output file therefore
        // appears complete, and awaitLines, which waits for it to exist, cannot read half of it.
        f.write(
            QString(
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                .arg(out)
                .toUtf8());
        // Closing flushes the script to disk before anything starts it.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    // The lines the program wrote, once it has run (nothing when it never did).
    static std::optional<QStringList> awaitLines(const QString& file) {
        waitUntilNoEvents([&] { return QFile::exists(file); }, std::chrono::seconds(20));
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        // Each line ends with a line feed, so splitting leaves an empty piece at the end: "a\nb\n"
        // gives "a", "b" and "". For a program started without arguments the file is empty, and
        // removing that piece leaves an empty list, which differs from nullopt for one that never
        // ran.
        lines.removeLast();
        return lines;
    }

    // Whether no program wrote `file` during a quiet window after the action: one started by
    // mistake would have written it by then (a start that did write it took `startMs` here).
    static bool staysAbsent(const QString& file, qint64 startMs = 0) {
        QThread::msleep(testtime::quietWindow(300, startMs));
        return !QFile::exists(file);
    }

    QTemporaryDir dir;
};

TEST_F(OutsidePrograms, QueueApplicationStartsOrRaisesTheServiceEvent) {
    const QString out = dir.filePath("ordano.out");
    AppRegistry->writeString("Ordano", "OrdanoLink", recorder("ordano", out));
    TStartOD().StartODApplication(nullptr);
    const auto lines = awaitLines(out);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->isEmpty()) << "started without arguments";
    EXPECT_TRUE(ordanoEvents(0).isEmpty());

    // A link to a missing file must raise the event with code 2, and a link to a folder, further
    // down, the one with code 5.
    AppRegistry->writeString("Ordano", "OrdanoLink", dir.filePath("no such program"));
    TStartOD().StartODApplication(nullptr);
    EXPECT_EQ(ordanoEvents(1), QStringList({"Execute failed: 2|"}));
    // one file per event and millisecond
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Waits until the clock has moved on by more than a millisecond. Otherwise both events could
    // share a file name, and ordanoEvents(2) would wait for a second file that never comes.
    waitUntilNoEvents([now] { return QDateTime::currentMSecsSinceEpoch() > now + 1; });
    AppRegistry->writeString("Ordano", "OrdanoLink", dir.path()); // a folder is no program
    TStartOD().StartODApplication(nullptr);
    EXPECT_EQ(ordanoEvents(2), QStringList({"Execute failed: 2|", "Execute failed: 5|"}));
}

TEST_F(OutsidePrograms, BackupPassesTheFolderWholeAndRecordsTheStart) {
    const QString out = dir.filePath("vaultrel.out");
    // Blanks, a semicolon and quotes would break this name apart if a shell read it; it must reach
    // the tool as one argument.
    const QString folder = dir.filePath("My Backups; rm -rf \"x\"");
    AppRegistry->writeString("Backup", "BackupPath", folder);
    AppRegistry->writeString("Backup", "VaultrelLink", recorder("vaultrel", out));
    const QString recorded = Backup::Run();
    EXPECT_TRUE(recorded.startsWith(Backup::DayText(QDate::currentDate()) + " ")) << recorded.toStdString();
    // A second store reads the settings file anew, which shows that the date reached the disk and
    // not just the open store.
    EXPECT_EQ(IniStore(dir.filePath("Orvendal.ini"), false).readString("Backup", "Backupdate"), recorded);
    const auto lines = awaitLines(out);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, QStringList({"--Backup", "-OvHives", "-McHives", folder}));
}

// Only a tool that really started counts as a backup: otherwise the last backup stays as it was,
// so that the next start of the day tries again.
TEST_F(OutsidePrograms, BackupThatDidNotStartIsNotRecorded) {
    const QString out = dir.filePath("vaultrel.out");
    const QString tool = recorder("vaultrel", out);
    // An absent value and one stored empty are separate cases, and neither may start anything.
    const struct {
        const char* what;
        std::optional<QString> link, folder; // nothing: the value is not in the store (default)
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt},
        {"no tool set", std::nullopt, dir.filePath("backups")},
        {"no folder set", tool, std::nullopt},
        {"empty tool", QString(), dir.filePath("backups")},
        {"missing tool", dir.filePath("gone"), dir.filePath("backups")},
        {"a folder as the tool", dir.path(), dir.filePath("backups")},
    };
    for (const auto& c : cases) {
        // Both values are removed first, so a case does not inherit the link or folder of the one
        // before it.
        AppRegistry->deleteValue("Backup", "VaultrelLink");
        AppRegistry->deleteValue("Backup", "BackupPath");
        if (c.link)
            AppRegistry->writeString("Backup", "VaultrelLink", *c.link);
        if (c.folder)
            AppRegistry->writeString("Backup", "BackupPath", *c.folder);
        // A known text, so that any write by a failed Run would show.
        AppRegistry->writeString("Backup", "Backupdate", "N/A");
        EXPECT_TRUE(Backup::Run().isEmpty()) << c.what;
        EXPECT_EQ(IniStore(dir.filePath("Orvendal.ini"), false).readString("Backup", "Backupdate"), "N/A")
            << c.what;
    }
    // One quiet window after the loop is enough, since just the "no folder set" case links to a
    // tool that could write this file.
    EXPECT_TRUE(staysAbsent(out));
}

// Due compares calendar days, not elapsed hours: a backup at 23:59:59 on the 8th leaves one due as
// soon as the 9th begins, while one at 06:00 on the 9th does not. "N/A" counts as no backup yet,
// and with the automatic backup off nothing is due.
TEST_F(OutsidePrograms, AutomaticBackupRunsOncePerDay) {
    const QDate today(2026, 3, 9);
    EXPECT_EQ(Backup::DayText(today), "03/09/2026");
    EXPECT_EQ(Backup::DateTimeText(QDateTime(today, QTime(7, 5, 4))), "03/09/2026 07:05:04");
    struct Case {
        bool autoBackup;
        const char* last;
        bool due;
    } cases[] = {
        {true, "N/A", true},
        {true, "03/09/2026 06:00:00", false},
        {true, "03/08/2026 23:59:59", true},
        {false, "N/A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Backup::Due(c.autoBackup, c.last, today), c.due) << c.last;
}

TEST_F(OutsidePrograms, DialogBackupButtonsUseTheStore) {
    const QString out = dir.filePath("manual.out");
    AppRegistry->writeString("Backup", "VaultrelLink", recorder("vaultrel", out));
    AppRegistry->writeString("Backup", "BackupPath", dir.filePath("backups"));
    TfrmSettings dlg;
    StartSettingsDialog(dlg);
    EXPECT_EQ(dlg.lastbackupdate->text(), "N/A");
    QElapsedTimer clock;
    clock.start();
    dlg.Button_Manual_Backup->click();
    // The date is shown as soon as the tool has started, without waiting for it to finish; its
    // output is awaited separately below.
    EXPECT_TRUE(dlg.lastbackupdate->text().startsWith(Backup::DayText(QDate::currentDate())));
    EXPECT_TRUE(dlg.Button_Manual_Backup->isEnabled());
    ASSERT_TRUE(awaitLines(out));
    // How long a real start took on this machine, so that the quiet window below can allow for a
    // slow one.
    const qint64 backupTook = clock.elapsed();

    // Already backed up today: the automatic backup does nothing.
    QFile::remove(out);
    // The output of the manual run was removed just before, so the file could come back only
    // through a second start.
    dlg.AutoBackup();
    EXPECT_TRUE(staysAbsent(out, backupTook));

    dlg.PickFolder = [this](const QString& caption) {
        EXPECT_EQ(caption, "Please select a directory for Auto Backups");
        return dir.filePath("chosen");
    };
    dlg.Button_edit->click();
    EXPECT_EQ(dlg.Label_backup_Path->text(), dir.filePath("chosen"));

    QStringList asked;
    // Answers no to the first question and yes to the second, because the question is counted
    // before the answer is given.
    dlg.AskYesCancel = [&asked](const QString& q) {
        asked << q;
        return asked.size() > 1;
    };
    dlg.PickFile = [this](const QString&, const QString&) { return dir.filePath("tool"); };
    dlg.ButtonVaultrelLinkClick(); // Cancel: nothing changes
    dlg.ButtonVaultrelLinkClick();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0],
              "Current Vaultrel link is " + dir.filePath("vaultrel") + "\r\nDo you want to change it ?");
    EXPECT_EQ(AppRegistry->readString("Backup", "VaultrelLink"), dir.filePath("tool"));
}

// "Manual Backup" with the tool or the folder not set tells the operator what to set, and starts
// and records nothing.
TEST_F(OutsidePrograms, ManualBackupWithNothingSetSaysWhatToSet) {
    // The tool is a working script, so a start made by mistake would leave its output file.
    const QString tool = recorder("vaultrel", dir.filePath("manual.out"));
    const struct {
        const char* what;
        QString link, folder;
        QStringList says, saysNot;
    } cases[] = {
        {"nothing set", "", "", {"Vaultrel link", "Backup Folder:"}, {}},
        {"no folder", tool, "", {"Backup Folder:"}, {"Vaultrel link"}},
        {"no tool", "", dir.filePath("backups"), {"Vaultrel link"}, {"Backup Folder:"}},
    };
    for (const auto& c : cases) {
        AppRegistry->writeString("Backup", "VaultrelLink", c.link);
        AppRegistry->writeString("Backup", "BackupPath", c.folder);
        // A new dialog for each case reads the settings just written.
        TfrmSettings dlg;
        StartSettingsDialog(dlg);
        QStringList shown;
        dlg.ShowError = [&shown](const QString& text) { shown << text; };
        dlg.Button_Manual_Backup->click();
        ASSERT_EQ(shown.size(), 1) << c.what;
        EXPECT_TRUE(shown[0].startsWith("No backup was started: set ")) << shown[0].toStdString();
        // The message must name what is missing and leave out what is already set.
        for (const QString& s : c.says)
            EXPECT_TRUE(shown[0].contains(s)) << c.what << ": " << shown[0].toStdString();
        for (const QString& s : c.saysNot)
            EXPECT_FALSE(shown[0].contains(s)) << c.what << ": " << shown[0].toStdString();
        EXPECT_EQ(dlg.lastbackupdate->text(), "N/A") << c.what;
        EXPECT_TRUE(dlg.Button_Manual_Backup->isEnabled()) << c.what;
        EXPECT_FALSE(QFile::exists(dir.filePath("manual.out"))) << c.what;
    }
    // The check inside the loop looks at once and could miss a tool still starting; this one gives
    // it time.
    EXPECT_TRUE(staysAbsent(dir.filePath("manual.out")));
}

// A chosen folder whose name held line feeds once rewrote other sections of the store.
TEST_F(OutsidePrograms, BackupFolderAndToolNamesWithControlCharactersAreRefused) {
    // Valid values are stored first, so the test can show that a refused choice leaves them as
    // they were.
    AppRegistry->writeString("Backup", "BackupPath", dir.filePath("kept"));
    AppRegistry->writeString("Backup", "VaultrelLink", dir.filePath("tool"));
    TfrmSettings dlg;
    StartSettingsDialog(dlg);
    QStringList errors;
    dlg.ShowError = [&errors](const QString& text) { errors << text; };
    // Written to the settings file as it stands, this name would start an Administration section
    // of its own with a Password entry in it.
    const QString hostile = dir.filePath("x\n[Administration]\nPassword=");
    dlg.PickFolder = [&hostile](const QString&) { return hostile; };
    dlg.Button_edit->click();
    dlg.AskYesCancel = [](const QString&) { return true; };
    dlg.PickFile = [&hostile](const QString&, const QString&) { return hostile + "\r"; };
    dlg.ButtonVaultrelLinkClick();
    // One error for the refused folder and one for the refused tool.
    EXPECT_EQ(errors.size(), 2);
    EXPECT_EQ(dlg.Label_backup_Path->text(), dir.filePath("kept"));
    // Read from the file itself, since the harm would be in its lines and not in the values held
    // by the open store.
    const IniStore stored(dir.filePath("Orvendal.ini"), false);
    EXPECT_EQ(stored.readString("Backup", "BackupPath"), dir.filePath("kept"));
    EXPECT_EQ(stored.readString("Backup", "VaultrelLink"), dir.filePath("tool"));
    EXPECT_FALSE(stored.hasValue("Administration", "Password"));
}

TEST_F(OutsidePrograms, VersionText) {
    QCoreApplication::setApplicationVersion("3.1.4.1592");
    EXPECT_EQ(TOVVersion::Sto_GetFmtFileVersion("", "%d.%d.%d.%d"), "3.1.4.1592");
    // The last part is far above 2147483647, so it would be cut if it were handled as a 32-bit
    // integer.
    QCoreApplication::setApplicationVersion("1.0.0.20261215143000"); // a build's: its commit time
    EXPECT_EQ(TOVVersion::Sto_GetFmtFileVersion("", "%d.%d.%d.%d"), "1.0.0.20261215143000");
    QCoreApplication::setApplicationVersion("3.1.4.1592");
    // Placeholders take the version's parts from the left, and parts without one are dropped:
    // 3.1.4.1592 gives "v3-1".
    EXPECT_EQ(TOVVersion::Sto_GetFmtFileVersion("", "v%d-%d"), "v3-1");
    // Asked about another file, which does not exist here, the method returns an empty text and
    // not the application's own version.
    EXPECT_EQ(TOVVersion::Sto_GetFmtFileVersion(dir.filePath("other"), "%d.%d.%d.%d"), "");
    QCoreApplication::setApplicationVersion("");
    EXPECT_EQ(TOVVersion::Sto_GetFmtFileVersion("", "%d.%d.%d.%d"), "");
}

} // namespace
