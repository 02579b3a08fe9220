// A Scope source box: a combo box whose items read "name description". In a narrow panel it keeps
// the whole name in view and cuts the description only between words, marking the cut.
#pragma once

#include <QComboBox>

class ScopeSourceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ScopeSourceBox(QWidget* parent = nullptr);

    // The text shown for `text` in `width` pixels: whole words from the front, the first (the
    // source's name) always, and "..." where words were left out.
    static QString fitted(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
};
