/*
 * Draws a combo box whose current text is shortened at paint time only, so the stored items keep
 * their full text.
 */
#include "ScopeSourceBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

ScopeSourceBox::ScopeSourceBox(QWidget* parent) : QComboBox(parent) {
    // Room for a source name such as "_RPA" or "@AN[8]" whatever the panel's width.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
}

QString ScopeSourceBox::fitted(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // A single word comes back whole even if too wide; value(0) also copes with an empty list.
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    QString shown = words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString longer = shown + " " + words[i];
        // Room for the mark is counted before a word is taken: "_RPA motor A position" may become
        // "_RPA motor ...".
        if (metrics.horizontalAdvance(longer + " ...") > width)
            break;
        shown = longer;
    }
    return words.size() > 1 ? shown + " ..." : shown;
}

void ScopeSourceBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // Only the label's copy of the text changes, measured against the edit field without the
    // arrow.
    option.currentText = fitted(option.currentText, fontMetrics(), field.width() - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
