// The symbol picker: chooses characters of an installed font by their look. In rich mode it inserts
// them into a copy of a rich label at its cursor; in list mode it edits a symbol list of one font.
#pragma once

#include "marking/engine/FontStyles.h"

#include <QDialog>
#include <QString>
#include <QVector>

class QColor;
class QComboBox;
class QPainter;
class QRect;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTextEdit;

// A symbol list and the cursor of its grid (one cell per character plus an empty last one).
struct TSymbolListEdit {
    QString Text;
    int Cursor = 0; // 0 .. Text.size()

    void Insert(QChar c); // becomes character Cursor; the cursor moves one to the right
    void Delete();        // removes the character under the cursor, if any
    void Clear();
};

// The characters of a font in ascending order: a stroke font's table, else the characters the
// TrueType font covers.
QVector<ushort> SymbolTableOf(const QString& fontName);
// One character in a box: a stroke font with its own strokes (the system has no such face), any
// other font as the system draws it.
void DrawSymbol(QPainter& painter, const QRect& box, const QString& fontName, TFontStyles style, QChar c,
                const QColor& ink);

class TfrmSymbols : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSymbols(QWidget* parent = nullptr);

    // Set by the caller before Execute, read after it.
    QString SymbolString;
    QString SymbolFont;
    TFontStyles SymbolStyle = 0;
    bool UseRichEdit = true;

    // Shows the dialog modally; true when it was closed with OK.
    bool Execute();

    void FillFontList();
    void BuildSymbolTable(const QString& FontName);

    // Handlers.
    void FormShow();
    void FormActivate();
    void ComboBoxExFontsClick();
    void ComboBoxStyleClick();
    void DrawGridSymbolsClick();
    void DrawGridSymbolsDblClick();
    void DrawGridSymbolStringClick();
    void BitBtnInsertClick();
    void BitBtnDeleteClick();
    void BitBtnClearClick();
    void BitBtnInsertRichClick();
    void RichEditSelectionChange();

    // The symbol table and the selected symbol.
    QVector<ushort> Symbols;
    int SelectedSymbol = 0;
    // The list being edited in list mode.
    TSymbolListEdit List;

    QListWidget* ComboBoxExFonts;
    QComboBox* ComboBoxStyle;
    QFrame* PanelSymbol;
    QLabel* ImageSymbol;
    QTableWidget* DrawGridSymbols;
    QTableWidget* DrawGridSymbolString;
    QGroupBox* GroupBoxSelected; // "Selected symbols"
    QGroupBox* GroupBoxLabel;    // "Label"
    QPushButton* BitBtnInsert;
    QPushButton* BitBtnDelete;
    QPushButton* BitBtnClear;
    QPushButton* BitBtnInsertRich;
    QPushButton* BitBtnOK;
    QPushButton* BitBtnCancel;
    QTextEdit* RichEdit;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Selects Execute's starting font and style in the lists.
    void Prepare();
    void selectFont(const QString& name);
    void applyGridFonts();
    void showSymbolString();
    void drawPreview(QChar c, const QColor& background);
    bool m_following = false;
};

extern TfrmSymbols* frmSymbols;
