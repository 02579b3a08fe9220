// The operator's main road under a real X server, driven with real input events: Orvendal starts as
// scripts/run.sh starts it (the controller simulator and the ring light on loopback, a private
// settings and runtime folder, the default settings), is activated and homes, gets a label typed
// into it, engraves it with F9 and jogs Y with one Up press. Keys and clicks are X events from
// xdotool at the widgets' places on the screen, so they take the road a keyboard and a mouse take.
// Screenshots go to the build folder (ORVENDAL_E2E_ARTIFACTS).
#include "OrvendalOnX.h"

#include "marking/app/F_Message.h"
#include "marking/app/F_Settings.h"
#include "marking/app/TaskTree.h"
#include "marking/app/TemplateList.h"
#include "marking/app/Workflow.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <cmath>

namespace {

using namespace e2e;

class OperatorRoad : public OrvendalOnX {
protected:
    // The main form shown, then its first activation: the window gets the keyboard, the machine is
    // set up and homes.
    void ShowFocusAndHome() {
        ASSERT_TRUE(WaitFor([] { return frmMain && frmMain->isVisible(); }, 60000));
        TfrmMain& f = *frmMain;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(f.winId())}));
        ASSERT_TRUE(
            WaitFor([&] { return f.AIMState == aimsAligning && Laser && Laser->Initialized; }, 120000))
            << "state " << int(f.AIMState);
    }

    // The road itself, run from the program's own event loop.
    void Drive() {
        ASSERT_NO_FATAL_FAILURE(ShowFocusAndHome());
        TfrmMain& f = *frmMain;
        shot("1-homed");

        // Add Label and type: the label's preview appears on the video at once.
        const QImage before = Shown(f.PaintBox);
        ASSERT_TRUE(Click(f.BitBtnAddRichEdit));
        ASSERT_TRUE(WaitFor([&] { return f.TreeViewGlyphs->topLevelItemCount() == 1; }));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->hasFocus(); }));
        // Still empty, the new label is in the face the font box shows (not in the form's own).
        auto faceOfCurrentLabel = [&f] {
            auto* label = dynamic_cast<TGlyphRichString*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
            return label && label->RichString.Count() == 1 ? label->RichString.GetRichSegment(0).Font
                                                           : QString("(no label)");
        };
        EXPECT_EQ(faceOfCurrentLabel(), f.ComboBoxExGlyphLabelFontName->currentText());
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "GIA 2141438"}));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->toPlainText() == "GIA 2141438"; }))
            << f.RichEditGlyphLabel->toPlainText().toStdString();
        EXPECT_EQ(f.TreeViewGlyphs->topLevelItem(0)->text(0), "Label \"GIA 2141438\"");
        // The font box shows the face the label is written in.
        EXPECT_FALSE(f.ComboBoxExGlyphLabelFontName->currentText().isEmpty());
        // A few video frames: as many as a loaded machine needs to paint the preview.
        QImage after;
        WaitFor([&] {
            after = Shown(f.PaintBox);
            return DifferentPixels(before, after) > 200;
        });
        before.save(artifacts + "/2-video-before.png");
        after.save(artifacts + "/3-video-with-label.png");
        shot("4-label-on-video");
        EXPECT_GT(DifferentPixels(before, after), 200) << "the label's preview does not show on the video";

        // F9: the label's outlines stream to the controller with the gate open, then closed.
        int logged = Lines(commandLog).size();
        UnexpectedBoxes passBoxes;
        ASSERT_TRUE(Xdo({"key", "F9"}));
        // The pass runs inside this wait (its own waits process the events), back in Inspect after it.
        auto allProcessed = [&f] {
            for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs))
                if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
                    return false;
            return true;
        };
        // A pass that failed is back in Inspect too, with a box said: the road ends there, at once.
        ASSERT_TRUE(WaitFor(
            [&] {
                return f.AIMState == aimsInspecting &&
                       (allProcessed() || !passBoxes.texts.isEmpty() || HostLate(passBoxes.texts));
            },
            180000))
            << "state " << int(f.AIMState) << "; boxes: " << passBoxes.Said();
        passBoxes.Stop();
        // A pass the host was late for engraved nothing more than the controller took in time: it is
        // driven again ("Restart" to the question after a pass that did not end), three times at
        // most; a controller connected anew takes an F9 without a pass.
        QStringList said = passBoxes.texts;
        int passes = 0;
        for (int keys = 0; !allProcessed() && passes < 3 && keys < 6; ++keys) {
            if (!ConnectedAnewSaid(said)) {
                if (!HostLate(said))
                    break;
                ++passes;
                qWarning("pass %d engraved nothing (%s): the host was late; the pass again", passes,
                         qPrintable(said.join(" | ")));
            }
            if (frmMessage) // the notice of the buffer that ran dry; the next pass hides it too
                frmMessage->hide();
            ASSERT_NO_FATAL_FAILURE(FocusForm());
            logged = Lines(commandLog).size();
            said.clear();
            KeyAndAnswer(
                "F9",
                [&] {
                    if (QApplication::activeModalWidget())
                        return false;
                    if (ConnectedAnewSaid(said))
                        return f.AIMState == aimsAligning;
                    return f.AIMState == aimsInspecting &&
                           (allProcessed() || HostLate(said) || said.size() > 1 ||
                            (said.size() == 1 && said[0] != "Engrave"));
                },
                said, nullptr, "Restart");
        }
        ASSERT_TRUE(allProcessed()) << "the pass failed; boxes: " << said.join(" | ").toStdString();
        // Driven again, the pass asks first whether to go on or start over; else no box comes.
        EXPECT_TRUE(said.isEmpty() || (passes > 0 && said == QStringList{"Engrave"}))
            << said.join(" | ").toStdString();
        // The simulator writes its log a tenth of a second behind: the pass is in it once the gate's
        // closing after the last segment is.
        QStringList pass;
        WaitFor([&] {
            pass = Commands(Lines(commandLog).mid(logged));
            const qsizetype lastSegment = pass.lastIndexOf(QRegularExpression("LI .*"));
            return lastSegment >= 0 && pass.lastIndexOf("CB1") > lastSegment;
        });
        shot("5-engraved");
        QFile passLog(artifacts + "/engrave-commands.txt");
        if (passLog.open(QIODevice::WriteOnly))
            passLog.write(pass.join('\n').toLatin1());
        const int firstSegment = int(pass.indexOf(QRegularExpression("LI .*")));
        const int lastSegment = int(pass.lastIndexOf(QRegularExpression("LI .*")));
        ASSERT_GE(firstSegment, 0) << "no vector segments, see engrave-commands.txt";
        EXPECT_GT(pass.filter(QRegularExpression("LI .*")).size(), 100); // eleven characters' outlines
        EXPECT_TRUE(pass.contains("LM XY"));
        const int gateOpen = int(pass.indexOf("SB1")), started = int(pass.indexOf("BGS"));
        EXPECT_GE(gateOpen, 0);
        EXPECT_GT(started, gateOpen);
        EXPECT_GT(int(pass.lastIndexOf("CB1")), lastSegment) << "the gate is not closed after the segments";

        // One Up press: Y moves by exactly one step, with one move command. The keyboard is the
        // form's again first (a box of a pass driven again was answered with the mouse).
        ASSERT_NO_FATAL_FAILURE(FocusForm());
        // The stage is back at the reference, and the readout shows it.
        const double count = 1.0 / Laser->XY_CountsPerMM;
        EXPECT_TRUE(WaitFor([&] {
            return std::abs(f.AxisPosition_X - f.MarkingReference_X) < count / 2 &&
                   std::abs(f.AxisPosition_Y - f.MarkingReference_Y) < count / 2;
        })) << "the readout shows X "
            << f.AxisPosition_X << ", Y " << f.AxisPosition_Y << "; the reference is X "
            << f.MarkingReference_X << ", Y " << f.MarkingReference_Y;
        const double y0 = f.AxisPosition_Y;
        // One step is one video pixel, in whole counts of the axis.
        const double step =
            std::abs(Laser->YCounts(Settings::WheelTick1_Y * Settings::YMovementSpeedUp * 0.001)) /
            double(Laser->XY_CountsPerMM);
        ASSERT_GT(step, 0);
        const int beforeUp = Lines(commandLog).size();
        QElapsedTimer keyToMove;
        keyToMove.start();
        ASSERT_TRUE(Xdo({"key", "Up"}));
        EXPECT_TRUE(WaitFor([&] { return std::abs(f.AxisPosition_Y - (y0 + step)) < 1e-6; }))
            << "Y moved by " << f.AxisPosition_Y - y0 << " mm, one step is " << step << " mm";
        QTest::qWait(
            testtime::quietWindow(1000, keyToMove.elapsed())); // a second or third move would come now
        EXPECT_NEAR(f.AxisPosition_Y - y0, step, 1e-6);
        const QStringList jog = Commands(Lines(commandLog).mid(beforeUp));
        EXPECT_EQ(jog.filter(QRegularExpression("IP ,.*")).size(), 1) << jog.join(" | ").toStdString();
        shot("6-after-up");

        // A template whose label is in GREEKS and whose logo file is gone, chosen in the templates
        // box: the error box says so and is answered with Return; typing and new labels go on in
        // GREEKS, and the font box shows it.
        const QString logoFile = run.filePath("gone.dxf");
        ASSERT_FALSE(QFile::exists(logoFile));
        const QString xml =
            "<tree2xml app=\"orvendal\">"
            "<item text=\"Logo\" imageIndex=\"0\" stateIndex=\"-1\" type=\"TGlyphLogo\" logoFileName=\"" +
            logoFile +
            "\" logoHeight=\"0.8\" logoOffset=\"0\"/>"
            "<item text=\"Label &quot;abc&quot;\" imageIndex=\"0\" stateIndex=\"-1\" "
            "type=\"TGlyphWideString\" "
            "textLabel=\"abc\" fontName=\"GREEKS\" textHeight=\"0.8\" textOffset=\"0\" "
            "textSpacing=\"0\"/></tree2xml>";
        ASSERT_TRUE(f.Templates);
        f.Templates->NewTemplate("GreekMissingLogo", xml, false, QString());
        f.FillTemplatesCombo();
        const int index = f.Templates->IndexOfName("GreekMissingLogo");
        ASSERT_GT(index, 0);
        ASSERT_TRUE(Click(f.ComboBoxTemplates));
        QComboBox* box = f.ComboBoxTemplates;
        ASSERT_TRUE(WaitFor([box] {
            return box->view() && box->view()->isVisible() && QApplication::activePopupWidget() &&
                   QApplication::activePopupWidget()->isAncestorOf(box->view());
        }));
        QAbstractItemView* list = box->view();
        const QModelIndex item = list->model()->index(index, 0);
        list->scrollTo(item);
        ASSERT_TRUE(
            WaitFor([&] { return list->viewport()->rect().contains(list->visualRect(item).center()); }));
        const QPoint row = list->viewport()->mapToGlobal(list->visualRect(item).center());
        ASSERT_TRUE(Xdo({"mousemove", QString::number(row.x()), QString::number(row.y())}));
        // The list follows the mouse: the row under it is the one a click chooses.
        ASSERT_TRUE(WaitFor([&] { return list->currentIndex() == item; }))
            << "the row under the mouse is " << list->currentIndex().row() << ", not " << index;
        // The error box runs its own event loop inside the load: it is answered from there, and
        // only from there, since no wait of the test runs again until the box has closed. Return
        // is pressed again while the box stays (a key may reach the display before the box has
        // the focus on a loaded machine); a box still open after 60 s is closed from here, so
        // that a failure ends the test instead of hanging it.
        QString errorText;
        bool answered = false, gaveUp = false;
        QElapsedTimer shown, pressed;
        QTimer answer; // polls for the box; ends with this scope
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* error = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!error || !error->isVisible())
                return;
            if (!shown.isValid()) {
                shown.start();
                errorText = error->text();
                shot("7-missing-logo");
            }
            if (shown.elapsed() > 60000) {
                gaveUp = true;
                error->reject();
                return;
            }
            if (!pressed.isValid() || pressed.elapsed() > 1000) {
                error->activateWindow();
                answered = Xdo({"key", "Return"}) || answered;
                pressed.start();
            }
        });
        answer.start(100);
        ASSERT_TRUE(Xdo({"click", "1"}));
        ASSERT_TRUE(WaitFor([&] { return answered && !QApplication::activeModalWidget(); }, 90000));
        EXPECT_FALSE(gaveUp) << "the error box did not close on Return";
        EXPECT_TRUE(errorText.contains("File not found")) << errorText.toStdString();
        // The load goes on after the box: the template chosen, its label's face in the font box.
        EXPECT_TRUE(WaitFor([&] {
            return f.ComboBoxTemplates->currentIndex() == index &&
                   f.ComboBoxExGlyphLabelFontName->currentText() == "GREEKS";
        }));
        EXPECT_EQ(f.ComboBoxTemplates->currentIndex(), index);
        EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "GREEKS");
        ASSERT_TRUE(Click(f.BitBtnAddRichEdit));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->hasFocus(); }));
        EXPECT_EQ(faceOfCurrentLabel(), "GREEKS");
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "abc"}));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->toPlainText() == "abc"; }));
        shot("8-new-label-after-template");
        EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "GREEKS");
        EXPECT_EQ(f.RichEditGlyphLabel->currentFont().family(), "GREEKS");
    }
};

TEST_F(OperatorRoad, LabelShowsEngravesAndOneKeyIsOneStep) {
    RunProgram([this] { Drive(); });
}

// The "Marking problem" notice comes up from inside a pass (as after a buffer underrun): it does
// not take the keyboard, and Esc pressed in it stops the pass on the controller. From the notice's
// window the other workflow keys reach the form too.
class NoticeRoad : public OperatorRoad {
protected:
    void Drive() {
        ASSERT_NO_FATAL_FAILURE(ShowFocusAndHome());
        TfrmMain& f = *frmMain;
        ASSERT_TRUE(Click(f.BitBtnAddRichEdit));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->hasFocus(); }));
        ASSERT_TRUE(Xdo({"type", "--delay", "40", "GIA 2141438"}));
        ASSERT_TRUE(WaitFor([&] { return f.RichEditGlyphLabel->toPlainText() == "GIA 2141438"; }));
        ASSERT_TRUE(frmMessage);
        ASSERT_FALSE(frmMessage->isVisible());

        // The pass runs inside the wait for its end (its own waits process the events): the
        // notice is raised and Esc pressed from a timer within it. The notice comes where the
        // streaming loop raises it: inside the pass, while segments stream.
        enum { Streaming, NoticeShown, EscPressed } step = Streaming;
        QElapsedTimer shownFor;
        qint64 exposedAfter = -1; // ms from the call to the notice's window on the display
        QWidget* activeWithNotice = nullptr;
        int beforeEsc = 0;
        QTimer underrun;
        QObject::connect(&underrun, &QTimer::timeout, [&] {
            if (step == Streaming && SegmentsStream()) {
                ShowMarkingProblem();
                shownFor.start();
                step = NoticeShown;
            } else if (step == NoticeShown && exposedAfter < 0 && frmMessage->windowHandle() &&
                       frmMessage->windowHandle()->isExposed()) {
                exposedAfter = shownFor.elapsed();
            } else if (step == NoticeShown && exposedAfter >= 0 &&
                       // had it taken the keyboard, it would have it by now
                       shownFor.elapsed() > exposedAfter + testtime::quietWindow(500, exposedAfter)) {
                shot("notice-1-during-pass");
                activeWithNotice = QApplication::activeWindow();
                beforeEsc = Lines(commandLog).size();
                step = EscPressed;
                // Where a window manager hands the keyboard to the new window all the same (or
                // the operator clicks it), Esc is pressed in the notice.
                Xdo({"windowfocus", "--sync", QString::number(frmMessage->winId())});
                Xdo({"key", "Escape"});
            }
        });
        underrun.start(20);
        // A pass that the host was late for (a sanitizer build beside a busy machine) is cut short
        // and said so, before the Esc or while it stops the pass: it shows nothing of the notice or
        // the Esc, and is driven again ("Restart" to the question after a pass that did not end),
        // three times at most. The buffer-underrun notice is the road's own here: only the box
        // tells a late pass.
        QStringList said;
        int passes = 1;
        for (;; ++passes) {
            if (passes > 1) {
                frmMessage->hide();
                ASSERT_NO_FATAL_FAILURE(FocusForm());
            }
            step = Streaming;
            exposedAfter = -1;
            activeWithNotice = nullptr;
            said.clear();
            KeyAndAnswer(
                "F9",
                [&] {
                    return !QApplication::activeModalWidget() && f.AIMState == aimsInspecting &&
                           (step == EscPressed || SilentControllerSaid(said) ||
                            (!said.isEmpty() && said != QStringList{"Engrave"}));
                },
                said, nullptr, "Restart");
            if (!SilentControllerSaid(said) || passes == 3 || HasFailure())
                break;
            qWarning("pass %d was cut short (%s): the host was late; the pass again", passes,
                     qPrintable(said.join(" | ")));
        }
        underrun.stop();
        ASSERT_EQ(step, EscPressed) << "state " << int(f.AIMState)
                                    << "; boxes: " << said.join(" | ").toStdString();
        // Driven again, the pass asks first whether to go on or start over; else no box comes.
        EXPECT_TRUE(said.isEmpty() || (passes > 1 && said == QStringList{"Engrave"}))
            << said.join(" | ").toStdString();
        EXPECT_NE(activeWithNotice, frmMessage) << "the notice took the keyboard";
        // The simulator writes its log a tenth of a second behind.
        QStringList afterEsc;
        WaitFor([&] {
            afterEsc = Commands(Lines(commandLog).mid(beforeEsc));
            return afterEsc.contains("CB1") && afterEsc.contains("GRW=0") && afterEsc.contains("STS");
        });
        shot("notice-2-after-esc");
        EXPECT_TRUE(MarkingAborted);
        EXPECT_TRUE(frmMessage->isVisible()); // Esc was the form's, not the notice's
        QFile log(artifacts + "/notice-commands-after-esc.txt");
        if (log.open(QIODevice::WriteOnly))
            log.write(afterEsc.join('\n').toLatin1());
        EXPECT_TRUE(afterEsc.contains("CB1") && afterEsc.contains("GRW=0")) << "no gate close, see the log";
        EXPECT_TRUE(afterEsc.contains("STS")) << "the vector motion was not stopped, see the log";
        int unprocessed = 0;
        for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs))
            if (TGlyph* g = GlyphOfNode(n); g && !g->Processed)
                ++unprocessed;
        EXPECT_GT(unprocessed, 0);

        // With the notice's window holding the keyboard, F10 still frees the holder.
        ASSERT_TRUE(Xdo({"windowfocus", "--sync", QString::number(frmMessage->winId())}));
        ASSERT_TRUE(WaitFor([] { return QApplication::activeWindow() == frmMessage; }));
        ASSERT_TRUE(f.BitBtnReset->isVisible());
        ASSERT_TRUE(Xdo({"key", "F10"}));
        EXPECT_TRUE(WaitFor([&] { return f.BitBtn3->isVisible() && !f.BitBtnReset->isVisible(); }, 30000));
        shot("notice-3-f10-from-the-notice");
        EXPECT_TRUE(frmMessage->isVisible());
    }
};

TEST_F(NoticeRoad, NoticeDuringAPassLeavesEscToTheForm) {
    endShot = "notice-4-end";
    boxShot = "notice-box";
    RunProgram([this] { Drive(); });
}

} // namespace
