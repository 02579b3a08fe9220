/*
 * Drives the template manager through ticking, importing, deleting and previewing, and checks both
 * its state and the files left on disk. Each test runs in its own temporary working folder holding
 * a "Templates" folder, so the relative paths used here resolve there. The question and warning
 * hooks are replaced by lambdas that record the text and give a preset answer, so no dialog waits
 * for a person. A test fills the list first, then ticks entries, then calls a handler or works
 * inside the modal loop.
 */
#include "marking/app/TemplatesManager.h"
#include "marking/app/TemplateList.h"

#include "TestApplication.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include <gtest/gtest.h>

namespace {

class TemplatesManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    // The hooks capture this fixture, so each test installs its own pair before it uses the
    // manager.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QDir().mkdir("Templates");
        TemplatesAsk() = [this](const QString& text) {
            questions << text;
            return answer;
        };
        TemplatesWarn() = [this](const QString& text) { warnings << text; };
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time `dir` removes it.
    void TearDown() override { QDir::setCurrent(old); }

    // The name must already be in the list, since first() needs a match. The match is exact, so
    // "Ring" does not pick "Ring.v2".
    void Tick(const QString& name) {
        manager.CheckListBox1->findItems(name, Qt::MatchExactly).first()->setCheckState(Qt::Checked);
    }
    // Opens the manager modally and acts inside its loop.
    void ShowAnd(std::function<void()> act) {
        // A zero timer fires only once an event loop runs, here the modal one. `act` therefore has
        // to close the manager, or the call below does not return.
        QTimer::singleShot(0, &manager, act);
        manager.ShowManager();
    }
    // The parent folder must exist. A failed assertion leaves only this helper; the test is marked
    // failed but goes on.
    static void Touch(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }

    QTemporaryDir dir;
    QString old;
    TFTemplatesManager manager;
    QStringList questions, warnings;
    // Read when the question is asked, so a test can change it between two deletes.
    bool answer = true;
};

TEST_F(TemplatesManager, TicksSurviveImportAndCloseBoxButNotClose) {
    struct Case {
        const char* how;
        QStringList imported;
    } cases[] = {{"Import", {"b", "c"}}, {"close box", {"b", "c"}}, {"Escape", {"b", "c"}}, {"Close", {}}};
    for (const Case& c : cases) {
        manager.SetTemplatesList({"a", "b", "c"});
        ShowAnd([&] {
            EXPECT_TRUE(manager.isActivated());
            EXPECT_TRUE(manager.Timer1->isActive());
            // Ticked in reverse, while the expected names are b, c: the result follows the list,
            // not the order of ticking.
            Tick("c");
            Tick("b");
            // click() does nothing on a disabled button, so the buttons must catch up with the
            // ticks before Import is pressed.
            manager.Timer1Timer(); // as its next tick would
            const QString how = c.how;
            if (how == "Import")
                manager.ButtonImport->click();
            else if (how == "Close")
                manager.ButtonClose->click();
            else if (how == "Escape")
                manager.reject();
            else
                manager.close();
        });
        EXPECT_FALSE(manager.isActivated()) << c.how;
        EXPECT_FALSE(manager.Timer1->isActive()) << c.how;
        EXPECT_EQ(manager.GetOpenTemplatesNames(), c.imported) << c.how;
    }
}

TEST_F(TemplatesManager, ButtonsFollowTheTicks) {
    manager.SetTemplatesList({"a", "b"});
    ShowAnd([&] {
        EXPECT_FALSE(manager.ButtonDelete->isEnabled());
        EXPECT_FALSE(manager.ButtonImport->isEnabled());
        Tick("a");
        manager.Timer1Timer();
        EXPECT_TRUE(manager.ButtonDelete->isEnabled());
        EXPECT_TRUE(manager.ButtonImport->isEnabled());
        manager.CheckListBox1->item(0)->setCheckState(Qt::Unchecked);
        manager.Timer1Timer();
        EXPECT_FALSE(manager.ButtonImport->isEnabled());
        manager.ButtonClose->click();
    });
    // Close empties the list itself, not just the ticks.
    EXPECT_EQ(manager.CheckListBox1->count(), 0);
}

TEST_F(TemplatesManager, DeleteMovesFilesIntoBackupWithAStamp) {
    Touch("Templates/a.xml");
    Touch("Templates/a.jpg");
    Touch("Templates/b.xml");
    Touch("Templates/keep.xml");
    // The unticked entry sits between the ticked ones, so removing "a" shifts the rows before "b"
    // is reached.
    manager.SetTemplatesList({"a", "keep", "b"});
    Tick("a");
    Tick("b");

    // A refusal must leave list and files alone. The ticks stay too, so the second call needs no
    // new ticking.
    answer = false;
    manager.ButtonDeleteClick();
    EXPECT_EQ(manager.CheckListBox1->count(), 3);
    EXPECT_TRUE(QFile::exists("Templates/a.xml"));

    answer = true;
    manager.ButtonDeleteClick();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[1], "Wish you to delete templates listed below?\r\na\r\nb");
    ASSERT_EQ(manager.CheckListBox1->count(), 1);
    EXPECT_EQ(manager.CheckListBox1->item(0)->text(), "keep");

    QStringList backup = QDir("Templates/Backup").entryList(QDir::Files);
    backup.sort();
    // Two files of "a" and one of "b", which has no picture.
    ASSERT_EQ(backup.size(), 3);
    const QRegularExpression stamped(R"(^(a|b)_\d\d_\d\d_\d\d_\d\d_\d\d_\d\d\.(xml|jpg)$)");
    for (const QString& f : backup)
        EXPECT_TRUE(stamped.match(f).hasMatch()) << f.toStdString();
    EXPECT_TRUE(backup[0].startsWith("a_") && backup[0].endsWith(".jpg"));
    EXPECT_TRUE(backup[2].startsWith("b_") && backup[2].endsWith(".xml"));
    EXPECT_EQ(QDir("Templates").entryList({"*.xml", "*.jpg"}, QDir::Files), QStringList{"keep.xml"});
}

// Deleting "Ring.v2" moves its own two files; "Ring" and an earlier backup stay as they were.
TEST_F(TemplatesManager, DeleteTouchesOnlyTheFilesOfTheEntryChosen) {
    // "Ring" is both a prefix of "Ring.v2" and what remains if the name is cut at its dot, so
    // either shortcut would move the wrong files.
    for (const char* name :
         {"Templates/Ring.xml", "Templates/Ring.jpg", "Templates/Ring.v2.xml", "Templates/Ring.v2.jpg"})
        Touch(name);
    QDir().mkpath("Templates/Backup");
    Touch("Templates/Backup/Ring.xml");
    manager.SetTemplatesList({"Ring", "Ring.v2"});
    Tick("Ring.v2");
    answer = true;
    manager.ButtonDeleteClick();
    EXPECT_EQ(QDir("Templates").entryList(QDir::Files, QDir::Name), (QStringList{"Ring.jpg", "Ring.xml"}));
    QStringList backup = QDir("Templates/Backup").entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(backup.size(), 3) << backup.join(' ').toStdString();
    EXPECT_TRUE(backup[0].startsWith("Ring.v2_") && backup[0].endsWith(".jpg")) << backup[0].toStdString();
    EXPECT_TRUE(backup[1].startsWith("Ring.v2_") && backup[1].endsWith(".xml")) << backup[1].toStdString();
    // Sorts last because "v" comes before "x" in the character after "Ring.".
    EXPECT_EQ(backup[2], "Ring.xml");
}

// A template deleted, saved again and deleted again within the same second: both deletes move their
// two files, the second pair to the same stamp with a number behind it, nothing replaced.
TEST_F(TemplatesManager, DeletingANameAgainWithinASecondKeepsBothBackups) {
    for (int round = 0; round < 3; ++round) {
        Touch("Templates/a.xml");
        Touch("Templates/a.jpg");
        // The previous round's delete took the entry out, so it is listed afresh.
        manager.SetTemplatesList({"a"});
        Tick("a");
        manager.ButtonDeleteClick();
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_EQ(QDir("Templates").entryList(QDir::Files), QStringList());
    const QStringList backup = QDir("Templates/Backup").entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(backup.size(), 6) << backup.join(' ').toStdString();
    // The first delete in a second has no number, the next ones get _2 and _3. The number lies
    // outside the first group, so names differing only in it count as one stamp.
    const QRegularExpression stamped(R"(^a_(\d\d_\d\d_\d\d_\d\d_\d\d_\d\d)(_[23])?\.(xml|jpg)$)");
    QSet<QString> stamps;
    for (const QString& f : backup) {
        const QRegularExpressionMatch m = stamped.match(f);
        ASSERT_TRUE(m.hasMatch()) << f.toStdString();
        stamps << m.captured(1);
        // each template's two files keep one name
        const QString other = f.endsWith(".xml") ? f.chopped(4) + ".jpg" : f.chopped(4) + ".xml";
        EXPECT_TRUE(backup.contains(other)) << f.toStdString();
    }
    // The three deletes ran within one second (or two at a second's turn): numbers kept them apart.
    EXPECT_LE(stamps.size(), 2);
}

// A template whose files cannot be moved (the backup folder's name is taken by a file) stays, and
// the operator is told which and why.
TEST_F(TemplatesManager, ATemplateThatCannotBeMovedIsNamedWithTheReason) {
    Touch("Templates/a.xml");
    // A plain file under this name keeps the backup folder from being made.
    Touch("Templates/Backup");
    manager.SetTemplatesList({"a"});
    Tick("a");
    manager.ButtonDeleteClick();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("Backup") && warnings[0].contains("\"a\" stays"))
        << warnings[0].toStdString();
    EXPECT_TRUE(QFile::exists("Templates/a.xml"));
}

TEST_F(TemplatesManager, MoveToBackupStaysInsideTheTemplatesFolder) {
    // The file really exists where "../outside" leads from the templates folder, so a missing
    // source cannot be the reason for the refusal.
    Touch("outside.xml");
    EXPECT_FALSE(TFTemplatesManager::MoveToBackup("../outside").isEmpty());
    EXPECT_TRUE(QFile::exists("outside.xml"));
    // The refusal comes before the backup folder is created.
    EXPECT_FALSE(QDir("Templates/Backup").exists());
}

TEST_F(TemplatesManager, PreviewOfTheClickedItem) {
    QImage image(60, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(SaveJpegImage(image, "Templates/a.jpg"));
    manager.SetTemplatesList({"a", "nopicture"});
    manager.show();
    manager.CheckListBox1->setCurrentRow(0);
    manager.CheckListBox1Click();
    ASSERT_FALSE(manager.Image1->pixmap().isNull());
    // The cache key identifies the pixmap's content, so an equal key later shows that the preview
    // was not replaced.
    const qint64 shown = manager.Image1->pixmap().cacheKey();
    manager.CheckListBox1->setCurrentRow(1);
    // "nopicture" is listed but has no .jpg; the click throws and the earlier picture remains.
    EXPECT_THROW(manager.CheckListBox1Click(), TemplateError);
    EXPECT_EQ(manager.Image1->pixmap().cacheKey(), shown);
    manager.hide();
}

} // namespace
