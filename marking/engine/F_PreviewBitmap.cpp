/*
 * Shows the engraving dots of a photo in a scrollable dialog and lets a slider change the photo's
 * gamma, held as ten times its value. Each show and each slider move leads to TrackBarGammaChange,
 * which passes the gamma on and then fetches the dots again. The gamma goes through the callbacks
 * when they are set and straight to GlyphPhoto otherwise, so both have to be in place before the
 * dialog is shown.
 */
#include "F_PreviewBitmap.h"

#include "GlyphPhoto.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

void TTrackBar::SetSelection(int start, int end) {
    SelStart = start;
    SelEnd = end;
    update();
}

// The band is painted first so that the slider's handle lies over it. The range test also keeps
// at() from dividing by zero. With 8 pixels free at each end, a width of 416 and the range 5 to 25
// put position 15 at 8 + 400 * 10 / 20 = 208.
void TTrackBar::paintEvent(QPaintEvent* e) {
    if (SelEnd > SelStart && maximum() > minimum()) {
        QPainter p(this);
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const int span = width() - 16;
        const auto at = [&](int v) { return 8 + span * (v - minimum()) / (maximum() - minimum()); };
        p.fillRect(QRect(at(SelStart), height() / 2 - 2, at(SelEnd) - at(SelStart), 4),
                   palette().highlight());
    }
    QSlider::paintEvent(e);
}

TfrmPreviewBitmap::TfrmPreviewBitmap(QWidget* parent) : QDialog(parent) {
    setObjectName("frmPreviewBitmap");
    setWindowTitle("Engraving preview");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
    resize(400, 478);
    setMinimumSize(400, 300);

    ScrollBox = new QScrollArea(this);
    Image = new QLabel;
    ScrollBox->setWidget(Image);
    ScrollBox->setWidgetResizable(false);
    // The scroll box is black behind the dots.
    QPalette pal = ScrollBox->palette();
    pal.setColor(QPalette::Window, Qt::black);
    ScrollBox->setPalette(pal);
    ScrollBox->setBackgroundRole(QPalette::Window);

    auto* label = new QLabel("Image correction", this);
    TrackBarGamma = new TTrackBar(this);
    TrackBarGamma->setRange(5, 25);
    TrackBarGamma->setValue(15);
    TrackBarGamma->setPageStep(1);
    TrackBarGamma->setTickPosition(QSlider::TicksBothSides);
    TrackBarGamma->setTickInterval(2);
    TrackBarGamma->setToolTip("Image correction");
    ButtonClose = new QPushButton("Close", this);

    auto* panel = new QHBoxLayout;
    panel->addWidget(label);
    panel->addWidget(TrackBarGamma, 1);
    panel->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ScrollBox, 1);
    layout->addLayout(panel);

    connect(TrackBarGamma, &QSlider::valueChanged, this, &TfrmPreviewBitmap::TrackBarGammaChange);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmPreviewBitmap::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormActivate();
}

// Signals are blocked so that setValue does not run the handler; the one call at the end draws the
// dots even when the position has not changed. A gamma of 1.5 becomes position 15.
void TfrmPreviewBitmap::FormActivate() {
    const QSignalBlocker block(TrackBarGamma);
    if (MainGammaPosition)
        TrackBarGamma->setValue(MainGammaPosition());
    else if (GlyphPhoto)
        TrackBarGamma->setValue(static_cast<int>(std::lround(GlyphPhoto->Gamma * 10)));
    TrackBarGammaChange();
}

// The band runs between the mark 15 and the handle: position 10 selects 10 to 15, position 20
// selects 15 to 20, and 15 selects nothing.
void TfrmPreviewBitmap::TrackBarGammaChange() {
    const int pos = TrackBarGamma->value();
    if (pos < 16)
        TrackBarGamma->SetSelection(pos, 15);
    else
        TrackBarGamma->SetSelection(15, pos);
    if (SetMainGammaPosition) {
        SetMainGammaPosition(pos);
    } else if (GlyphPhoto) {
        GlyphPhoto->UpDate(pos * 0.1, GlyphPhoto->RelativeSize, GlyphPhoto->Offset);
        GlyphPhoto->Dithered(GlyphPhoto->Bitmap.width(), GlyphPhoto->Bitmap.height(), true);
    }
    if (GlyphPhoto) {
        QImage dots;
        QString why;
        int w, h;
        if (!GlyphPhoto->MarkingDots(w, h, &why)) {
            // Too many dots to draw: the reason, naming the setting, takes their place.
            Image->setWordWrap(true);
            Image->setStyleSheet("color: white"); // on the black scroll box
            Image->setText(why);
            Image->adjustSize();
            return;
        }
        GlyphPhoto->MarkingBitmapAssignTo(&dots);
        Image->setPixmap(QPixmap::fromImage(dots));
        // The scroll area does not resize its widget, so the label takes the picture's size
        // itself.
        Image->resize(dots.size());
    }
}
