/*
 * Drives the logo editor form without a person at the screen: drawings are written to a temporary
 * folder, the form's click handlers are called directly, and results are read from its fields and
 * from saved files. The fixture replaces the form's question and error callbacks, so their texts
 * land in two lists and one flag supplies the answer. File choosers are replaced test by test,
 * before the click that needs them; one test leaves the save chooser alone and types into the real
 * dialog. Saved paths depend on the global AppDir, which is set before the form is built.
 */
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/F_VovorUVU.h"
#include "platform/IniStore.h"
#include "platform/testing/EnsureApplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
class LogoEditorTest : public ::testing::Test {
protected:
    // Qt widgets need a QApplication to exist first, so it is ensured before the first form is
    // built.
    static void SetUpTestSuite() { EnsureQApplication("engine_LogoEditorTest"); }

    void SetUp() override {
        // AppDir is a global, so pointing it at the temporary folder gives each test of this
        // fixture its own logo folder.
        AppDir = dir.path() + "/";
        QDir(dir.path()).mkdir("logos");
        form = std::make_unique<TfrmVovorUVU>();
        // The lambda reads answer when the question comes, so a test can change the reply halfway
        // through.
        form->Confirm = [this](const QString& q) {
            questions << q;
            return answer;
        };
        form->ShowError = [this](const QString& t) { errors << t; };
        form->show();
    }

    // Two layers, "b-holes" before "a-outline" in the file, and a short polyline.
    QString writeDxf() {
        // DXF text alternates a group code line with a value line: 8 is the layer, 10/20 the
        // centre or start point, 11/21 the end point, 40 the radius. This gives a circle of radius
        // 1 at (5, 5) as object 0, and the lines (0, 0)-(10, 0) and (10, 0)-(10, 10) as objects 1
        // and 2.
        const QString path = dir.path() + "/Star.dxf";
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("0\nSECTION\n2\nENTITIES\n"
                "0\nCIRCLE\n8\nb-holes\n10\n5\n20\n5\n40\n1\n"
                "0\nLINE\n8\na-outline\n10\n0\n20\n0\n11\n10\n21\n0\n"
                "0\nLINE\n8\na-outline\n10\n10\n20\n0\n11\n10\n21\n10\n"
                "0\nENDSEC\n0\nEOF\n");
        // f is destroyed on return, which closes it and flushes the text before an import reads
        // it.
        return path;
    }

    // Declared before form, so the folder is removed after the form has been destroyed.
    QTemporaryDir dir;
    std::unique_ptr<TfrmVovorUVU> form;
    QStringList questions, errors;
    bool answer = true;
};
} // namespace

TEST_F(LogoEditorTest, ImportListsLayersSortedAndCloseDoesNotAsk) {
    const QString dxf = writeDxf();
    form->ChooseDXFFile = [&](const QString&) { return dxf; };
    form->ImportDXFClick();
    ASSERT_EQ(form->CADOnPaintBox->CADObjectList.Count(), 3);
    ASSERT_EQ(form->CheckListBoxLayers->count(), 2);
    EXPECT_EQ(form->CheckListBoxLayers->item(0)->text(), "a-outline");
    EXPECT_EQ(form->CheckListBoxLayers->item(1)->text(), "b-holes");
    EXPECT_EQ(form->CheckListBoxLayers->item(0)->checkState(), Qt::Checked);
    EXPECT_FALSE(form->GroupBoxLayers->isHidden());
    // An import alone does not count as a change, which is why the close below asks nothing.
    EXPECT_FALSE(form->Dirty);
    form->close();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(errors.isEmpty()); // the drawing came in whole
}

TEST_F(LogoEditorTest, ImportSaysWhatItLeftOut) {
    const QString path = dir.path() + "/Part.dxf";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0\nSECTION\n2\nENTITIES\n"
            "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n10\n21\n0\n"
            "0\nINSERT\n2\nLOGO\n10\n0\n20\n0\n"
            "0\nSPLINE\n70\n8\n"
            "0\nENDSEC\n0\nEOF\n");
    f.close();
    form->ChooseDXFFile = [&](const QString&) { return path; };
    form->ImportDXFClick();
    EXPECT_EQ(form->CADOnPaintBox->CADObjectList.Count(), 1);
    // Both skipped entities are reported in one message, counted by type, while the LINE is still
    // imported.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("1 INSERT (block reference), 1 SPLINE")) << errors[0].toStdString();
}

TEST_F(LogoEditorTest, HiddenLayerIsSavedInvisibleAndLeavesTheOutline) {
    const QString dxf = writeDxf();
    form->ChooseDXFFile = [&](const QString&) { return dxf; };
    form->ImportDXFClick();
    // List rows are sorted by name but objects keep file order, so row 1 (b-holes) governs object
    // 0, the circle.
    form->CheckListBoxLayers->item(1)->setCheckState(Qt::Unchecked); // b-holes
    EXPECT_TRUE(form->Dirty);
    EXPECT_FALSE(form->CADOnPaintBox->CADObjectList.GetCADObject(0)->Visible);
    EXPECT_TRUE(form->CADOnPaintBox->CADObjectList.GetCADObject(1)->Visible);

    QString suggested;
    form->ChooseSaveFile = [&](const QString& folder, const QString& s) {
        suggested = s;
        return folder + "/Star.ovl";
    };
    form->SaveClick();
    // The suggested name comes from the imported file, Star.dxf, without folder or extension.
    EXPECT_EQ(suggested, "Star");
    EXPECT_FALSE(form->Dirty);
    EXPECT_TRUE(questions.isEmpty());

    // Loading into a separate drawing shows that the visibility flag is in the file, not just in
    // the form.
    TCADOnPaintBox back;
    ASSERT_TRUE(back.LoadFromFile(LogoFilePath("Star")));
    ASSERT_EQ(back.CADObjectList.Count(), 3);
    EXPECT_FALSE(back.CADObjectList.GetCADObject(0)->Visible);
    double width = 0;
    // GetOutLine hands over a contour list that the caller must delete. Its width is relative to
    // the height: 10 / 10 = 1.
    std::unique_ptr<TContourList> outline(back.GetOutLine(width));
    ASSERT_TRUE(outline);
    EXPECT_NEAR(width, 1.0, 1e-9); // the two visible lines span 10 x 10

    // Saving again over the file asks first; Cancel keeps it.
    answer = false;
    // Checking the layer again makes the drawing dirty, and Star.ovl now exists, so this save
    // meets the overwrite question.
    form->CheckListBoxLayers->item(1)->setCheckState(Qt::Checked);
    form->SaveClick();
    EXPECT_EQ(questions, QStringList{"Overwrite existing file?"});
    EXPECT_TRUE(form->Dirty);
}

TEST_F(LogoEditorTest, DirtyDrawingAsksBeforeOpenImportAndClose) {
    const QString dxf = writeDxf();
    form->ChooseDXFFile = [&](const QString&) { return dxf; };
    form->ImportDXFClick();
    // Unchecking a layer sets Dirty. The three actions below then ask one question each, and the
    // count of 3 also shows that the first import asked none.
    form->CheckListBoxLayers->item(0)->setCheckState(Qt::Unchecked);
    answer = false;
    bool opened = false;
    form->ChooseOpenFile = [&](const QString&) {
        opened = true;
        return QString();
    };
    form->OpenClick();
    form->ImportDXFClick();
    form->close();
    // The question comes before the file chooser: with the answer "no", the chooser is never
    // reached.
    EXPECT_FALSE(opened);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(questions.size(), 3);
    EXPECT_EQ(questions.first(), "Discard current changes?");
}

TEST_F(LogoEditorTest, FailedSaveShowsTheErrorAndKeepsTheChanges) {
    const QString dxf = writeDxf();
    form->ChooseDXFFile = [&](const QString&) { return dxf; };
    form->ImportDXFClick();
    form->CheckListBoxLayers->item(1)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(form->Dirty);
    // A folder that cannot be written (a file stands where the folder should be; the tests may
    // run as root, for whom modes do not forbid).
    QFile blocker(dir.path() + "/notafolder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form->ChooseSaveFile = [&](const QString&, const QString&) {
        return dir.path() + "/notafolder/Star.ovl";
    };
    form->SaveClick();
    ASSERT_EQ(errors.size(), 1);
    // The message must name the path that failed, so the operator can tell which file was not
    // written.
    EXPECT_TRUE(errors[0].contains("notafolder/Star.ovl")) << errors[0].toStdString();
    EXPECT_TRUE(form->Dirty);
    answer = false;
    form->close();
    // The one question is from close(); the failed save asked nothing, and because Dirty survived
    // it the form still guards the changes.
    EXPECT_EQ(questions, QStringList{"Discard current changes?"});
    EXPECT_TRUE(form->isVisible());
}

TEST_F(LogoEditorTest, SurpressFollowsTheSelection) {
    const QString dxf = writeDxf();
    form->ChooseDXFFile = [&](const QString&) { return dxf; };
    form->ImportDXFClick();
    // The mouse-down handler brings the popup menu in line with the current selection; with
    // nothing selected the popup is disabled.
    form->PaintBoxMouseDown();
    EXPECT_FALSE(form->PopupEnabled);

    TCADObject* line = form->CADOnPaintBox->CADObjectList.GetCADObject(1);
    form->CADOnPaintBox->CADObjectSelected = line;
    form->PaintBoxMouseDown();
    EXPECT_TRUE(form->PopupEnabled);
    EXPECT_EQ(form->MenuSurpress->text(), "Surpress");
    form->MenuSurpress->trigger();
    EXPECT_TRUE(line->Surpressed);
    EXPECT_TRUE(form->Dirty);
    // The caption and check mark are read after another mouse down, since that is when the menu is
    // matched to the object.
    form->PaintBoxMouseDown();
    EXPECT_EQ(form->MenuSurpress->text(), "Surpressed");
    EXPECT_TRUE(form->MenuSurpress->isChecked());
}

TEST_F(LogoEditorTest, BrokenDXFShowsTheErrorAndKeepsWhatWasRead) {
    const QString path = dir.path() + "/broken.dxf";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The second LINE has "x" where its start X should be a number. The first LINE, on layer L, is
    // complete by then and must survive the error.
    f.write("0\nSECTION\n2\nENTITIES\n0\nLINE\n8\nL\n10\n0\n20\n0\n11\n1\n21\n1\n0\nLINE\n10\nx\n");
    f.close();
    form->ChooseDXFFile = [&](const QString&) { return path; };
    form->ImportDXFClick();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(form->CADOnPaintBox->CADObjectList.Count(), 1);
    EXPECT_EQ(form->CheckListBoxLayers->count(), 1);
}

// A fresh installation has no logo folder yet. Through the editor's own dialog, a name typed
// without its extension saves the logo where the operator application lists logos; and the
// imported drawing is shown whole beside the layer list that appeared with it.
TEST_F(LogoEditorTest, LogoSavedThroughTheDialogLandsInTheLogoFolder) {
    // Removes the folder that SetUp made, so the save has to cope without it.
    ASSERT_TRUE(QDir(dir.path() + "/logos").removeRecursively());
    const QString dxf = writeDxf();
    form->ChooseDXFFile = [&](const QString&) { return dxf; };
    form->ImportDXFClick();
    ASSERT_FALSE(form->GroupBoxLayers->isHidden());
    // Maps two opposite corners of the drawing to the screen. If Zoom All leaves both where they
    // were, the view already fitted after the import.
    const auto corners = [&] {
        return std::make_pair(form->CADOnPaintBox->XYTFW2S.TransFormCoord({0, 0}),
                              form->CADOnPaintBox->XYTFW2S.TransFormCoord({10, 10}));
    };
    const auto shown = corners();
    form->ZoomAllClick();
    EXPECT_EQ(shown, corners()) << "the import did not fit the drawing to the paint box";

    bool typed = false;
    // Must be queued before SaveClick, which blocks in the modal dialog; the dialog's own event
    // loop then runs this lambda.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* edit = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!edit) {
            // Without the name field nothing would ever end the dialog, so it is rejected to let
            // SaveClick return; typed stays false and the test fails below.
            if (dialog)
                dialog->reject();
            return;
        }
        // Selecting the suggested name first makes the typed letters replace it instead of adding
        // to it.
        edit->selectAll();
        for (const QChar c : QStringLiteral("Roof")) {
            // The line edit inserts the event's text, so the key code can stay 0.
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &key);
        }
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        typed = true;
    });
    form->SaveClick();
    ASSERT_TRUE(typed) << "no file dialog with a file name field came up";
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(QFileInfo(LogoFilePath("Roof")).isFile()) << LogoFilePath("Roof").toStdString();
    EXPECT_FALSE(form->Dirty);
}

TEST(LogoFiles, NamesAndPaths) {
    AppDir = "/opt/orvendal/";
    EXPECT_EQ(LogoFilePath("   "), "");
    EXPECT_EQ(LogoFilePath("Star"), "/opt/orvendal/logos/Star.ovl");
    // Spaces around a name are trimmed, so both spellings lead to the same file.
    EXPECT_EQ(LogoFilePath(" Star "), "/opt/orvendal/logos/Star.ovl");
    EXPECT_EQ(LogoNameFromFile("/a/b/Star.dxf"), "Star");
    // A name with neither folder nor extension comes back unchanged.
    EXPECT_EQ(LogoNameFromFile("Star"), "Star");
}
