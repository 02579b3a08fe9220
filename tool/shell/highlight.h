// Colours a controller program line by line: commands, labels, strings, operands, comments, REM
// lines and the columns beyond the 79th.
#pragma once

#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextEdit;

class highlight : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit highlight(QTextEdit* parent);

protected:
    void highlightBlock(const QString& text) override;

private:
    // Applied in key order, so a later pattern overrides an earlier one.
    QMap<QString, QTextCharFormat> rules;
    // The rules' patterns compiled once, in the map's order.
    QList<QRegularExpression> expressions;
};
