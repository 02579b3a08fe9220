// "Engraving preview": the dots of a photo at marking resolution, with the image correction.
#pragma once

#include <QDialog>
#include <QSlider>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class TGlyphPhoto;

// A track bar that also shows a selected range.
class TTrackBar : public QSlider {
public:
    explicit TTrackBar(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {}
    void SetSelection(int start, int end);
    int SelStart = 0, SelEnd = 0;

protected:
    void paintEvent(QPaintEvent* e) override;
};

class TfrmPreviewBitmap : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPreviewBitmap(QWidget* parent = nullptr);

    TGlyphPhoto* GlyphPhoto = nullptr;

    QScrollArea* ScrollBox;
    QLabel* Image;
    TTrackBar* TrackBarGamma;
    QPushButton* ButtonClose;

    // The main form's gamma track bar: read its position, and move it (its own handler then
    // updates the photo's gamma). Without them the form keeps the photo's gamma itself.
    std::function<int()> MainGammaPosition;
    std::function<void(int)> SetMainGammaPosition;

    void FormActivate();

public slots:
    void TrackBarGammaChange();

protected:
    void showEvent(QShowEvent* e) override;
};
