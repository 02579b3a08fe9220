// A stone's day with a controller that goes away, under a real X server with real input events: the
// records kept by report number (the SQLite ODBC driver stands in for the site's SQL Server), the
// report number typed, a label typed, F9; the controller's process killed while the label streams.
// The operator is told which stone and why, nothing is recorded and the panels show the controller
// lost. The simulator started again on its port, the next F9 connects and homes; the pass after
// that engraves the stone and records it once, under the number it started with, though a digit
// is typed into the field while it runs.
#include "OrvendalOnX.h"

#include "marking/app/F_Message.h"
#include "marking/app/TaskTree.h"
#include "marking/app/Workflow.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

namespace {

using namespace e2e;

class ControllerLostRoad : public OrvendalOnX {
protected:
    void SetUp() override {
        OrvendalOnX::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QFile drivers("/etc/odbcinst.ini");
        if (!drivers.open(QIODevice::ReadOnly) || !drivers.readAll().contains("[SQLite3]"))
            GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
        IniStore ini(run.filePath("Orvendal.ini"));
        ini.writeString("Database", "customer", "KTZ");
        ini.writeString("Database", "odbcdriver", "SQLite3");
        ini.writeString("AxesHandling", "ResetAndFreeEnable", "0");
        ini.writeString("Hardware", "EnableOnDelay", "0");
        // The records database "Orvendal": for the SQLite driver a file in the working folder.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "records");
        db.setDatabaseName(run.filePath("Orvendal"));
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(
            QSqlQuery(db).exec("CREATE TABLE Markings_v2 (GlobalIdentifier VARCHAR(36), RptNumber "
                               "VARCHAR(50), Label1 VARCHAR(255), Label2 VARCHAR(255), Label3 "
                               "VARCHAR(255), MarkingTimeStamp VARCHAR(50), MachineName VARCHAR(256))"));
        const QRegularExpressionMatch m =
            QRegularExpression("port (\\d+)\\s+movrasim data port (\\d+)").match(simOutput);
        ASSERT_TRUE(m.hasMatch());
        port = m.captured(1);
        dataPort = m.captured(2);
    }
    void TearDown() override {
        {
            QSqlDatabase db = QSqlDatabase::database("records", false);
            db.close();
        }
        QSqlDatabase::removeDatabase("records");
        OrvendalOnX::TearDown();
    }
    QStringList Records() {
        QSqlQuery q(QSqlDatabase::database("records"));
        QStringList rows;
        if (q.exec("SELECT RptNumber, Label1, Label2 FROM Markings_v2"))
            while (q.next())
                rows << q.value(0).toString() + "|" + q.value(1).toString() + "|" + q.value(2).toString();
        return rows;
    }

    void Drive() {
        ASSERT_TRUE(WaitFor([] { return frmMain && frmMain->isVisible(); }, 60000));
        TfrmMain& f = *frmMain;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(f.winId())}));
        ASSERT_TRUE(
            WaitFor([&] { return f.AIMState == aimsAligning && Laser && Laser->Initialized; }, 120000));

        ASSERT_TRUE(f.reportNumber->isVisible());
        ASSERT_TRUE(Click(f.reportNumber));
        ASSERT_TRUE(WaitFor([&] { return f.reportNumber->hasFocus(); }));
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "R3001"}));
        ASSERT_TRUE(WaitFor([&] { return f.reportNumber->text() == "R3001"; }));
        ASSERT_TRUE(Click(f.BitBtnAddRichEdit));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->hasFocus(); }));
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "GIA 3001"}));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->toPlainText() == "GIA 3001"; }));
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(f.winId())}));

        // F9, and the controller's process killed while the label streams.
        QStringList boxes;
        bool killed = false;
        KeyAndAnswer(
            "F9", [&] { return killed && f.AIMState == aimsInspecting && boxes.size() == 1; }, boxes,
            [&] {
                if (!killed && SegmentsStream()) {
                    shot("lost-0-streaming");
                    sim.Kill();
                    killed = true;
                }
            });
        ASSERT_TRUE(killed);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(
            "The motion controller closed the connection during the pass of report R3001: the stone is not "
            "recorded as engraved."))
            << boxes[0].toStdString();
        EXPECT_TRUE(Records().isEmpty()) << Records().join("\n").toStdString();
        for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs))
            if (TGlyph* g = GlyphOfNode(n); g && g->Processed)
                ADD_FAILURE() << n->text(0).toStdString() << " shows as engraved";
        ASSERT_TRUE(WaitFor([&] { return f.Label_ActualPosition_X->text() == "lost"; }));
        EXPECT_TRUE(f.LabelControllerLost->isVisible());
        shot("lost-2-panels");

        // The controller back on its port: the next F9 connects and homes, and engraves nothing.
        ASSERT_TRUE(sim.Start(MOVRASIM_PROGRAM,
                              {"--port", port, "--data-port", dataPort, "--command-log", commandLog}));
        QString said;
        ASSERT_TRUE(WaitFor([&] {
                        said += QString::fromLatin1(sim.ReadAll());
                        return said.contains("listening") || !sim.Running();
                    }) &&
                    said.contains("listening"))
            << said.toStdString();
        boxes.clear();
        KeyAndAnswer(
            "F9", [&] { return boxes.size() == 1 && !QApplication::activeModalWidget(); }, boxes);
        ASSERT_EQ(boxes.size(), 1);
        // Lost mid-pass: the stop it was owed went first on the new connection.
        EXPECT_EQ(boxes[0],
                  QString("The motion controller is connected again and the machine was homed. Align "
                          "the stone, then start again. ") +
                      kStoppedAfterLoss);
        EXPECT_TRUE(Laser->Initialized);
        EXPECT_TRUE(Records().isEmpty());
        ASSERT_TRUE(WaitFor([&] { return f.Label_ActualPosition_X->text() != "lost"; }));
        EXPECT_FALSE(f.LabelControllerLost->isVisible());

        // The pass after: "Restart" to the question after a pass that did not end, a digit typed
        // into the report number while it runs; one record, under R3001. A pass that the host
        // held back past the reply timeout or the controller's buffer (a sanitizer build beside a
        // busy machine) ends as one the controller cut short, recording nothing: the road goes
        // that way again, three times at most, and the record is still to come once.
        // Every F9 counts too: a controller connected anew takes one without a pass.
        for (int passes = 0, keys = 0; passes < 3 && keys < 6; ++keys) {
            if (frmMessage) // an earlier pass's notice; the program hides it as the pass starts
                frmMessage->hide();
            ASSERT_NO_FATAL_FAILURE(FocusForm());
            boxes.clear();
            bool typed = false;
            KeyAndAnswer(
                "F9",
                [&] {
                    if (QApplication::activeModalWidget())
                        return false;
                    if (ConnectedAnewSaid(boxes))
                        return f.AIMState == aimsAligning; // the silent controller was connected anew
                    return f.AIMState == aimsInspecting && ((typed && !Records().isEmpty()) ||
                                                            ((typed || !boxes.isEmpty()) && HostLate(boxes)));
                },
                boxes,
                [&] {
                    if (!typed && SegmentsStream()) {
                        typed = true;
                        Click(f.reportNumber);
                        Xdo({"type", "9"});
                        shot("lost-3-typing-during-pass");
                    }
                },
                "Restart");
            if (!Records().isEmpty() || HasFailure())
                break;
            if (!HostLate(boxes))
                continue; // connected anew: the pass comes with the next F9
            ++passes;
            qWarning("pass %d recorded nothing (%s): the host was late; the pass again", passes,
                     qPrintable(boxes.join(" | ")));
        }
        EXPECT_EQ(boxes, QStringList{"Engrave"});
        EXPECT_EQ(Records(), QStringList{"R3001|Label \"GIA 3001\"|NULL"});
        EXPECT_EQ(f.reportNumber->text(), "R3001");
        for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs))
            if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
                ADD_FAILURE() << n->text(0).toStdString() << " is not engraved";
        shot("lost-4-engraved");
    }

    QString port, dataPort;
};

TEST_F(ControllerLostRoad, KilledControllerMidPassLeavesNoRecordAndTheNextPassRecordsOnce) {
    endShot = "lost-5-end";
    boxShot = "lost-box";
    RunProgram([this] { Drive(); });
}

} // namespace
