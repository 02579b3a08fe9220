#include "RichString.h"

#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextEdit>

int TRichString::Add(const QString& Text, const QString& Font, TFontStyles Style) {
    m_items.push_back({Text, Font, Style});
    return int(m_items.size()) - 1;
}

void TRichString::Delete(int Index) {
    m_items.remove(Index);
}

void TRichString::GetFromRichEdit(QTextEdit* RichEdit) {
    if (!RichEdit)
        return;
    // No selection-change handler runs while the edit is read.
    const QSignalBlocker block(RichEdit);
    Clear();
    QTextCursor c(RichEdit->document());
    c.setPosition(0);
    // The format of the first character (the cursor at 0 reports the format before it).
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    // What the format leaves unset comes from the document's default font, not from the font
    // at the edit's own cursor.
    const QFont font = c.charFormat().font().resolve(RichEdit->document()->defaultFont());
    QString family = font.families().value(0);
    if (family.isEmpty())
        family = font.family();
    TFontStyles st = 0;
    if (font.weight() >= QFont::Bold)
        st |= fsBold;
    if (font.italic())
        st |= fsItalic;
    if (font.underline())
        st |= fsUnderline;
    if (font.strikeOut())
        st |= fsStrikeOut;
    Add(RichEdit->toPlainText(), family, st);
}

void TRichString::SetToRichEdit(QTextEdit* RichEdit) const {
    if (!RichEdit)
        return;
    const QSignalBlocker block(RichEdit);
    RichEdit->clear();
    QTextCursor c(RichEdit->document());
    const double size = RichEdit->font().pointSizeF();
    for (const TRichSegment& seg : m_items) {
        QTextCharFormat f;
        f.setFontFamilies({seg.Font});
        f.setFontWeight(seg.Style & fsBold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(seg.Style & fsItalic);
        f.setFontUnderline(seg.Style & fsUnderline);
        f.setFontStrikeOut(seg.Style & fsStrikeOut);
        if (size > 0)
            f.setFontPointSize(size);
        c.insertText(seg.Text, f);
    }
    c.setPosition(c.position());
    RichEdit->setTextCursor(c);
}
