// The segments of a rich label (text, font, style) and their exchange with a rich text document
// (the label editor's).
#pragma once

#include "FontStyles.h"

#include <QString>
#include <QVector>

class QTextDocument;

struct TRichSegment {
    QString Text;
    QString Font;
    TFontStyles Style = 0;
};

class TRichString {
public:
    int Count() const { return int(m_items.size()); }
    int Add(const QString& Text, const QString& Font, TFontStyles Style);
    void Delete(int Index);
    void Clear() { m_items.clear(); }
    TRichSegment GetRichSegment(int Index) const { return m_items.at(Index); }
    QString GetText(int Index) const { return m_items.at(Index).Text; }
    void SetText(int Index, const QString& St) { m_items[Index].Text = St; }
    void SavetoFile(const QString&) {}
    void LoadFromFile(const QString&) {}

    // Reads the whole text of the document as one segment, in the font and style at its start.
    void GetFromRichEdit(QTextDocument* RichEdit);
    // Replaces the document's text by the segments, each in its font and style, at PointSize when
    // that is above 0 (the editor's font size).
    void SetToRichEdit(QTextDocument* RichEdit, double PointSize) const;

private:
    QVector<TRichSegment> m_items;
};
