#include "highlight.h"

#include "Globals.h"

#include <QRegularExpression>
#include <QTextEdit>

namespace {
const QString elementTable = QStringLiteral("ET(?=\\[)");

QTextCharFormat colour(Qt::GlobalColor c) {
    QTextCharFormat format;
    format.setForeground(c);
    return format;
}
} // namespace

highlight::highlight(QTextEdit* parent) : QSyntaxHighlighter(parent->document()) {
    const QString& s = statementStartPattern;
    rules.insert("\"[^\"]*\"", colour(Qt::magenta));
    rules.insert(s + "ELSE", colour(Qt::blue));
    rules.insert(s + "ENDIF", colour(Qt::blue));
    // ET before "[" when a "]" follows somewhere on the line; that last part is checked apart, as
    // a look-ahead to the line's end at each "ET[" would take time in the square of the line's length.
    rules.insert(s + elementTable, colour(Qt::blue));
    rules.insert(s + "[A-Z]{2}(?!\\w*(\\[\\w*\\])?\\s*=)", colour(Qt::blue));
    rules.insert(s + "[A-Z]{2}(?=[A-HW-ZST]\\s*=)", colour(Qt::blue));
    rules.insert("(^|JP|JS)\\s*#\\w{1,7}", colour(Qt::red));
    rules.insert("@[A-Z]{2,4}", colour(Qt::darkGreen));
    rules.insert("P[12]((CD)|(CH)|(NM)|(ST))", colour(Qt::darkGreen));
    rules.insert("TIME", colour(Qt::darkGreen));
    rules.insert("_[A-Z]{2}", colour(Qt::darkGreen));
    for (auto rule = rules.cbegin(); rule != rules.cend(); ++rule) {
        expressions << QRegularExpression(rule.key());
        expressions.last().optimize();
    }
}

void highlight::highlightBlock(const QString& text) {
    const qsizetype lastClose = text.lastIndexOf(u']');
    // Each match checks the text from its offset to the end unless told it is valid: checked once
    // here, else a line of many statements would take time in the square of its length.
    const auto checked = QStringView(text).isValidUtf16()
                             ? QRegularExpression::DontCheckSubjectStringMatchOption
                             : QRegularExpression::NoMatchOption;
    auto compiled = expressions.cbegin();
    for (auto rule = rules.cbegin(); rule != rules.cend(); ++rule, ++compiled) {
        const QRegularExpression& expression = *compiled;
        qsizetype from = 0;
        QRegularExpressionMatch match;
        while ((match = expression.match(text, from, QRegularExpression::NormalMatch, checked)).hasMatch()) {
            const qsizetype p = match.capturedStart();
            const qsizetype length = match.capturedLength();
            if (length == 0)
                break;
            if (rule.key().endsWith(elementTable) && lastClose < p + length) {
                from = p + length;
                continue;
            }
            // The ";" that starts a statement keeps its colour.
            if (match.captured(1) == ";")
                setFormat(int(p + 1), int(length - 1), rule.value());
            else
                setFormat(int(p), int(length), rule.value());
            from = p + length;
        }
    }

    static const QRegularExpression comment(statementStartPattern + "('|NO)[^;]*");
    static const QRegularExpression assignment(statementStartPattern + "NO\\w{0,6}=");
    qsizetype from = 0;
    QRegularExpressionMatch match;
    while ((match = comment.match(text, from, QRegularExpression::NormalMatch, checked)).hasMatch()) {
        const qsizetype p = match.capturedStart();
        const qsizetype length = match.capturedLength();
        if (length == 0)
            break;
        if (!assignment.match(text.mid(p, length)).hasMatch())
            setFormat(int(p), int(length), colour(Qt::gray));
        from = p + length;
    }

    if (text.size() > 79)
        setFormat(79, int(text.size() - 79), colour(Qt::red));

    static const QRegularExpression remLine("^REM.*$");
    if (remLine.match(text).hasMatch())
        setFormat(0, int(text.size()), colour(Qt::lightGray));
}
