// The main form's logo and photo controls: the logo list and its picture, the logo editor, photo
// loading, the gamma track bar and the engraving preview.
#include "EngineServices.h"
#include "F_FontMetrix.h"
#include "F_Main.h"
#include "F_PreviewBitmap.h"
#include "F_VovorUVU.h"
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
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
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

} // namespace

void TfrmMain::buildPanelControls(QGridLayout* props, QWidget* parent, QWidget* tools) {
    ImageDefaultBitmap = QImage(64, 64, QImage::Format_RGB32);
    ImageDefaultBitmap.fill(Qt::white);

    ComboBoxLogo = new QComboBox(parent);
    ComboBoxLogo->setObjectName("ComboBoxLogo");
    ImageLogo = Picture(parent, "ImageLogo", 160, 64);
    int row = props->rowCount();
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
