// The main form's logo and photo controls: the logo list and the editor button, loading a picture
// into a photo, the gamma track bar and the engraving preview.
#include "sim/MovraSim.h"

#include "marking/app/F_Clipboard.h"
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/app/F_SettingsDialog.h"
#include "marking/app/F_Symbols.h"
#include "marking/app/GlyphKinds.h"
#include "marking/app/LoggingProxy.h"
#include "marking/app/OrvendalDB.h"
#include "marking/app/OutsidePrograms.h"
#include "marking/app/TaskTree.h"
#include "marking/engine/CAD.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"
#include "marking/engine/F_PreviewBitmap.h"
#include "marking/engine/F_VovorUVU.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "marking/engine/Laser.h"
#include "marking/engine/U_uEye.h"
#include "platform/IniStore.h"
#include "platform/testing/WaitUntil.h"

#include "MainFormFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Adds a temporary program folder to the main form fixture. The tests work on a single form: they
// press its buttons or call its handlers, then check the object behind the selected tree row
// together with the fields and pictures that show it.
class MainPanels : public MainFormFixture {
protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        // The trailing slash belongs to the value, since a file name can then be appended
        // directly. It points into the temporary folder so that no installed logos are read or
        // overwritten.
        AppDir = program.path() + "/";
        QDir(program.path()).mkpath("logos");
    }
    // A logo drawing of a square of the given side in the logo folder.
    void writeLogo(const QString& name, double side) {
        // Three lines are drawn and the fourth side stays open; that is enough for the tests,
        // which ask for some contour and some ink. A failed save leaves this helper only, and the
        // calling test goes on.
        TCADOnPaintBox drawing;
        new TCADLine(&drawing, {0, 0}, {side, 0});
        new TCADLine(&drawing, {side, 0}, {side, side});
        new TCADLine(&drawing, {side, side}, {0, side});
        ASSERT_TRUE(drawing.SaveToFile(LogoFilePath(name)));
    }
    // Tests cast the result to the kind they have just added, so a null pointer after the cast
    // means that the new object was not selected or is of another kind.
    TGlyph* selected() const { return GlyphOfNode(form->TreeViewGlyphs->currentItem()); }
    // The top left pixel is taken as the background and the pixels that differ from it are
    // counted. Zero means an evenly coloured picture; the method fits drawings that leave that
    // corner free.
    static int inkPixels(const QLabel* label) {
        const QImage img = label->pixmap().toImage();
        const QRgb background = img.pixel(0, 0);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) != background;
        return n;
    }
    // The left half is a grey ramp and the right half stays white. With a width of 40, x runs from
    // 0 to 19 and the grey from 0 to 19 * 255 / 40 = 121, so there are mid tones for gamma and
    // dithering to work on.
    QString writeBitmap(const QString& name, int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                img.setPixel(x, y, qRgb(x * 255 / w, x * 255 / w, x * 255 / w));
        const QString file = program.filePath(name);
        // An EXPECT, because an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(img.save(file, "BMP"));
        return file;
    }

    QTemporaryDir program;
};

TEST_F(MainPanels, LogoChosenFromTheListAndKeptWhenResized) {
    writeLogo("Star", 10);
    writeLogo("arc", 4);
    form->BitBtnAddLogoClick();
    auto* logo = dynamic_cast<TGlyphLogo*>(selected());
    ASSERT_NE(logo, nullptr);
    // The handler is called directly so that the list is filled from the logo folder at this
    // point.
    form->TreeViewGlyphsChange(form->TreeViewGlyphs->currentItem());
    ASSERT_EQ(form->ComboBoxLogo->count(), 2);
    // The order ignores case: by character code the capital "S" would come before the small "a".
    EXPECT_EQ(form->ComboBoxLogo->itemText(0), "arc");
    EXPECT_EQ(form->ComboBoxLogo->itemText(1), "Star");

    // Choosing an entry changes four things together: the object's file, the default for later
    // logos, the tree row's caption and the preview picture.
    form->ComboBoxLogo->setCurrentIndex(1);
    EXPECT_EQ(logo->FileName, LogoFilePath("Star"));
    EXPECT_EQ(form->DefaultLogoName, "Star");
    EXPECT_EQ(form->TreeViewGlyphs->currentItem()->text(0), "Logo \"Star\"");
    EXPECT_GT(logo->ContourList->Count(), 0);
    EXPECT_GT(inkPixels(form->ImageLogo), 0);
    // The picture is drawn without the node and at size 1; both come back.
    EXPECT_EQ(ItemOfNode(logo->TreeNode), form->TreeViewGlyphs->currentItem());

    // The field is in percent and the object holds a fraction, so 50.0 becomes 0.5. The new size
    // must not cost the logo its file.
    form->EditGlyphLogoHeight->setText("50.0");
    EXPECT_DOUBLE_EQ(logo->RelativeSize, 0.5);
    EXPECT_EQ(logo->FileName, LogoFilePath("Star"));

    // A new logo takes the last chosen name.
    form->BitBtnAddLogoClick();
    EXPECT_EQ(dynamic_cast<TGlyphLogo*>(selected())->FileName, LogoFilePath("Star"));
}

TEST_F(MainPanels, LogoEditorButtonShowsTheEditorAndReloadsTheList) {
    writeLogo("arc", 4);
    form->BitBtnAddLogoClick();
    form->TreeViewGlyphsChange(form->TreeViewGlyphs->currentItem());
    ASSERT_EQ(form->ComboBoxLogo->count(), 1);
    bool shown = false;
    // Queued before the click, since the click returns only when the modal editor has closed.
    QTimer::singleShot(0, [&] {
        auto* editor = qobject_cast<TfrmVovorUVU*>(QApplication::activeModalWidget());
        shown = editor && editor == form->LogoEditor() && editor->isVisible();
        // Written while the editor is open, so the second entry can appear only if the list is
        // read again afterwards.
        writeLogo("Box", 3);
        if (editor)
            editor->close();
    });
    form->BitBtnLogos->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(form->ComboBoxLogo->count(), 2);
    EXPECT_EQ(form->ComboBoxLogo->itemText(1), "Box");
}

// The selected logo's file is written while the editor is open (here: it did not exist before,
// as when the logo folder was emptied): after the editor, the logo shows the drawing.
TEST_F(MainPanels, SelectedLogoShowsWhatTheEditorSaved) {
    // The name refers to a file that does not exist yet. The new logo still takes the path but has
    // no contours.
    form->DefaultLogoName = "Box";
    form->BitBtnAddLogoClick();
    form->TreeViewGlyphsChange(form->TreeViewGlyphs->currentItem());
    auto* logo = dynamic_cast<TGlyphLogo*>(selected());
    ASSERT_NE(logo, nullptr);
    ASSERT_EQ(logo->FileName, LogoFilePath("Box"));
    // Accepts a missing contour list as well as an empty one, because either means that nothing
    // was loaded.
    EXPECT_FALSE(logo->ContourList && logo->ContourList->Count() > 0);
    QTimer::singleShot(0, [&] {
        writeLogo("Box", 3);
        if (QWidget* editor = QApplication::activeModalWidget())
            editor->close();
    });
    form->BitBtnLogos->click();
    // Reading the list again must also find the selected logo's own name, which was not in the
    // folder before.
    EXPECT_EQ(form->ComboBoxLogo->currentText(), "Box");
    ASSERT_TRUE(logo->ContourList);
    EXPECT_GT(logo->ContourList->Count(), 0);
    EXPECT_GT(inkPixels(form->ImageLogo), 0);
}

TEST_F(MainPanels, PictureLoadsIntoTheSelectedPhoto) {
    form->BitBtnAddPhotoClick();
    auto* photo = dynamic_cast<TGlyphPhoto*>(selected());
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->Bitmap.size(), form->ImageDefaultBitmap.size());
    // Set by hand so that the cases can show when the mark is cleared: a newly loaded picture
    // clears it, a cancelled or failed load does not.
    photo->Processed = true;

    const QString good = writeBitmap("face.bmp", 40, 20);
    QFile bad(program.filePath("broken.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The first two letters are those of a real BMP file, but no valid header follows. The
    // extension and the beginning look right and the decoding fails.
    bad.write("BM not a picture");
    bad.close();

    struct Case {
        QString file;
        QSize size;
        QString filename;
        bool processed;
        int errors;
    };
    const QSize before = photo->Bitmap.size();
    // The rows run on one photo in this order. The two that must change nothing come first, so the
    // size, name and mark they expect are those from before the loop.
    const Case cases[] = {
        {QString(), before, QString(), true, 0},      // cancelled
        {bad.fileName(), before, QString(), true, 1}, // unreadable: unchanged, and said
        {good, QSize(40, 20), good, false, 0},        // loaded
    };
    for (const Case& c : cases) {
        // Emptied for each row, because the expected number of errors is per load and not a
        // running total.
        errors.clear();
        form->AskPictureFile = [&] { return c.file; };
        form->BitBtnLoadPhoto->click();
        EXPECT_EQ(photo->Bitmap.size(), c.size) << c.file.toStdString();
        EXPECT_EQ(photo->Filename, c.filename);
        EXPECT_EQ(photo->Processed, c.processed);
        EXPECT_EQ(errors.size(), c.errors) << errors.join("|").toStdString();
    }
    // The width for a height of one: 40 by 20 pixels gives 2.0.
    EXPECT_DOUBLE_EQ(photo->UnitWidth, 2.0);
    EXPECT_FALSE(form->ImagePhoto->pixmap().isNull());
    EXPECT_GT(inkPixels(form->ImageDither), 0);
    // The template keeps the loaded picture's path.
    EXPECT_TRUE(form->Tree2XML().contains("face.bmp"));
}

TEST_F(MainPanels, GammaTrackBarUpdatesTheSelectedPhotoOnly) {
    form->BitBtnAddPhotoClick();
    auto* first = dynamic_cast<TGlyphPhoto*>(selected());
    form->AskPictureFile = [this] { return writeBitmap("ramp.bmp", 64, 32); };
    form->BitBtnLoadPhoto->click();
    // The bar counts in tenths: 5 to 25 stand for a gamma of 0.5 to 2.5, and the starting position
    // 15 is 1.5.
    EXPECT_EQ(form->TrackBarGamma->minimum(), 5);
    EXPECT_EQ(form->TrackBarGamma->maximum(), 25);
    EXPECT_EQ(form->TrackBarGamma->value(), 15);

    const QImage neutral = form->ImageDither->pixmap().toImage();
    // The marked range lies between the starting position 15 and the current one, lower end first:
    // 22 marks 15 to 22, 7 marks 7 to 15, and 15 itself marks nothing. The last row leaves the
    // first photo at 2.5, which the checks after the loop rely on.
    const struct {
        int position, selStart, selEnd;
    } cases[] = {{22, 15, 22}, {7, 7, 15}, {15, 15, 15}, {25, 15, 25}};
    for (const auto& c : cases) {
        form->TrackBarGamma->setValue(c.position);
        EXPECT_DOUBLE_EQ(first->Gamma, c.position * 0.1);
        EXPECT_EQ(form->TrackBarGamma->SelStart, c.selStart);
        EXPECT_EQ(form->TrackBarGamma->SelEnd, c.selEnd);
    }
    // The dithered picture must be drawn again with the new gamma; a bar that changed only the
    // number would leave it equal to the first one.
    EXPECT_NE(form->ImageDither->pixmap().toImage(), neutral);

    // Selecting a new photo shows its own gamma and leaves the first one alone.
    form->BitBtnAddPhotoClick();
    auto* second = dynamic_cast<TGlyphPhoto*>(selected());
    EXPECT_EQ(form->TrackBarGamma->value(), 15);
    EXPECT_DOUBLE_EQ(second->Gamma, 1.5);
    EXPECT_DOUBLE_EQ(first->Gamma, 2.5);
    // Going back moves the bar from 15 to 25. Moving it while the selection changes must not write
    // one photo's gamma into the other.
    form->TreeViewGlyphs->setCurrentItem(ItemOfNode(first->TreeNode));
    EXPECT_EQ(form->TrackBarGamma->value(), 25);
}

TEST_F(MainPanels, PreviewButtonShowsThePhotoAndItsGammaReachesTheForm) {
    form->BitBtnPreviewBitMap->click(); // nothing selected: no preview
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    form->BitBtnAddPhotoClick();
    auto* photo = dynamic_cast<TGlyphPhoto*>(selected());
    TGlyphPhoto* shownPhoto = nullptr;
    // Runs while the preview is open. It notes which photo the preview was given, moves the
    // preview's own bar to 20 and closes it, so that the click can return.
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<TfrmPreviewBitmap*>(QApplication::activeModalWidget());
        if (!preview)
            return;
        shownPhoto = preview->GlyphPhoto;
        preview->TrackBarGamma->setValue(20);
        preview->close();
    });
    form->BitBtnPreviewBitMap->click();
    EXPECT_EQ(shownPhoto, photo);
    // The change was made in the preview, so both the main form's bar and the photo have to
    // follow: 20 tenths are 2.0.
    EXPECT_EQ(form->TrackBarGamma->value(), 20);
    EXPECT_DOUBLE_EQ(photo->Gamma, 2.0);
}

// The label editor's text in runs of the given faces and styles.
void WriteRuns(QTextEdit* edit, const std::vector<std::tuple<QString, QString, int>>& runs) {
    edit->clear();
    QTextCursor c(edit->document());
    for (const auto& [text, face, style] : runs) {
        QTextCharFormat f;
        f.setFontFamilies({face});
        // Styles are bits: 1 is italic, 2 is bold, 3 is both and 0 is plain. The style boxes use
        // the same numbers as their indexes.
        f.setFontItalic(style & 1);
        f.setFontWeight(style & 2 ? QFont::Bold : QFont::Normal);
        c.insertText(text, f);
    }
}

// The first call sets the anchor and the second moves the cursor away from it. Equal positions
// give a plain insertion point. The cursor must be handed back to the editor, since it is a copy
// and the editor's own selection would otherwise stay as it was.
void Select(QTextEdit* edit, int from, int to) {
    QTextCursor c(edit->document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
}

TEST_F(MainPanels, FontListsHoldCustomStrokeAndTrueTypeFonts) {
    // A custom font shows up as a folder below CustomFontsFolder in the current directory; an
    // empty one is enough to be listed.
    ASSERT_TRUE(QDir::current().mkpath("CustomFontsFolder/Digits"));
    form->DefaultRichEditFont = "DejaVu Sans";
    QFont text("Liberation Serif");
    form->EditGlyphTextLabel->setFont(text);
    form->SymbolImageFont = QFont("DejaVu Serif");
    form->LoadFonts();
    EXPECT_EQ(form->EditGlyphSymbolsFontName->text(), "DejaVu Serif");
    // Removed after the first load, so that the second load further down has to notice that the
    // font is gone.
    QDir("CustomFontsFolder").removeRecursively();

    QComboBox* label = form->ComboBoxExGlyphLabelFontName;
    QComboBox* texts = form->ComboBoxExGlyphTextFontName;
    ASSERT_GT(label->count(), 4);
    EXPECT_EQ(label->itemText(0), "Digits");
    EXPECT_EQ(form->CurrentCustomFonts, QStringList{"Digits"});
    // Picture 1 marks the custom font and the stroke fonts, picture 0 the TrueType ones.
    const struct {
        const char* name;
        int picture;
    } cases[] = {{"Digits", 1}, {"ROMANS", 1},      {"SCRIPTS", 1},
                 {"GREEKS", 1}, {"DejaVu Sans", 0}, {"Liberation Serif", 0}};
    for (const auto& c : cases) {
        const int i = label->findText(c.name);
        ASSERT_GE(i, 0) << c.name;
        EXPECT_EQ(label->itemData(i).toInt(), c.picture) << c.name;
    }
    // The label's box and the text's box must offer the same names in the same order.
    ASSERT_EQ(texts->count(), label->count());
    for (int i = 0; i < label->count(); ++i)
        EXPECT_EQ(texts->itemText(i), label->itemText(i));
    EXPECT_EQ(label->currentText(), "DejaVu Sans");
    EXPECT_EQ(texts->currentText(), "Liberation Serif");
    // Loading again does not double the entries.
    const int count = label->count();
    form->LoadFonts();
    // One entry fewer, as the custom font's folder no longer exists. A list that was added to
    // instead of rebuilt would be about twice as long.
    EXPECT_EQ(label->count(), count - 1);
    EXPECT_TRUE(form->CurrentCustomFonts.isEmpty());
}

TEST_F(MainPanels, LabelFontAndStyleBoxesFollowTheSelection) {
    form->BitBtnAddRichEditClick();
    QTextEdit* edit = form->RichEditGlyphLabel;
    // Six characters in three runs: "AB" plain, "CD" bold in the other face, "EF" bold italic in
    // that same face.
    WriteRuns(edit, {{"AB", "DejaVu Sans", 0}, {"CD", "Liberation Serif", 2}, {"EF", "Liberation Serif", 3}});
    // A box is emptied when the selection is mixed. Positions 1 to 3 cover "BC", which differ in
    // face and style, giving no face and index -1; 2 to 6 share the face but not the style, so
    // only the style box is emptied.
    const struct {
        int from, to;
        QString face;
        int style;
    } cases[] = {
        {0, 2, "DejaVu Sans", 0},
        {2, 4, "Liberation Serif", 2},
        {1, 3, "", -1},
        {2, 6, "Liberation Serif", -1},
    };
    for (const auto& c : cases) {
        Select(edit, c.from, c.to);
        EXPECT_EQ(form->ComboBoxExGlyphLabelFontName->currentText(), c.face) << c.from << "-" << c.to;
        EXPECT_EQ(form->ComboBoxGlyphLabelFontStyle->currentIndex(), c.style) << c.from << "-" << c.to;
    }

    // With a selection the chosen style and face apply to it and become the defaults.
    Select(edit, 0, 2);
    // Both choices have to act on the same two characters, so applying the style must leave the
    // selection in place for the face that follows.
    form->ComboBoxGlyphLabelFontStyle->setCurrentIndex(3);
    form->ComboBoxExGlyphLabelFontName->setCurrentIndex(
        form->ComboBoxExGlyphLabelFontName->findText("Liberation Mono"));
    QString face;
    int style = 0;
    // Read back from the editor's text and not from the boxes, which would show the chosen values
    // even if they had not been applied.
    RichEditSelectionFormat(edit, face, style);
    EXPECT_EQ(face, "Liberation Mono");
    EXPECT_EQ(style, 3);
    EXPECT_EQ(form->DefaultRichEditStyle, 3);
    EXPECT_EQ(form->DefaultRichEditFont, "Liberation Mono");
    EXPECT_EQ(edit->toPlainText(), "ABCDEF");

    // Without one, a chosen style only switches effects on at the insertion point.
    Select(edit, 4, 4);
    // Position 4 lies behind the bold "D", so the insertion point is bold already. Index 1 is
    // italic; it is added and bold stays, whereas on a selection the style as a whole is set.
    form->ComboBoxGlyphLabelFontStyle->setCurrentIndex(1);
    EXPECT_TRUE(edit->currentCharFormat().fontItalic());
    EXPECT_EQ(edit->currentCharFormat().fontWeight(), QFont::Bold);
}

TEST_F(MainPanels, TextRunTakesItsFontAndStyleFromTheBoxes) {
    EXPECT_EQ(form->ComboBoxGlyphTextFontStyle->count(), 4);
    // Item 3 is named through the same conversion that turns an index into a style, so the box's
    // order and the conversion cannot drift apart unnoticed.
    EXPECT_EQ(form->ComboBoxGlyphTextFontStyle->itemText(3), FontStyleName(IndexToFontStyle(3)));
    QFont f("DejaVu Sans");
    f.setBold(true);
    form->EditGlyphTextLabel->setFont(f);
    form->EditGlyphTextLabel->setText("Hi");
    // The new run takes its text, face and style from the edit field as it stands at the click.
    form->BitBtnAddText->click();
    auto* run = dynamic_cast<TGlyphString*>(selected());
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->FontName, "DejaVu Sans");
    EXPECT_EQ(run->FontStyle, TFontStyles(fsBold));
    EXPECT_EQ(form->ComboBoxExGlyphTextFontName->currentText(), "DejaVu Sans");
    EXPECT_EQ(form->ComboBoxGlyphTextFontStyle->currentIndex(), 2);

    // Index 1 replaces bold by italic, as the box states the run's full style. This differs from
    // the label editor's insertion point, where a style is added.
    form->ComboBoxGlyphTextFontStyle->setCurrentIndex(1);
    EXPECT_EQ(run->FontStyle, TFontStyles(fsItalic));
    form->ComboBoxExGlyphTextFontName->setCurrentIndex(form->ComboBoxExGlyphTextFontName->findText("ROMANS"));
    // The face goes to two places, the run and the field that shows its text.
    EXPECT_EQ(run->FontName, "ROMANS");
    EXPECT_EQ(form->EditGlyphTextLabel->font().family(), "ROMANS");
    form->EditGlyphTextLabel->setText("Ho");
    EXPECT_EQ(run->TextLabel, "Ho");
}

TEST_F(MainPanels, OnePanelShownForTheSelectedObject) {
    TfrmMain& f = *form;
    // Collects the visible panels among the seven. Comparing the list with a single name checks
    // two things at once: the right panel is shown and no other one is.
    auto shown = [&] {
        QStringList l;
        for (QGroupBox* b :
             {f.GroupBoxNodeRichText, f.GroupBoxNodeText, f.GroupBoxNodeSymbols, f.GroupBoxNodeChar,
              f.GroupBoxNodeLogo, f.GroupBoxNodePhoto, f.GroupBoxNodeSpace})
            if (b->isVisibleTo(&f))
                l << b->objectName();
        return l;
    };
    EXPECT_TRUE(shown().isEmpty());
    // Some objects are added through a handler and others through a button, so the calls are
    // wrapped to fit one table.
    const struct {
        std::function<void()> add;
        const char* panel;
    } cases[] = {
        {[&] { f.BitBtnAddSpaceClick(); }, "GroupBoxNodeSpace"},
        {[&] { f.BitBtnAddLogoClick(); }, "GroupBoxNodeLogo"},
        {[&] { f.BitBtnAddPhotoClick(); }, "GroupBoxNodePhoto"},
        {[&] { f.BitBtnAddText->click(); }, "GroupBoxNodeText"},
        {[&] { f.BitBtnAddRichEditClick(); }, "GroupBoxNodeRichText"},
    };
    for (const auto& c : cases) {
        c.add();
        EXPECT_EQ(shown(), QStringList{c.panel});
    }
    // The label's text run and its characters: the run is edited through the label.
    f.RichEditGlyphLabel->setPlainText("Ab");
    QTreeWidgetItem* label = f.TreeViewGlyphs->currentItem();
    // Checked before child(0) is used, because the tree is built from the text by the editor's
    // change handling.
    ASSERT_GT(label->childCount(), 0);
    QTreeWidgetItem* run = label->child(0);
    f.TreeViewGlyphs->setCurrentItem(run);
    EXPECT_EQ(shown(), QStringList{"GroupBoxNodeText"});
    // The run belongs to the label, so its text is shown but cannot be edited here.
    EXPECT_FALSE(f.EditGlyphTextLabel->isEnabled());
    ASSERT_GT(run->childCount(), 1);
    f.TreeViewGlyphs->setCurrentItem(run->child(1));
    EXPECT_EQ(shown(), QStringList{"GroupBoxNodeChar"});
    // child(1) is the second character, "b", whose code is 0062 in four hex digits.
    EXPECT_EQ(f.EditCharUniCode->text(), "0062");
    EXPECT_EQ(f.RadioGroupCharProcessed->ItemIndex(), 0);
    EXPECT_GT(inkPixels(f.imageOutline), 0);

    // Makes the first row current and deletes it until no row is left. The loop ends only if each
    // deletion removes a top-level row.
    while (f.TreeViewGlyphs->topLevelItemCount() > 0) {
        f.TreeViewGlyphs->setCurrentItem(f.TreeViewGlyphs->topLevelItem(0));
        f.BitBtnDelTaskClick();
    }
    EXPECT_TRUE(shown().isEmpty());
}

TEST_F(MainPanels, ProcessedRadioGroupsChangeOnlyTheMark) {
    writeLogo("Star", 10);
    TfrmMain& f = *form;
    f.DefaultLogoName = "Star";
    f.BitBtnAddLogoClick();
    auto* logo = dynamic_cast<TGlyphLogo*>(selected());
    f.BitBtnAddPhotoClick();
    auto* photo = dynamic_cast<TGlyphPhoto*>(selected());
    // Moves the photo away from its starting gamma, so that the last check would notice if working
    // with the radio groups reset it.
    f.TrackBarGamma->setValue(20);
    f.RichEditGlyphLabel->clear();
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("A");
    // Two steps down from the label: its first child is the text run, and that run's first child
    // is the character.
    TGlyph* ch = GlyphOfNode(f.TreeViewGlyphs->currentItem()->child(0)->child(0));
    ASSERT_NE(ch, nullptr);

    const struct {
        TGlyph* object;
        TRadioGroup* group;
    } cases[] = {{logo, f.RadioGroupLogoProcessed},
                 {photo, f.RadioGroupPhotoProcessed},
                 {ch, f.RadioGroupCharProcessed}};
    for (const auto& c : cases) {
        f.TreeViewGlyphs->setCurrentItem(ItemOfNode(c.object->TreeNode));
        EXPECT_EQ(c.group->ItemIndex(), 0);
        // Item 1 sets the mark and item 0 clears it.
        c.group->Buttons->button(1)->click();
        EXPECT_TRUE(c.object->Processed);
        c.group->Buttons->button(0)->click();
        EXPECT_FALSE(c.object->Processed);
        c.object->Processed = true;
        // The mark was changed on the object behind the panel's back. Selecting nothing and then
        // the row again makes the panel load its values anew.
        f.TreeViewGlyphs->setCurrentItem(nullptr);
        f.TreeViewGlyphs->setCurrentItem(ItemOfNode(c.object->TreeNode));
        EXPECT_EQ(c.group->ItemIndex(), 1);
    }
    // Loading a panel sets its controls, which can fire their change handlers; the logo's file and
    // the photo's gamma must come through unharmed.
    EXPECT_EQ(logo->FileName, LogoFilePath("Star"));
    EXPECT_DOUBLE_EQ(photo->Gamma, 2.0);
}

TEST_F(MainPanels, SymbolListsFromThePicker) {
    TfrmMain& f = *form;
    f.DefaultSymbolList = "AB";
    f.SymbolImageFont = QFont("DejaVu Sans");
    // Queues what the operator would do in the picker; call it before the click that opens the
    // picker. On acceptance one symbol is inserted first.
    auto answer = [&](bool ok) {
        // The flag is captured by value, because answer() has returned by the time the timer
        // fires.
        QTimer::singleShot(0, [ok] {
            auto* picker = qobject_cast<TfrmSymbols*>(QApplication::activeModalWidget());
            if (!picker)
                return;
            if (ok) {
                picker->BitBtnInsertClick();
                picker->BitBtnOK->click();
            } else {
                picker->BitBtnCancel->click();
            }
        });
    };
    answer(false);
    f.BitBtnAddSymbol->click();
    // Cancelling creates no object and leaves the default list at "AB".
    EXPECT_EQ(f.TreeViewGlyphs->topLevelItemCount(), 0);
    EXPECT_EQ(f.DefaultSymbolList, "AB");

    answer(true);
    f.BitBtnAddSymbol->click();
    ASSERT_EQ(f.TreeViewGlyphs->topLevelItemCount(), 1);
    auto* list = dynamic_cast<TGlyphWideString*>(selected());
    ASSERT_NE(list, nullptr);
    // Two symbols from the default list plus the one inserted in the picker.
    EXPECT_EQ(f.DefaultSymbolList.size(), 3);
    EXPECT_EQ(list->WideLabel, f.DefaultSymbolList);
    EXPECT_EQ(list->FontName, "DejaVu Sans");
    EXPECT_TRUE(f.GroupBoxNodeSymbols->isVisibleTo(&f));
    EXPECT_EQ(f.EditGlyphSymbolsFontName->text(), "DejaVu Sans");
    EXPECT_GT(inkPixels(f.ImageSymbols), 0);

    // Editing starts from the selected object's symbols and changes that object: three become
    // four, and the default list follows again.
    answer(true);
    f.BitBtnEditSymbolList->click();
    EXPECT_EQ(list->WideLabel.size(), 4);
    EXPECT_EQ(list->WideLabel, f.DefaultSymbolList);
}

TEST_F(MainPanels, EditMenuFollowsTheLabelEditor) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    // Cut, copy and delete need a selection, "select all" only needs text. An insertion point
    // inside "Abc" therefore enables the last one alone.
    struct {
        QString text;
        int from, to;
        bool cut, all;
    } cases[] = {{"", 0, 0, false, false}, {"Abc", 1, 1, false, true}, {"Abc", 0, 2, true, true}};
    for (const auto& c : cases) {
        f.RichEditGlyphLabel->setPlainText(c.text);
        Select(f.RichEditGlyphLabel, c.from, c.to);
        // The menu's items are brought up to date when it opens, so the handler runs after the
        // text and the selection are set.
        f.PopupMenuEditPopup();
        EXPECT_EQ(f.mnuItemEditCut->isEnabled(), c.cut) << c.text.toStdString();
        EXPECT_EQ(f.mnuItemEditCopy->isEnabled(), c.cut);
        EXPECT_EQ(f.mnuItemEditDelete->isEnabled(), c.cut);
        EXPECT_EQ(f.mnuItemEditSelectAll->isEnabled(), c.all);
    }
    // Uses what the last row left behind: "Abc" with its first two characters selected.
    f.mnuItemEditDelete->trigger();
    EXPECT_EQ(f.RichEditGlyphLabel->toPlainText(), "c");
}

TEST_F(MainPanels, VideoButtonRollsThePanelAndAgcNeedsACamera) {
    TfrmMain& f = *form;
    EXPECT_TRUE(f.PanelRollDown->isVisibleTo(&f));
    // The same button hides the panel and brings it back, so two clicks restore the first state.
    f.SpeedButtonRollDown->click();
    EXPECT_FALSE(f.PanelRollDown->isVisibleTo(&f));
    f.SpeedButtonRollDown->click();
    EXPECT_TRUE(f.PanelRollDown->isVisibleTo(&f));

    EXPECT_EQ(f.RadioGroupAGC->title(), "AGC");
    // A value other than 0, because choosing an AGC item with a camera sets the bar to 0 and a bar
    // at 0 could not show the difference.
    f.TrackBarBrightness->setValue(20);
    f.RadioGroupAGC->Buttons->button(0)->click();
    EXPECT_EQ(f.RadioGroupAGC->ItemIndex(), 0);
    // Without a camera the track bars stay as they are.
    if (!f.uEyePresent) {
        EXPECT_EQ(f.TrackBarBrightness->value(), 20);
    }
}

TEST_F(MainPanels, KeymapEditingGoesThroughThePickerAndBack) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    f.RichEditGlyphLabel->setPlainText("Ab");
    // Cancelling comes first: the text must still be "Ab" although a "Z" was typed in the picker.
    // The accepted round then adds exactly one "Z".
    for (bool ok : {false, true}) {
        QTimer::singleShot(0, [ok] {
            auto* picker = qobject_cast<TfrmSymbols*>(QApplication::activeModalWidget());
            if (!picker)
                return;
            QTextCursor c(picker->RichEdit->document());
            // A new cursor stands at the beginning of the document, so without this step the
            // letter would go before "Ab".
            c.movePosition(QTextCursor::End);
            c.insertText("Z");
            (ok ? picker->BitBtnOK : picker->BitBtnCancel)->click();
        });
        f.BitBtnRichCharMap->click();
        EXPECT_EQ(f.RichEditGlyphLabel->toPlainText(), ok ? "AbZ" : "Ab");
    }
    // The label follows the text that came back.
    QTreeWidgetItem* label = f.TreeViewGlyphs->currentItem();
    ASSERT_GT(label->childCount(), 0);
    // One node for each character of "AbZ".
    EXPECT_EQ(label->child(0)->childCount(), 3);
}

// A symbol inserted at the start of a label brings its face to the whole label (the label is
// engraved in the face of its first character): the editor and the font box show that face.
TEST_F(MainPanels, SymbolAtTheStartShowsTheFaceTheLabelIsEngravedIn) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    QTextCharFormat sans;
    sans.setFontFamilies({"DejaVu Sans"});
    // Inserted through a cursor with its own format, so the characters carry the face themselves
    // and do not depend on the editor's default font.
    f.RichEditGlyphLabel->textCursor().insertText("Ab", sans);
    auto* label = dynamic_cast<TGlyphRichString*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
    ASSERT_TRUE(label);
    ASSERT_EQ(label->RichString.GetRichSegment(0).Font, "DejaVu Sans");

    QTimer::singleShot(0, [] {
        auto* picker = qobject_cast<TfrmSymbols*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        QTextCharFormat serif;
        serif.setFontFamilies({"DejaVu Serif"});
        // Left at the beginning of the document on purpose, so that the symbol becomes the label's
        // first character.
        QTextCursor c(picker->RichEdit->document());
        c.insertText(QString(QChar(0x03A9)), serif);
        picker->BitBtnOK->click();
    });
    f.BitBtnRichCharMap->click();
    ASSERT_EQ(f.RichEditGlyphLabel->toPlainText(), QString(QChar(0x03A9)) + "Ab");
    EXPECT_EQ(label->RichString.GetRichSegment(0).Font, "DejaVu Serif");
    // Every character of the editor is in that face, wherever the cursor stands.
    for (int p = 0; p < 3; ++p) {
        QTextCursor c(f.RichEditGlyphLabel->document());
        c.setPosition(p);
        // With the cursor behind the character at p and the anchor before it, charFormat() reports
        // that very character's format.
        c.setPosition(p + 1, QTextCursor::KeepAnchor);
        EXPECT_EQ(c.charFormat().fontFamilies().toStringList().value(0), "DejaVu Serif") << p;
    }
    // The end is visited before the start, so the cursor really moves both times and the font box
    // is filled anew from the text.
    for (auto move : {QTextCursor::End, QTextCursor::Start}) {
        f.RichEditGlyphLabel->moveCursor(move);
        EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "DejaVu Serif");
    }
    // Moving the cursor only shows the face; it must not write another one back into the label.
    EXPECT_EQ(label->RichString.GetRichSegment(0).Font, "DejaVu Serif");
}

TEST_F(MainPanels, CharacterOutlineSavedAsLogo) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    WriteRuns(f.RichEditGlyphLabel, {{"L", "DejaVu Sans", 0}});
    // Goes from the label to its run and on to the single character, as the outline belongs to the
    // character.
    f.TreeViewGlyphs->setCurrentItem(f.TreeViewGlyphs->currentItem()->child(0)->child(0));
    auto* ch = dynamic_cast<TGlyphChar*>(selected());
    ASSERT_NE(ch, nullptr);
    // Guards the comparison at the end, which two empty outlines would also satisfy.
    ASSERT_GT(ch->ContourList->Count(), 0);
    const QString file = program.filePath("L.xol");
    f.AskOutlineFile = [&] { return file; };
    f.ButtonSaveAsLogo->click();
    ASSERT_TRUE(QFileInfo::exists(file));
    TGlyphOutLine back(nullptr);
    // Reading the file into a fresh outline shows that what was written can be loaded again; that
    // the file exists would not prove this.
    EXPECT_TRUE(back.LoadFromFile(file));
    EXPECT_EQ(back.ContourList->Count(), ch->ContourList->Count());
}

TEST_F(MainPanels, PanelsAndToolButtonsFollowTheWorkflowState) {
    TfrmMain& f = *form;
    // Marking comes first, so the second round also shows that the controls are given back and the
    // form is left usable.
    for (TAIMState state : {aimsMarking, aimsAligning}) {
        f.SetAIMSState(state);
        const bool on = state != aimsMarking;
        for (QWidget* w :
             std::initializer_list<QWidget*>{f.GroupBoxNodeRichText, f.GroupBoxNodeLogo, f.GroupBoxNodePhoto,
                                             f.BitBtnLogos, f.BitBtnEditSymbolList, f.BitBtnAddText})
            EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    }
    // A camera that cannot be opened reaches the service log.
    EXPECT_TRUE(bool(TuEye::CameraNotAvailable));
}

TEST_F(MainPanels, CreationStartsTheQueueApplicationAndOpensTheRecords) {
    EXPECT_NE(form->DataBase, nullptr);
    const QString log = program.filePath("servicelog");
    ASSERT_TRUE(QDir().mkpath(log));
    // The numbers are running totals in one folder, not events per row. The missing program adds
    // the first event, and the one that starts must leave the total at 1.
    const struct {
        QString link;
        int events;
    } cases[] = {{program.filePath("missing/Ordano"), 1}, {"/bin/true", 1}};
    for (const auto& c : cases) {
        // Each form closes the store when it goes.
        if (!AppRegistry)
            OpenAppRegistry();
        // The log settings are in the store before the logging instances are reset, so that
        // instances made afterwards can find them.
        AppRegistry->writeString("LoggingDatabase", "logfileenabled", "1");
        AppRegistry->writeString("LoggingDatabase", "logfilebasedir", log);
        TLoggingProxy::ResetInstances();
        AppRegistry->writeString("Ordano", "OrdanoLink", c.link);
        // Local to the loop body, so the form is gone before the next row begins.
        TfrmMain other;
        other.FormCreate();
        // The events so far: one for the missing program, none more for the one that starts.
        waitUntilNoEvents(
            [&] { return QDir(log).entryList({"OrdanoInitFailure_*.log"}, QDir::Files).size() >= c.events; },
            std::chrono::seconds(20));
        EXPECT_EQ(QDir(log).entryList({"OrdanoInitFailure_*.log"}, QDir::Files).size(), c.events)
            << c.link.toStdString();
        EXPECT_NE(other.DataBase, nullptr);
    }
    // The log folder is removed after this test, so no instance that may point to it is kept for
    // the next one.
    TLoggingProxy::ResetInstances();
}

TEST_F(MainPanels, TemplateControlsEnableTheSettingsTemplatesOption) {
    // A dialog of the test's own. Starting it makes the global pointer refer to it, which is how
    // the main form gets to its controls.
    TfrmSettings settings;
    StartSettingsDialog(settings);
    ASSERT_EQ(frmSettings, &settings);
    QGroupBox* group = nullptr;
    // The group is found by its title; a changed title shows up as a null pointer at the check
    // that follows.
    for (QGroupBox* g : settings.findChildren<QGroupBox*>())
        if (g->title() == "Templates")
            group = g;
    ASSERT_NE(group, nullptr);
    const QList<QCheckBox*> options = group->findChildren<QCheckBox*>();
    ASSERT_FALSE(options.isEmpty());
    // Group and box are disabled separately. In Qt a child that was disabled itself stays so when
    // its parent is enabled again, so enabling the group alone would fail the last check.
    group->setEnabled(false);
    options.first()->setEnabled(false);
    form->ShowTemplateControls();
    EXPECT_TRUE(group->isEnabled());
    EXPECT_TRUE(options.first()->isEnabled());
}

TEST_F(MainPanels, SnapshotFolderIsKeptAndAgcDrivesTheCamera) {
    TfrmMain& f = *form;
    // The form's own camera object is replaced by one with a simulated camera. The old one is
    // freed first, and the form's pointer then refers to the new one.
    delete f.uEye;
    f.uEye = new TuEye(std::make_unique<SimulatedCamera>());
    // The flag is a copy made earlier, so it has to be renewed along with the camera; the form
    // would otherwise go on as if none were there.
    f.uEyePresent = f.uEye->IsPresent();
    ASSERT_TRUE(f.uEyePresent);

    QDir(program.path()).mkpath("shots");
    const QString file = program.filePath("shots/stone.jpg");
    f.AskSnapshotFile = [&] { return file; };
    f.BitBtnPhoto->click();
    EXPECT_EQ(f.PhotoDir, program.filePath("shots"));
    EXPECT_EQ(f.LayoutValues().PhotoDir, program.filePath("shots"));
    // An empty name stands for a cancelled question, and it must not overwrite the folder
    // remembered from the picture before.
    f.AskSnapshotFile = [] { return QString(); };
    f.BitBtnPhoto->click();
    EXPECT_EQ(f.PhotoDir, program.filePath("shots"));

    // Item 0 switches automatic gain on and item 1 switches it off. Both bars are moved away from
    // 0 in each round, so that their return to 0 is seen both times.
    for (int item : {0, 1}) {
        f.TrackBarBrightness->setValue(20);
        f.TrackBarContrast->setValue(-10);
        f.RadioGroupAGC->Buttons->button(item)->click();
        EXPECT_EQ(f.TrackBarBrightness->value(), 0);
        EXPECT_EQ(f.TrackBarContrast->value(), 0);
        EXPECT_EQ(f.uEye->AutoGain(), item == 0);
    }
}

TEST_F(MainPanels, MillimetreDisplaysFollowPercentFieldsAndGirdle) {
    TfrmMain& f = *form;
    // The same locale and the same three decimals as the fields use, so the test does not depend
    // on the decimal separator.
    const auto mm = [](double v) { return QLocale().toString(v, 'f', 3); };
    f.EditGirdle->setText("0.5");
    f.EditGlyphLabelHeight->setText("80");
    f.EditGlyphLabelOffset->setText("10");
    f.EditGlyphSpaceWidth->setText("50");
    f.EditGlyphPhotoHeight->setText("100");
    f.EditGlyphPhotoOffset->setText("-20");
    // Each value is a percentage of the girdle: at 0.5 mm a height of 80 gives 0.4, an offset of
    // 10 gives 0.04 and a photo offset of -20 gives -0.1. "oops" is no number, so the results for
    // 1.0 remain.
    const struct {
        QString girdle;
        double labelHeight, labelOffset, space, photoOffset;
    } cases[] = {
        {"0.5", 0.4, 0.04, 0.25, -0.1}, {"1.0", 0.8, 0.08, 0.5, -0.2}, {"oops", 0.8, 0.08, 0.5, -0.2}};
    for (const auto& c : cases) {
        f.EditGirdle->setText(c.girdle);
        EXPECT_EQ(f.EditGlyphLabelHeightmm->text(), mm(c.labelHeight)) << c.girdle.toStdString();
        EXPECT_EQ(f.EditGlyphLabelOffsetmm->text(), mm(c.labelOffset));
        EXPECT_EQ(f.EditGlyphSpaceWidthmm->text(), mm(c.space));
        EXPECT_EQ(f.EditGlyphPhotoOffsetmm->text(), mm(c.photoOffset));
    }
    EXPECT_TRUE(f.EditGlyphLabelHeightmm->isReadOnly());
}

// A value a field refuses (red) never reaches an object later: not when the label is typed in, not
// through an Add button; the object keeps the field's last accepted value.
TEST_F(MainPanels, ARefusedFieldValueNeverReachesAnObject) {
    TfrmMain& f = *form;
    // The fields' first values are taken at show: girdle 0.15 mm, label height 80 %.
    EXPECT_EQ(f.EditGlyphLabelHeightmm->text(), QLocale().toString(0.12, 'f', 3));
    // These are the last accepted values that the refused ones are measured against: 60 is kept as
    // 0.6 and 5 as 0.05.
    f.EditGlyphLabelHeight->setText("60");
    f.EditGlyphLabelOffset->setText("5");
    f.BitBtnAddRichEditClick();
    auto* label = dynamic_cast<TGlyphRichString*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
    ASSERT_TRUE(label);
    const QString heightMm = f.EditGlyphLabelHeightmm->text();
    // Different ways to be refused: zero, a height too small to use, a letter in place of a digit,
    // an unfinished exponent and bare signs.
    const struct {
        QLineEdit* field;
        const char* refused;
    } cases[] = {{f.EditGlyphLabelHeight, "0"},
                 {f.EditGlyphLabelHeight, "0.0001"},
                 {f.EditGlyphLabelHeight, "6o"},
                 {f.EditGlyphLabelOffset, "1e"},
                 {f.EditGlyphLabelSpacing, "--"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        c.field->setText(c.refused);
        // Typing in the label makes it take over its field values again, which is the moment when
        // a refused one could slip in. The text differs in each round, so the editor reports a
        // change.
        f.RichEditGlyphLabel->setPlainText(QString("GIA ") + c.refused);
        EXPECT_DOUBLE_EQ(label->RelativeSize, 0.6);
        EXPECT_DOUBLE_EQ(label->Offset, 0.05);
        EXPECT_DOUBLE_EQ(label->Spacing, 0);
        EXPECT_EQ(f.EditGlyphLabelHeightmm->text(), heightMm);
    }
    // The Add button reads the fields by another route than typing does, and the refused texts are
    // still standing in them.
    f.BitBtnAddRichEditClick();
    auto* second = dynamic_cast<TGlyphRichString*>(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
    ASSERT_TRUE(second && second != label);
    EXPECT_DOUBLE_EQ(second->RelativeSize, 0.6);
    EXPECT_DOUBLE_EQ(second->Offset, 0.05);

    f.EditGlyphSpaceWidth->setText("40");
    // An empty field counts as refused as well, so the space is made with the 40 entered before
    // it, as 0.4.
    f.EditGlyphSpaceWidth->setText("");
    f.BitBtnAddSpaceClick();
    EXPECT_DOUBLE_EQ(GlyphOfNode(f.TreeViewGlyphs->currentItem())->RelativeSize, 0.4);

    // A photo far taller than the stone would exhaust the memory: refused at the field, which
    // names the value in its hint.
    f.EditGlyphPhotoHeight->setText("50");
    f.EditGlyphPhotoHeight->setText("1000");
    const QString hint = f.EditGlyphPhotoHeight->toolTip();
    EXPECT_TRUE(hint.contains("1000")) << qPrintable(hint);
    f.BitBtnAddPhotoClick();
    // The refused 1000 leaves the accepted 50 in force, hence 0.5.
    EXPECT_DOUBLE_EQ(GlyphOfNode(f.TreeViewGlyphs->currentItem())->RelativeSize, 0.5);
}

TEST_F(MainPanels, CustomLabelFontKeepsDigitsOnly) {
    // The folder is what makes "Digits" a custom font. It can be deleted after loading, since the
    // names are in the box by then.
    ASSERT_TRUE(QDir::current().mkpath("CustomFontsFolder/Digits"));
    form->LoadFonts();
    QDir("CustomFontsFolder").removeRecursively();
    form->BitBtnAddRichEditClick();
    QComboBox* faces = form->ComboBoxExGlyphLabelFontName;
    // Both faces get the same text. The ordinary one keeps "A1b2", which shows that the letters
    // are dropped because of the custom font and not by the editor in general.
    for (const char* face : {"DejaVu Sans", "Digits"}) {
        faces->setCurrentIndex(faces->findText(face));
        form->RichEditGlyphLabel->setPlainText("A1b2");
        EXPECT_EQ(form->RichEditGlyphLabel->toPlainText(), QString(face) == "Digits" ? "12" : "A1b2") << face;
    }
}

TEST_F(MainPanels, AxesTimerTakesTheFocusOverSpinButtonsAndJogPanels) {
    TfrmMain& f = *form;
    // Spin buttons, jog panels and position labels call for the capture; an edit field or no
    // widget at all must leave the focus alone.
    const struct {
        QWidget* under;
        bool captured;
    } cases[] = {{f.SpinButtonGirdle, true},       {f.SpinButtonSlant, true}, {f.PanelJogX, true},
                 {f.Label_ActualPosition_Z, true}, {f.EditDiam, false},       {nullptr, false}};
    for (const auto& c : cases) {
        // Each round starts with the focus in an ordinary field, so a capture left over from the
        // row before cannot pass for a new one.
        f.EditGirdle->setFocus();
        // Replaces the question to the window system, as a test cannot rely on where the real
        // mouse pointer is.
        f.WidgetUnderMouse = [&] { return c.under; };
        f.TimerLaserTimer();
        EXPECT_EQ(f.focusWidget() == f.EditCaptureFocus, c.captured)
            << (c.under ? c.under->objectName().toStdString() : "none");
        EXPECT_EQ(f.WinControlUnderMouse, c.under);
    }
}

TEST_F(MainPanels, SettingsButtonRechecksTheAxesAndClipBoardShowsItsForm) {
    TfrmMain& f = *form;
    for (bool on : {true, false}) {
        // Stands in for the dialog: it changes the settings as an operator would and returns at
        // once. Both axes get the same value, so the panels and the diameter field all follow that
        // one value.
        f.ShowSettingsDialog = [on] { Settings::UseAaxis = Settings::UseZaxis = on; };
        f.BitBtnSettingsClick();
        EXPECT_EQ(f.PanelJogA->isEnabled(), on);
        EXPECT_EQ(f.PanelJogZ->isEnabled(), on);
        EXPECT_EQ(f.EditDiam->isEnabled(), on);
        EXPECT_TRUE(f.BitBtnSettings->isEnabled());
    }
    TfrmClipboard clipboard;
    // The global pointer refers to a local form, so it must be cleared again before that form goes
    // out of scope.
    frmClipboard = &clipboard;
    f.ButtonClipBoardClick();
    EXPECT_TRUE(clipboard.isVisible());
    frmClipboard = nullptr;
}

TEST_F(MainPanels, TemplateLabelFontReachesBothFontBoxes) {
    TfrmMain& f = *form;
    f.BitBtnAddRichEditClick();
    WriteRuns(f.RichEditGlyphLabel, {{"Ab", "Liberation Mono", 0}});
    // Saved while the label is in Liberation Mono. Both boxes are then set to another face, so
    // that Liberation Mono can come back only from the template.
    const QString xml = f.Tree2XML();
    for (QComboBox* box : {f.ComboBoxExGlyphLabelFontName, f.ComboBoxExGlyphTextFontName})
        box->setCurrentIndex(box->findText("DejaVu Sans"));
    f.XML2Tree(xml);
    EXPECT_EQ(f.ComboBoxExGlyphLabelFontName->currentText(), "Liberation Mono");
    EXPECT_EQ(f.ComboBoxExGlyphTextFontName->currentText(), "Liberation Mono");
    EXPECT_EQ(f.DefaultRichEditFont, "Liberation Mono");
}

// Every kind the operator adds is saved in a template and comes back as the same kinds of object,
// its parts included (a label's runs and characters): a kind the writer or the reader misses
// would come back as nothing, or as a node without object.
TEST_F(MainPanels, EveryKindAddedComesBackFromATemplate) {
    TfrmMain& f = *form;
    // The kinds in tree order, by their rows' names.
    auto kinds = [&] {
        // Names the kinds in tree order. A node without an object is listed as "nothing", so it
        // shows up in the comparison and does not pass unnoticed.
        QStringList l;
        for (QTreeWidgetItem* n : NodesInOrder(f.TreeViewGlyphs))
            l << (KindRow(GlyphOfNode(n)) ? KindRow(GlyphOfNode(n))->Name : "nothing");
        return l;
    };
    QSet<QString> seen;
    for (const TGlyphKindRow& kind : GlyphKinds()) {
        // Kinds without a button cannot be added on their own; they have to turn up as parts of
        // another kind.
        if (!kind.AddButton)
            continue;
        // A label of letters has a text run, one of symbols a symbol run.
        for (const QString& text : {QString("Ab"), QString(QChar(0x2605))}) {
            SCOPED_TRACE(kind.Name + (" " + text.toStdString()));
            // Starts from an empty tree, so that the list holds the one added object and its
            // parts.
            DeleteGlyphTree(f.TreeViewGlyphs);
            (f.*kind.AddButton)->click();
            ASSERT_TRUE(GlyphOfNode(f.TreeViewGlyphs->currentItem()));
            EXPECT_EQ(GlyphOfNode(f.TreeViewGlyphs->currentItem())->Kind(), kind.Kind);
            f.RichEditGlyphLabel->setPlainText(text);
            // Taken before the round trip, because reading the template builds the tree again.
            const QStringList written = kinds();
            f.XML2Tree(f.Tree2XML());
            EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
            EXPECT_EQ(kinds(), written);
            // Collected over all rounds for the last check, as one round shows just one kind and
            // its parts.
            seen.unite(QSet<QString>(written.begin(), written.end()));
        }
    }
    for (const TGlyphKindRow& kind : GlyphKinds())
        EXPECT_TRUE(seen.contains(kind.Name)) << kind.Name << " is neither added nor part of what is";
}

} // namespace
