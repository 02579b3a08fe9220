// The main form's logo and photo controls: the logo list and its picture, the logo editor, photo
// loading, the gamma track bar and the engraving preview.
#include "CustomFonts.h"
#include "EngineServices.h"
#include "F_FontMetrix.h"
#include "F_Main.h"
#include "F_PreviewBitmap.h"
#include "F_VovorUVU.h"
#include "Fonts.h"
#include "GlyphOutline.h"
#include "GlyphPhoto.h"
#include "Glyphs.h"
#include "TaskTree.h"
#include "XYTransform.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

// The gamma track bar's neutral position (gamma 1.5).
constexpr int NeutralGamma = 15;

QLabel* Picture(QWidget* parent, const char* name, int w, int h) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setFixedSize(w, h);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton* PanelButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QComboBox* Box(QWidget* parent, const char* name) {
    auto* b = new QComboBox(parent);
    b->setObjectName(name);
    return b;
}

// Pictures of the font lists: 0 TrueType, 1 custom and stroke fonts.
QIcon FontTypeIcon(int picture) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(picture == 0 ? Qt::darkBlue : Qt::darkRed);
    g.drawText(p.rect(), Qt::AlignCenter, picture == 0 ? "T" : "S");
    return QIcon(p);
}

QString FaceOf(const QTextCharFormat& format, const QFont& base) {
    const QFont font = format.font().resolve(base);
    const QString face = font.families().value(0);
    return face.isEmpty() ? font.family() : face;
}

int StyleIndexOf(const QTextCharFormat& format, const QFont& base) {
    const QFont font = format.font().resolve(base);
    return (font.italic() ? 1 : 0) + (font.weight() >= QFont::Bold ? 2 : 0);
}

} // namespace

void RichEditSelectionFormat(const QTextEdit* edit, QString& face, int& styleIndex) {
    const QFont base = edit->document()->defaultFont();
    const QTextCursor cursor = edit->textCursor();
    if (!cursor.hasSelection()) {
        face = FaceOf(edit->currentCharFormat(), base);
        styleIndex = StyleIndexOf(edit->currentCharFormat(), base);
        return;
    }
    bool first = true;
    for (int p = cursor.selectionStart(); p < cursor.selectionEnd(); ++p) {
        QTextCursor c(edit->document());
        c.setPosition(p);
        c.setPosition(p + 1, QTextCursor::KeepAnchor);
        const QString f = FaceOf(c.charFormat(), base);
        const int s = StyleIndexOf(c.charFormat(), base);
        if (first) {
            face = f;
            styleIndex = s;
            first = false;
            continue;
        }
        if (f != face)
            face.clear();
        if (s != styleIndex)
            styleIndex = -1;
    }
}

void TfrmMain::buildPanelControls(QGridLayout* props, QWidget* parent, QWidget* tools) {
    ComboBoxExGlyphLabelFontName = Box(parent, "ComboBoxExGlyphLabelFontName");
    ComboBoxGlyphLabelFontStyle = Box(parent, "ComboBoxGlyphLabelFontStyle");
    ComboBoxGlyphLabelFontStyle->addItems({"Regular", "Italic", "Bold", "Bold Italic"});
    ComboBoxExGlyphTextFontName = Box(parent, "ComboBoxExGlyphTextFontName");
    ComboBoxGlyphTextFontStyle = Box(parent, "ComboBoxGlyphTextFontStyle");
    BitBtnAddText = PanelButton(parent, "BitBtnAddText", "Add Text");
    BitBtnAddText->hide();
    int row = props->rowCount();
    props->addWidget(new QLabel("Label font", parent), row, 0);
    props->addWidget(ComboBoxExGlyphLabelFontName, row, 1, 1, 2);
    props->addWidget(ComboBoxGlyphLabelFontStyle, row, 3);
    props->addWidget(new QLabel("Text font", parent), row + 1, 0);
    props->addWidget(ComboBoxExGlyphTextFontName, row + 1, 1, 1, 2);
    props->addWidget(ComboBoxGlyphTextFontStyle, row + 1, 3);
    connect(ComboBoxExGlyphLabelFontName, &QComboBox::currentIndexChanged, this,
            &TfrmMain::GlyphRichFontChange);
    connect(ComboBoxGlyphLabelFontStyle, &QComboBox::currentIndexChanged, this,
            &TfrmMain::GlyphRichStyleChange);
    connect(RichEditGlyphLabel, &QTextEdit::cursorPositionChanged, this,
            &TfrmMain::RichEditGlyphLabelSelectionChange);
    connect(RichEditGlyphLabel, &QTextEdit::selectionChanged, this,
            &TfrmMain::RichEditGlyphLabelSelectionChange);
    connect(EditGlyphTextLabel, &QLineEdit::textChanged, this,
            [this] { GlyphPropertiesChange(EditGlyphTextLabel); });
    connect(ComboBoxExGlyphTextFontName, &QComboBox::currentIndexChanged, this,
            [this] { GlyphPropertiesChange(ComboBoxExGlyphTextFontName); });
    connect(ComboBoxGlyphTextFontStyle, &QComboBox::currentIndexChanged, this,
            [this] { GlyphPropertiesChange(ComboBoxGlyphTextFontStyle); });
    connect(BitBtnAddText, &QPushButton::clicked, this, &TfrmMain::BitBtnAddTextClick);

    ImageDefaultBitmap = QImage(64, 64, QImage::Format_RGB32);
    ImageDefaultBitmap.fill(Qt::white);

    ComboBoxLogo = Box(parent, "ComboBoxLogo");
    ImageLogo = Picture(parent, "ImageLogo", 160, 64);
    row = props->rowCount();
    props->addWidget(ComboBoxLogo, row, 1, 1, 2);
    props->addWidget(ImageLogo, row, 3);

    BitBtnLoadPhoto = PanelButton(parent, "BitBtnLoadPhoto", "Load Picture");
    BitBtnPreviewBitMap = PanelButton(parent, "BitBtnPreviewBitMap", "Preview");
    ImagePhoto = Picture(parent, "ImagePhoto", 96, 72);
    ImageDither = Picture(parent, "ImageDither", 96, 72);
    TrackBarGamma = new TTrackBar(parent);
    TrackBarGamma->setObjectName("TrackBarGamma");
    TrackBarGamma->setToolTip("Image correction");
    TrackBarGamma->setRange(5, 25);
    TrackBarGamma->setValue(NeutralGamma);
    TrackBarGamma->SetSelection(NeutralGamma, NeutralGamma);
    row = props->rowCount();
    props->addWidget(BitBtnLoadPhoto, row, 1);
    props->addWidget(ImagePhoto, row, 2);
    props->addWidget(ImageDither, row, 3);
    props->addWidget(BitBtnPreviewBitMap, row + 1, 1);
    props->addWidget(TrackBarGamma, row + 1, 2, 1, 2);

    BitBtnLogos = PanelButton(tools, "BitBtnLogos", "Logo editor");
    if (auto* box = qobject_cast<QHBoxLayout*>(tools->layout()))
        box->insertWidget(0, BitBtnLogos);

    AskPictureFile = [this] {
        return QFileDialog::getOpenFileName(this, "Load Picture", QString(), "Bitmaps (*.bmp)");
    };
    connect(ComboBoxLogo, &QComboBox::currentIndexChanged, this,
            [this] { GlyphPropertiesChange(ComboBoxLogo); });
    connect(BitBtnLogos, &QPushButton::clicked, this, &TfrmMain::BitBtnLogosClick);
    connect(BitBtnLoadPhoto, &QPushButton::clicked, this, &TfrmMain::BitBtnLoadPhotoClick);
    connect(BitBtnPreviewBitMap, &QPushButton::clicked, this, &TfrmMain::BitBtnPreviewBitMapClick);
    connect(TrackBarGamma, &QSlider::valueChanged, this, &TfrmMain::TrackBarGammaChange);
}

void TfrmMain::LoadLogoList() {
    const QSignalBlocker block(ComboBoxLogo);
    ComboBoxLogo->clear();
    QStringList names;
    for (const QFileInfo& f : QDir(AppDir + "logos").entryInfoList({"*.ovl"}, QDir::Files))
        names << f.completeBaseName();
    names.sort(Qt::CaseInsensitive);
    ComboBoxLogo->addItems(names);
}

void TfrmMain::DrawLogoOnImageLogo(TGlyphLogo* Logo) {
    const int w = ImageLogo->width(), h = ImageLogo->height();
    QPixmap picture(w, h);
    picture.fill(ImageLogo->parentWidget()->palette().color(QPalette::Window));
    if (Logo) {
        // Drawn at size 1 and without its node, so that no selection colour applies.
        const double size = Logo->RelativeSize;
        QTreeWidgetItem* node = Logo->TreeNode;
        const TCoord origin = PaintOrigin();
        Logo->RelativeSize = 1;
        Logo->TreeNode = nullptr;
        const double scale = 0.9 * h / (Logo->UnitWidth > 1 ? Logo->UnitWidth : 1);
        TXYTransform t;
        t.SetScale(scale, -scale);
        t.SetOutTranslation(w / 2.0, h / 2.0);
        SetPaintOrigin(-Logo->UnitWidth / 2, 0);
        {
            QPainter p(&picture);
            p.setPen(Qt::black);
            Logo->Paint(p, t);
        }
        SetPaintOrigin(origin.X, origin.Y);
        Logo->RelativeSize = size;
        Logo->TreeNode = node;
    }
    ImageLogo->setPixmap(picture);
}

TfrmVovorUVU* TfrmMain::LogoEditor() {
    if (!m_logoEditor)
        m_logoEditor = new TfrmVovorUVU(this);
    return m_logoEditor;
}

void TfrmMain::BitBtnLogosClick() {
    LogoEditor()->exec();
    LoadLogoList();
    // The list was refilled: the selected logo keeps its name in it.
    if (QTreeWidgetItem* sel = TreeViewGlyphs->currentItem())
        if (auto* logo = dynamic_cast<TGlyphLogo*>(GlyphOfNode(sel))) {
            const QSignalBlocker block(ComboBoxLogo);
            ComboBoxLogo->setCurrentIndex(ComboBoxLogo->findText(LogoNameFromFile(logo->FileName)));
        }
}

void TfrmMain::showPhoto(TGlyphPhoto* photo) {
    ImagePhoto->setPixmap(QPixmap::fromImage(
        photo->Bitmap.scaled(ImagePhoto->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    TrackBarGamma->setValue(int(std::lround(photo->Gamma * 10)));
    ImageDither->setPixmap(
        QPixmap::fromImage(photo->Dithered(ImageDither->width(), ImageDither->height(), true)));
}

void TfrmMain::BitBtnLoadPhotoClick() {
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    auto* photo = sel ? dynamic_cast<TGlyphPhoto*>(GlyphOfNode(sel)) : nullptr;
    if (!photo || !AskPictureFile)
        return;
    const QString file = AskPictureFile();
    if (file.isEmpty())
        return;
    QImage picture;
    // An unreadable file leaves the photo as it was.
    if (!picture.load(file))
        return;
    photo->Bitmap = picture.convertToFormat(QImage::Format_RGB32);
    photo->Processed = false;
    photo->Filename = file;
    GlyphPropertiesChange(BitBtnLoadPhoto);
}

TfrmPreviewBitmap* TfrmMain::PreviewBitmap() {
    if (!m_preview) {
        m_preview = new TfrmPreviewBitmap(this);
        m_preview->MainGammaPosition = [this] { return TrackBarGamma->value(); };
        m_preview->SetMainGammaPosition = [this](int position) { TrackBarGamma->setValue(position); };
    }
    return m_preview;
}

void TfrmMain::BitBtnPreviewBitMapClick() {
    QTreeWidgetItem* sel = TreeViewGlyphs->currentItem();
    auto* photo = sel ? dynamic_cast<TGlyphPhoto*>(GlyphOfNode(sel)) : nullptr;
    if (!photo)
        return;
    PreviewBitmap()->GlyphPhoto = photo;
    m_preview->exec();
    m_preview->GlyphPhoto = nullptr;
}

void TfrmMain::TrackBarGammaChange() {
    const int position = TrackBarGamma->value();
    TrackBarGamma->SetSelection(std::min(position, NeutralGamma), std::max(position, NeutralGamma));
    if (!DisableGlyphPropertiesChangeEvent)
        GlyphPropertiesChange(TrackBarGamma);
}

void TfrmMain::FillTextStyleBox() {
    const QSignalBlocker block(ComboBoxGlyphTextFontStyle);
    const int index = FontStyleIndex(EditGlyphTextLabel->font());
    ComboBoxGlyphTextFontStyle->clear();
    for (int i = 0; i < 4; ++i)
        ComboBoxGlyphTextFontStyle->addItem(FontStyleName(IndexToFontStyle(i)));
    ComboBoxGlyphTextFontStyle->setCurrentIndex(index);
}

void TfrmMain::LoadFonts() {
    const QSignalBlocker blockLabel(ComboBoxExGlyphLabelFontName);
    const QSignalBlocker blockText(ComboBoxExGlyphTextFontName);
    ComboBoxExGlyphLabelFontName->clear();
    ComboBoxExGlyphTextFontName->clear();
    CurrentCustomFonts.clear();
    auto add = [this](const QString& name, int picture) {
        for (QComboBox* box : {ComboBoxExGlyphLabelFontName, ComboBoxExGlyphTextFontName}) {
            box->addItem(FontTypeIcon(picture), name, picture);
        }
    };
    QStringList custom;
    TCustomFonts().GetCustomFontNames(custom);
    custom.sort(Qt::CaseInsensitive);
    for (const QString& name : custom) {
        add(name, 1);
        CurrentCustomFonts << name;
    }
    QStringList installed = TrueTypeFamilies() + QStringList{"ROMANS", "SCRIPTS", "GREEKS"};
    installed.sort(Qt::CaseInsensitive);
    installed.removeDuplicates();
    for (const QString& name : installed) {
        if (IsStrokeFont(name))
            add(name, 1);
        else if (IsTrueTypeFont(name))
            add(name, 0);
    }
    ComboBoxExGlyphLabelFontName->setCurrentIndex(
        ComboBoxExGlyphLabelFontName->findText(DefaultRichEditFont));
    ComboBoxExGlyphTextFontName->setCurrentIndex(
        ComboBoxExGlyphTextFontName->findText(EditGlyphTextLabel->font().family()));
}

void TfrmMain::RichEditGlyphLabelSelectionChange() {
    const bool filling = DisableGlyphPropertiesChangeEvent;
    DisableGlyphPropertiesChangeEvent = true;
    QString face;
    int style = -1;
    RichEditSelectionFormat(RichEditGlyphLabel, face, style);
    ComboBoxExGlyphLabelFontName->setCurrentIndex(
        face.isEmpty() ? -1 : ComboBoxExGlyphLabelFontName->findText(face));
    ComboBoxGlyphLabelFontStyle->setCurrentIndex(style);
    DisableGlyphPropertiesChangeEvent = filling;
}

void TfrmMain::GlyphRichFontChange() {
    if (DisableGlyphPropertiesChangeEvent)
        return;
    const QString face = ComboBoxExGlyphLabelFontName->currentText();
    if (face.isEmpty())
        return;
    RichEditGlyphLabel->setFocus();
    QTextCharFormat format;
    format.setFontFamilies({face});
    // Without a selection the face is the one typing continues in.
    const bool selection = RichEditGlyphLabel->textCursor().hasSelection();
    RichEditGlyphLabel->mergeCurrentCharFormat(format);
    if (selection)
        GlyphPropertiesChange(ComboBoxExGlyphLabelFontName);
    DefaultRichEditFont = face;
}

void TfrmMain::GlyphRichStyleChange() {
    if (DisableGlyphPropertiesChangeEvent)
        return;
    const int index = ComboBoxGlyphLabelFontStyle->currentIndex();
    if (index < 0)
        return;
    RichEditGlyphLabel->setFocus();
    const TFontStyles style = IndexToFontStyle(index);
    QTextCharFormat format;
    if (RichEditGlyphLabel->textCursor().hasSelection()) {
        format.setFontWeight(style & fsBold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(style & fsItalic);
        RichEditGlyphLabel->mergeCurrentCharFormat(format);
        GlyphPropertiesChange(ComboBoxGlyphLabelFontStyle);
    } else {
        // Effects already on stay on at the insertion point.
        if (style & fsBold)
            format.setFontWeight(QFont::Bold);
        if (style & fsItalic)
            format.setFontItalic(true);
        RichEditGlyphLabel->mergeCurrentCharFormat(format);
    }
    DefaultRichEditStyle = index;
}
