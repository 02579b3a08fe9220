// The main form's logo and photo controls: the logo list and the editor button, loading a picture
// into a photo, the gamma track bar and the engraving preview.
#include <MovraSim.h>

#include "CAD.h"
#include "EngineServices.h"
#include "F_FontMetrix.h"
#include "F_Main.h"
#include "F_PreviewBitmap.h"
#include "F_Settings.h"
#include "F_VovorUVU.h"
#include "GlyphOutline.h"
#include "GlyphPhoto.h"
#include "Glyphs.h"
#include "Laser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

namespace {

class MainPanels : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "orvendal";
        static char* argv[] = {name, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        static QTemporaryDir work;
        QDir::setCurrent(work.path());
    }
    void SetUp() override {
        qputenv("ORVENDAL_CONFIG_DIR", config.path().toLocal8Bit());
        Settings::ResetToDefaults();
        Settings::ResetAppDefaults();
        MarkingAborted = DebugMode = false;
        Laser = nullptr;
        form = std::make_unique<TfrmMain>();
        form->ShowError = [this](const QString& e) { errors << e; };
        form->AskOkCancel = [](const QString&) { return true; };
        form->FormShow();
        form->SetAIMSState(aimsAligning);
        AppDir = program.path() + "/";
        QDir(program.path()).mkpath("logos");
    }
    void TearDown() override { form.reset(); }

    // A logo drawing of a square of the given side in the logo folder.
    void writeLogo(const QString& name, double side) {
        TCADOnPaintBox drawing;
        new TCADLine(&drawing, {0, 0}, {side, 0});
        new TCADLine(&drawing, {side, 0}, {side, side});
        new TCADLine(&drawing, {side, side}, {0, side});
        ASSERT_TRUE(drawing.SaveToFile(LogoFilePath(name)));
    }
    TGlyph* selected() const { return GlyphOfNode(form->TreeViewGlyphs->currentItem()); }
    static int inkPixels(const QLabel* label) {
        const QImage img = label->pixmap().toImage();
        const QRgb background = img.pixel(0, 0);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) != background;
        return n;
    }
    QString writeBitmap(const QString& name, int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                img.setPixel(x, y, qRgb(x * 255 / w, x * 255 / w, x * 255 / w));
        const QString file = program.filePath(name);
        EXPECT_TRUE(img.save(file, "BMP"));
        return file;
    }

    QTemporaryDir config, program;
    std::unique_ptr<TfrmMain> form;
    QStringList errors;
};

TEST_F(MainPanels, LogoChosenFromTheListAndKeptWhenResized) {
    writeLogo("Star", 10);
    writeLogo("arc", 4);
    form->BitBtnAddLogoClick();
    auto* logo = dynamic_cast<TGlyphLogo*>(selected());
    ASSERT_NE(logo, nullptr);
    form->TreeViewGlyphsChange(form->TreeViewGlyphs->currentItem());
    ASSERT_EQ(form->ComboBoxLogo->count(), 2);
    EXPECT_EQ(form->ComboBoxLogo->itemText(0), "arc");
    EXPECT_EQ(form->ComboBoxLogo->itemText(1), "Star");

    form->ComboBoxLogo->setCurrentIndex(1);
    EXPECT_EQ(logo->FileName, LogoFilePath("Star"));
    EXPECT_EQ(form->DefaultLogoName, "Star");
    EXPECT_EQ(form->TreeViewGlyphs->currentItem()->text(0), "Logo \"Star\"");
    EXPECT_GT(logo->ContourList->Count(), 0);
    EXPECT_GT(inkPixels(form->ImageLogo), 0);
    // The picture is drawn without the node and at size 1; both come back.
    EXPECT_EQ(logo->TreeNode, form->TreeViewGlyphs->currentItem());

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
    QTimer::singleShot(0, [&] {
        auto* editor = qobject_cast<TfrmVovorUVU*>(QApplication::activeModalWidget());
        shown = editor && editor == form->LogoEditor() && editor->isVisible();
        writeLogo("Box", 3);
        if (editor)
            editor->close();
    });
    form->BitBtnLogos->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(form->ComboBoxLogo->count(), 2);
    EXPECT_EQ(form->ComboBoxLogo->itemText(1), "Box");
}

TEST_F(MainPanels, PictureLoadsIntoTheSelectedPhoto) {
    form->BitBtnAddPhotoClick();
    auto* photo = dynamic_cast<TGlyphPhoto*>(selected());
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->Bitmap.size(), form->ImageDefaultBitmap.size());
    photo->Processed = true;

    const QString good = writeBitmap("face.bmp", 40, 20);
    QFile bad(program.filePath("broken.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("BM not a picture");
    bad.close();

    struct Case {
        QString file;
        QSize size;
        QString filename;
        bool processed;
    };
    const QSize before = photo->Bitmap.size();
    const Case cases[] = {
        {QString(), before, QString(), true},      // cancelled
        {bad.fileName(), before, QString(), true}, // unreadable: unchanged
        {good, QSize(40, 20), good, false},        // loaded
    };
    for (const Case& c : cases) {
        form->AskPictureFile = [&] { return c.file; };
        form->BitBtnLoadPhoto->click();
        EXPECT_EQ(photo->Bitmap.size(), c.size) << c.file.toStdString();
        EXPECT_EQ(photo->Filename, c.filename);
        EXPECT_EQ(photo->Processed, c.processed);
    }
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
    EXPECT_EQ(form->TrackBarGamma->minimum(), 5);
    EXPECT_EQ(form->TrackBarGamma->maximum(), 25);
    EXPECT_EQ(form->TrackBarGamma->value(), 15);

    const QImage neutral = form->ImageDither->pixmap().toImage();
    const struct {
        int position, selStart, selEnd;
    } cases[] = {{22, 15, 22}, {7, 7, 15}, {15, 15, 15}, {25, 15, 25}};
    for (const auto& c : cases) {
        form->TrackBarGamma->setValue(c.position);
        EXPECT_DOUBLE_EQ(first->Gamma, c.position * 0.1);
        EXPECT_EQ(form->TrackBarGamma->SelStart, c.selStart);
        EXPECT_EQ(form->TrackBarGamma->SelEnd, c.selEnd);
    }
    EXPECT_NE(form->ImageDither->pixmap().toImage(), neutral);

    // Selecting a new photo shows its own gamma and leaves the first one alone.
    form->BitBtnAddPhotoClick();
    auto* second = dynamic_cast<TGlyphPhoto*>(selected());
    EXPECT_EQ(form->TrackBarGamma->value(), 15);
    EXPECT_DOUBLE_EQ(second->Gamma, 1.5);
    EXPECT_DOUBLE_EQ(first->Gamma, 2.5);
    form->TreeViewGlyphs->setCurrentItem(first->TreeNode);
    EXPECT_EQ(form->TrackBarGamma->value(), 25);
}

TEST_F(MainPanels, PreviewButtonShowsThePhotoAndItsGammaReachesTheForm) {
    form->BitBtnPreviewBitMap->click(); // nothing selected: no preview
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    form->BitBtnAddPhotoClick();
    auto* photo = dynamic_cast<TGlyphPhoto*>(selected());
    TGlyphPhoto* shownPhoto = nullptr;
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
    EXPECT_EQ(form->TrackBarGamma->value(), 20);
    EXPECT_DOUBLE_EQ(photo->Gamma, 2.0);
}

} // namespace
