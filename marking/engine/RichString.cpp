#include "RichString.h"

#include <QTextCursor>
#include <QTextDocument>

int TRichString::Add(const QString& Text, const QString& Font, TFontStyles Style) {
    m_items.push_back({Text, Font, Style});
    return int(m_items.size()) - 1;
}

void TRichString::Delete(int Index) {
    m_items.remove(Index);
}

void TRichString::GetFromRichEdit(QTextDocument* RichEdit) {
    if (!RichEdit)
        return;
    Clear();
    QTextCursor c(RichEdit);
    c.setPosition(0);
    // The format of the first character (the cursor at 0 reports the format before it).
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    // What the format leaves unset comes from the document's default font, not from the font
    // at the editor's own cursor.
    const QFont font = c.charFormat().font().resolve(RichEdit->defaultFont());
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

void TRichString::SetToRichEdit(QTextDocument* RichEdit, double PointSize) const {
    if (!RichEdit)
        return;
    QTextCursor c(RichEdit);
    // Removed through a cursor, not by clearing the document: an editor's own cursor keeps the
    // format it types in.
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    for (const TRichSegment& seg : m_items) {
        QTextCharFormat f;
        f.setFontFamilies({seg.Font});
        f.setFontWeight(seg.Style & fsBold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(seg.Style & fsItalic);
        f.setFontUnderline(seg.Style & fsUnderline);
        f.setFontStrikeOut(seg.Style & fsStrikeOut);
        if (PointSize > 0)
            f.setFontPointSize(PointSize);
        c.insertText(seg.Text, f);
    }
}
