/*
 * Lets the user pick characters from a font and collects them either in a symbol string or in a
 * rich label, depending on UseRichEdit. Control runs from the font list through
 * ComboBoxExFontsClick, which sets SymbolFont, rebuilds Symbols and refills the grid; a click
 * there turns the cell into SelectedSymbol, and the insert handlers use that as an index into
 * Symbols. The fields must be set before Execute, because Prepare derives the starting selection
 * from them and showing the dialog then fills the grid. In rich mode data also flows back: moving
 * the label's cursor changes the lists, and m_following stops the two directions from triggering
 * each other.
 */
#include "F_Symbols.h"

#include "marking/engine/Contour.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/F_FontMetrix.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

TfrmSymbols* frmSymbols = nullptr;

namespace {

constexpr int kColumns = 16;
constexpr int kSymbolCell = 41;
constexpr int kStringCell = 45;

// A grid cell: its background and selection as the style draws them, the character as the font
// draws it (DrawSymbol).
class TSymbolCellDelegate : public QStyledItemDelegate {
public:
    // Keeps the form rather than a font, so each paint uses the SymbolFont and SymbolStyle of that
    // moment and a font change needs no new delegate.
    TSymbolCellDelegate(const TfrmSymbols* form, QObject* parent)
        : QStyledItemDelegate(parent), m_form(form) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        // The text is taken out before the style draws the cell; left in, the character would
        // appear twice, once from the style and once from DrawSymbol.
        const QString text = o.text;
        o.text.clear();
        const QWidget* w = option.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
        // Cells without a character, such as those after the last symbol of the last row, are
        // finished here.
        if (text.isEmpty())
            return;
        const QColor ink = o.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                 : QPalette::Text);
        DrawSymbol(*painter, option.rect.adjusted(2, 2, -2, -2), m_form->SymbolFont, m_form->SymbolStyle,
                   text[0], ink);
    }

private:
    const TfrmSymbols* m_form;
};

// The height is raised to at least 1 because QFont does not accept a pixel size of zero or less.
QFont StyledFont(const QString& name, TFontStyles style, int pixelHeight) {
    QFont f(name);
    f.setPixelSize(std::max(1, pixelHeight));
    f.setBold(style & fsBold);
    f.setItalic(style & fsItalic);
    return f;
}

// Reduces a font to the two flags handled here, bold and italic; other attributes such as
// underline are dropped.
TFontStyles StyleOf(const QFont& f) {
    return (f.bold() ? fsBold : 0u) | (f.italic() ? fsItalic : 0u);
}

QIcon FontTypeIcon(int kind) {
    // 0 TrueType, 1 stroke font
    QPixmap p(16, 16);
    // A new QPixmap has undefined contents, so it is cleared before the letter is drawn.
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setPen(kind == 0 ? Qt::darkBlue : Qt::darkGreen);
    QFont f = painter.font();
    f.setPixelSize(12);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(p.rect(), Qt::AlignCenter, kind == 0 ? "T" : "S");
    return QIcon(p);
}

} // namespace

// With Text "AB" and Cursor 1, inserting X gives "AXB" and Cursor 2, so repeated inserts come out
// in the order typed. The clamp brings a cursor outside the text back to its nearest end.
void TSymbolListEdit::Insert(QChar c) {
    Cursor = std::clamp(Cursor, 0, int(Text.size()));
    Text.insert(Cursor, c);
    ++Cursor;
}

// The cursor stays where it is, so the following character moves under it and repeated calls eat
// the text to the right. On the empty last cell Cursor equals the size and nothing happens.
void TSymbolListEdit::Delete() {
    if (Cursor >= 0 && Cursor < Text.size())
        Text.remove(Cursor, 1);
}

void TSymbolListEdit::Clear() {
    Text.clear();
    Cursor = 0;
}

// Stroke fonts are built from their outline and drawn as polylines, other fonts go through
// drawText. The painter's state is saved and restored, so pen, font and antialiasing do not leak
// into the caller's drawing.
void DrawSymbol(QPainter& painter, const QRect& box, const QString& fontName, TFontStyles style, QChar c,
                const QColor& ink) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (IsStrokeFont(fontName)) {
        // The font's own strokes: the system knows no such face and would show another one's
        // letters (GREEKS "a" is an alpha).
        double origin = 0, blackBox = 0, advance = 0;
        // The outline belongs to this function and is freed at the end of the block. It may be
        // null; both loops test for that and then draw nothing.
        std::unique_ptr<TContourList> outline(
            BuildCharOutline(fontName, style, c.unicode(), origin, blackBox, advance));
        // The cell height of the font is the unit: the character sits in it as it would on a line.
        const double scale = 0.8 * std::min(box.height(), box.width());
        // Finds the horizontal extent over the vertices of all contours. The flag makes the first
        // vertex set both ends; without it the starting zeros would count, and a character from
        // 0.2 to 0.6 would be measured from 0.
        double left = 0, right = 0;
        bool any = false;
        for (int i = 0; outline && i < outline->Count(); ++i)
            for (int k = 0; k < outline->GetContour(i)->Count(); ++k) {
                const double x = outline->GetContour(i)->GetVertex(k).X;
                left = any ? std::min(left, x) : x;
                right = any ? std::max(right, x) : x;
                any = true;
            }
        const QPointF centre = QRectF(box).center();
        // Horizontally the drawn extent is centred, vertically the baseline has a fixed place, so
        // characters keep their relative heights. For an 80 by 80 box at the origin scale is 64:
        // an extent from 0.1 to 0.5 gives dx = 40 - 64 * 0.3 = 20.8, and the baseline is 40 + 22.4
        // = 62.4.
        const double dx = centre.x() - scale * (left + right) / 2, baseline = centre.y() + scale * 0.35;
        // The line grows with the character, 2.56 pixels at scale 64, but does not get thinner
        // than one pixel in small cells.
        painter.setPen(QPen(ink, std::max(1.0, scale / 25), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (int i = 0; outline && i < outline->Count(); ++i) {
            const TContour* contour = outline->GetContour(i);
            // Outline Y grows upwards and painter Y downwards, which is why Y is subtracted from
            // the baseline below.
            QPolygonF line;
            for (int k = 0; k < contour->Count(); ++k)
                line << QPointF(dx + scale * contour->GetVertex(k).X,
                                baseline - scale * contour->GetVertex(k).Y);
            painter.drawPolyline(line);
        }
    } else {
        painter.setPen(ink);
        painter.setFont(StyledFont(fontName, style, std::max(1, box.height() - 3)));
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString(c));
    }
    painter.restore();
}

// A font that is neither a stroke font nor a TrueType font gives an empty table, which callers
// must accept.
QVector<ushort> SymbolTableOf(const QString& fontName) {
    QVector<ushort> table;
    if (IsStrokeFont(fontName) || IsTrueTypeFont(fontName)) {
        // Both kinds answer from their own tables: the stroke table, or the TrueType face's
        // character map, so that what is offered here is what marking can draw.
        const int first = FontFirstChar(fontName), last = FontLastChar(fontName);
        // The counter is an int on purpose: a ushort would wrap from 0xFFFF to 0 and the loop
        // could not end. The upper limit also keeps each code within the table's ushort.
        for (int code = first; code <= last && code <= 0xFFFF; ++code) {
            if (code >= 0xD800 && code <= 0xDFFF)
                continue; // halves of surrogate pairs are no characters
            // The range from first to last may have gaps, so each code is asked for separately.
            if (FontHasChar(fontName, ushort(code)))
                table.append(ushort(code));
        }
    }
    return table;
}

// Builds the widgets, connects them and then fills the lists; FillFontList needs both the font
// list and PanelSymbol to exist. The new form also becomes the global frmSymbols.
TfrmSymbols::TfrmSymbols(QWidget* parent) : QDialog(parent) {
    frmSymbols = this;
    setObjectName("frmSymbols");
    setWindowTitle("Symbols");

    auto* layout = new QGridLayout(this);
    ComboBoxExFonts = new QListWidget();
    ComboBoxExFonts->setObjectName("ComboBoxExFonts");
    auto* fonts = new QGroupBox("Fonts");
    (new QVBoxLayout(fonts))->addWidget(ComboBoxExFonts);
    layout->addWidget(fonts, 0, 0, 2, 1);

    ComboBoxStyle = new QComboBox();
    ComboBoxStyle->setObjectName("ComboBoxStyle");
    auto* style = new QGroupBox("Font Style");
    (new QVBoxLayout(style))->addWidget(ComboBoxStyle);
    layout->addWidget(style, 2, 0);

    PanelSymbol = new QFrame();
    PanelSymbol->setObjectName("PanelSymbol");
    PanelSymbol->setAutoFillBackground(true);
    ImageSymbol = new QLabel(PanelSymbol);
    ImageSymbol->setObjectName("ImageSymbol");
    ImageSymbol->setFixedSize(100, 100);
    (new QVBoxLayout(PanelSymbol))->addWidget(ImageSymbol);
    auto* selected = new QGroupBox("Selected Symbol");
    (new QVBoxLayout(selected))->addWidget(PanelSymbol);
    layout->addWidget(selected, 3, 0);

    DrawGridSymbols = new QTableWidget(1, kColumns);
    DrawGridSymbols->setObjectName("DrawGridSymbols");
    DrawGridSymbols->setToolTip("Double click to Insert");
    DrawGridSymbols->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DrawGridSymbols->setSelectionMode(QAbstractItemView::SingleSelection);
    DrawGridSymbols->horizontalHeader()->hide();
    DrawGridSymbols->verticalHeader()->hide();
    DrawGridSymbols->horizontalHeader()->setDefaultSectionSize(kSymbolCell);
    DrawGridSymbols->verticalHeader()->setDefaultSectionSize(kSymbolCell);
    DrawGridSymbols->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DrawGridSymbols->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Sixteen columns of 41 pixels make 656; the extra 24 leave room beside them, so that the
    // columns fit with the horizontal scroll bar off.
    DrawGridSymbols->setMinimumWidth(kColumns * kSymbolCell + 24);
    // A view does not take ownership of its delegate, so the grid is given as its parent and
    // deletes it.
    DrawGridSymbols->setItemDelegate(new TSymbolCellDelegate(this, DrawGridSymbols));
    auto* available = new QGroupBox("Available symbols ");
    (new QVBoxLayout(available))->addWidget(DrawGridSymbols);
    layout->addWidget(available, 0, 1, 2, 1);

    DrawGridSymbolString = new QTableWidget(1, 1);
    DrawGridSymbolString->setObjectName("DrawGridSymbolString");
    DrawGridSymbolString->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DrawGridSymbolString->setSelectionMode(QAbstractItemView::SingleSelection);
    DrawGridSymbolString->horizontalHeader()->hide();
    DrawGridSymbolString->verticalHeader()->hide();
    DrawGridSymbolString->horizontalHeader()->setDefaultSectionSize(kStringCell);
    DrawGridSymbolString->verticalHeader()->setDefaultSectionSize(kStringCell);
    DrawGridSymbolString->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DrawGridSymbolString->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DrawGridSymbolString->setFixedHeight(kStringCell + 24);
    DrawGridSymbolString->setItemDelegate(new TSymbolCellDelegate(this, DrawGridSymbolString));
    BitBtnInsert = new QPushButton("Insert");
    BitBtnInsert->setObjectName("BitBtnInsert");
    BitBtnDelete = new QPushButton("Delete");
    BitBtnDelete->setObjectName("BitBtnDelete");
    BitBtnClear = new QPushButton("Clear All");
    BitBtnClear->setObjectName("BitBtnClear");
    GroupBoxSelected = new QGroupBox("Selected symbols");
    auto* sl = new QGridLayout(GroupBoxSelected);
    sl->addWidget(DrawGridSymbolString, 0, 0, 1, 3);
    sl->addWidget(BitBtnInsert, 1, 0);
    sl->addWidget(BitBtnDelete, 1, 1);
    sl->addWidget(BitBtnClear, 1, 2);
    layout->addWidget(GroupBoxSelected, 2, 1);

    RichEdit = new QTextEdit();
    RichEdit->setObjectName("RichEdit");
    QFont richFont("Arial");
    // Must be set in pixels: the font and style handlers read pixelSize() back from this font, and
    // a size given in points would return -1.
    richFont.setPixelSize(37);
    RichEdit->setFont(richFont);
    RichEdit->setLineWrapMode(QTextEdit::NoWrap);
    RichEdit->setAcceptRichText(true);
    RichEdit->setFixedHeight(60);
    RichEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit->installEventFilter(this);
    BitBtnInsertRich = new QPushButton("Insert");
    BitBtnInsertRich->setObjectName("BitBtnInsertRich");
    GroupBoxLabel = new QGroupBox("Label");
    auto* ll = new QHBoxLayout(GroupBoxLabel);
    ll->addWidget(RichEdit, 1);
    ll->addWidget(BitBtnInsertRich);
    layout->addWidget(GroupBoxLabel, 3, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    BitBtnOK = new QPushButton("OK");
    BitBtnOK->setObjectName("BitBtnOK");
    BitBtnCancel = new QPushButton("Cancel");
    BitBtnCancel->setObjectName("BitBtnCancel");
    buttons->addWidget(BitBtnOK);
    buttons->addWidget(BitBtnCancel);
    layout->addLayout(buttons, 4, 0, 1, 2);

    // These list and grid signals come from the user's clicks and choices, not from
    // setCurrentItem, setCurrentIndex or setCurrentCell. Code that changes a selection therefore
    // has to call the matching handler itself.
    connect(ComboBoxExFonts, &QListWidget::itemClicked, this, &TfrmSymbols::ComboBoxExFontsClick);
    connect(ComboBoxStyle, &QComboBox::activated, this, &TfrmSymbols::ComboBoxStyleClick);
    connect(DrawGridSymbols, &QTableWidget::cellClicked, this, &TfrmSymbols::DrawGridSymbolsClick);
    connect(DrawGridSymbols, &QTableWidget::cellDoubleClicked, this, &TfrmSymbols::DrawGridSymbolsDblClick);
    connect(DrawGridSymbolString, &QTableWidget::cellClicked, this, &TfrmSymbols::DrawGridSymbolStringClick);
    connect(BitBtnInsert, &QPushButton::clicked, this, &TfrmSymbols::BitBtnInsertClick);
    connect(BitBtnDelete, &QPushButton::clicked, this, &TfrmSymbols::BitBtnDeleteClick);
    connect(BitBtnClear, &QPushButton::clicked, this, &TfrmSymbols::BitBtnClearClick);
    connect(BitBtnInsertRich, &QPushButton::clicked, this, &TfrmSymbols::BitBtnInsertRichClick);
    connect(RichEdit, &QTextEdit::cursorPositionChanged, this, &TfrmSymbols::RichEditSelectionChange);
    connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate
    UseRichEdit = true;
    FillFontList();
    // Items are added in index order, so a position in the box converts to a style with
    // IndexToFontStyle and back with FontStyleToIndex.
    for (int i = 0; i < 4; ++i)
        ComboBoxStyle->addItem(FontStyleName(IndexToFontStyle(i)));
}

bool TfrmSymbols::eventFilter(QObject* watched, QEvent* event) {
    // The label is one line: returns are not typed into it.
    if (watched == RichEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true swallows the key, whether from the main keys or the keypad; modifiers are
        // not looked at, so Shift+Return is stopped too.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSymbols::FillFontList() {
    ComboBoxExFonts->clear();
    QStringList names = QFontDatabase::families();
    // The stroke fonts are the engine's own, listed as installed fonts.
    for (const char* stroke : {"ROMANS", "SCRIPTS", "GREEKS"})
        if (IsStrokeFont(stroke) && CurrentStrokeTable && !CurrentStrokeTable->isEmpty() &&
            !names.contains(stroke))
            names << stroke;
    // The stroke fonts were appended at the end; sorting without regard to case puts them among
    // the others.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& name : names) {
        // The stroke test comes first, as in DrawSymbol, so a name that is both gets the icon of
        // the way it is drawn. Names that are neither kind are left out.
        if (IsStrokeFont(name))
            ComboBoxExFonts->addItem(new QListWidgetItem(FontTypeIcon(1), name));
        else if (IsTrueTypeFont(name))
            ComboBoxExFonts->addItem(new QListWidgetItem(FontTypeIcon(0), name));
    }
    selectFont(PanelSymbol->font().family());
}

// Matches the whole name without regard to case. If it is not listed, the selection is removed,
// and ComboBoxExFontsClick then falls back to Arial. Only the list changes here; SymbolFont and
// the grid wait for that handler.
void TfrmSymbols::selectFont(const QString& name) {
    const QList<QListWidgetItem*> found = ComboBoxExFonts->findItems(name, Qt::MatchFixedString);
    if (found.isEmpty()) {
        ComboBoxExFonts->setCurrentRow(-1);
        ComboBoxExFonts->clearSelection();
    } else {
        ComboBoxExFonts->setCurrentItem(found.first());
    }
}

void TfrmSymbols::BuildSymbolTable(const QString& FontName) {
    Symbols = SymbolTableOf(FontName);
}

// Rich mode starts from the font at the label's cursor, list mode from the caller's SymbolFont,
// SymbolStyle and SymbolString. A font missing from the list is replaced by Arial. The grid is not
// filled yet; that follows when the dialog is shown.
void TfrmSymbols::Prepare() {
    if (UseRichEdit) {
        const QFont f = RichEdit->currentFont();
        if (ComboBoxExFonts->findItems(f.family(), Qt::MatchFixedString).isEmpty())
            selectFont("Arial");
        else
            selectFont(f.family());
        ComboBoxStyle->setCurrentIndex(FontStyleToIndex(StyleOf(f)));
    } else {
        if (ComboBoxExFonts->findItems(SymbolFont, Qt::MatchFixedString).isEmpty())
            selectFont("Arial");
        else
            selectFont(SymbolFont);
        ComboBoxStyle->setCurrentIndex(FontStyleToIndex(SymbolStyle));
        List.Text = SymbolString;
        // Starts on the empty last cell, so inserted symbols are appended.
        List.Cursor = List.Text.size();
        showSymbolString();
    }
}

// SymbolString, SymbolFont and SymbolStyle change while the dialog is being used, so after false
// they may differ from what the caller put in.
bool TfrmSymbols::Execute() {
    Prepare();
    return exec() == QDialog::Accepted;
}

// FormShow goes first because FormActivate ends by giving the focus to an insert button, whose
// group must be visible by then.
void TfrmSymbols::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
    FormActivate();
}

void TfrmSymbols::FormShow() {
    GroupBoxLabel->setVisible(UseRichEdit);
    GroupBoxSelected->setVisible(!UseRichEdit);
    QPushButton* insert = UseRichEdit ? BitBtnInsertRich : BitBtnInsert;
    QWidget::setTabOrder(insert, DrawGridSymbols);
}

// Runs the font handler once as if the starting font had been clicked, which fills the grid
// Prepare left alone.
void TfrmSymbols::FormActivate() {
    ComboBoxExFontsClick();
}

void TfrmSymbols::applyGridFonts() {
    DrawGridSymbols->setFont(StyledFont(SymbolFont, SymbolStyle, kSymbolCell - 5));
    DrawGridSymbolString->setFont(StyledFont(SymbolFont, SymbolStyle, kStringCell - 5));
}

// Takes font and style from the current list entries, so callers select those first. It then
// rebuilds everything that depends on them: Symbols, the grid, the string's cells, the preview and
// the label's typing font.
void TfrmSymbols::ComboBoxExFontsClick() {
    QListWidgetItem* item = ComboBoxExFonts->currentItem();
    SymbolFont = item ? item->text() : QString("Arial");
    SymbolStyle = IndexToFontStyle(std::max(0, ComboBoxStyle->currentIndex()));
    applyGridFonts();
    setWindowTitle(SymbolFont);
    // Repaint now, without running other pending events in the middle of the change.
    DrawGridSymbols->repaint();
    DrawGridSymbolString->repaint();
    BuildSymbolTable(SymbolFont);

    const int count = Symbols.size();
    DrawGridSymbols->clearContents();
    // Rounds up to whole rows: 16 symbols take 1 row, 17 take 2, 100 take 99 / 16 + 1 = 7. An
    // empty table keeps one blank row.
    DrawGridSymbols->setRowCount(count == 0 ? 1 : (count - 1) / kColumns + 1);
    for (int i = 0; i < count; ++i) {
        // Symbol i goes to row i / 16 and column i % 16, so symbol 35 is at row 2, column 3;
        // DrawGridSymbolsClick reverses this and must use the same column count. The table owns
        // the item.
        auto* cell = new QTableWidgetItem(QString(QChar(Symbols[i])));
        cell->setTextAlignment(Qt::AlignCenter);
        DrawGridSymbols->setItem(i / kColumns, i % kColumns, cell);
    }
    // The old position means nothing in the new table, so the selection returns to the first
    // symbol; DrawGridSymbolsClick below brings SelectedSymbol into line.
    DrawGridSymbols->setCurrentCell(0, 0);
    showSymbolString();
    DrawGridSymbolsClick();

    QTextCharFormat fmt;
    fmt.setFontFamilies({SymbolFont});
    fmt.setProperty(QTextFormat::FontPixelSize, RichEdit->font().pixelSize());
    // RichEditSelectionChange may already be running and have set the flag, so the earlier value
    // is put back rather than false. While it is set, signals raised by the merge are ignored.
    const bool following = m_following;
    m_following = true;
    RichEdit->mergeCurrentCharFormat(fmt);
    m_following = following;
}

// A style change leaves the set of characters alone, so Symbols and the selected cell are kept and
// only the looks are renewed.
void TfrmSymbols::ComboBoxStyleClick() {
    SymbolStyle = IndexToFontStyle(std::max(0, ComboBoxStyle->currentIndex()));
    applyGridFonts();
    DrawGridSymbolsClick();
    QTextCharFormat fmt;
    // Weight and italic are both set explicitly, so choosing a plain style also removes them; the
    // family is not in the format and stays as it was.
    fmt.setFontWeight(SymbolStyle & fsBold ? QFont::Bold : QFont::Normal);
    fmt.setFontItalic(SymbolStyle & fsItalic);
    fmt.setProperty(QTextFormat::FontPixelSize, RichEdit->font().pixelSize());
    const bool following = m_following;
    m_following = true;
    RichEdit->mergeCurrentCharFormat(fmt);
    m_following = following;
}

void TfrmSymbols::drawPreview(QChar c, const QColor& background) {
    const int w = ImageSymbol->width(), h = ImageSymbol->height();
    QPixmap p(w, h);
    p.fill(background);
    if (!c.isNull()) {
        // The painter ends with this block, before the pixmap goes to the label. In the 100 by 100
        // image side is 80, which leaves a margin of 10 on each side.
        QPainter painter(&p);
        const int side = qRound(0.8 * std::min(w, h));
        DrawSymbol(painter, QRect((w - side) / 2, (h - side) / 2, side, side), SymbolFont, SymbolStyle, c,
                   palette().color(QPalette::WindowText));
    }
    ImageSymbol->setPixmap(p);
}

// Computes the index from the current cell, row 2 and column 3 giving 2 * 16 + 3 = 35; a missing
// row or column (-1) counts as 0. The focus then moves to the insert button of the current mode,
// so the symbol can be inserted from the keyboard.
void TfrmSymbols::DrawGridSymbolsClick() {
    SelectedSymbol =
        std::max(0, DrawGridSymbols->currentRow()) * kColumns + std::max(0, DrawGridSymbols->currentColumn());
    // A blank cell in the last row gives an index past the table: the preview stays empty, and the
    // insert handlers check the same limit.
    const QChar c = SelectedSymbol < Symbols.size() ? QChar(Symbols[SelectedSymbol]) : QChar();
    drawPreview(c, PanelSymbol->palette().color(QPalette::Window));
    (UseRichEdit ? BitBtnInsertRich : BitBtnInsert)->setFocus();
}

// The first click of a double click has already arrived as cellClicked, so SelectedSymbol is the
// clicked symbol when the insert runs.
void TfrmSymbols::DrawGridSymbolsDblClick() {
    if (UseRichEdit)
        BitBtnInsertRichClick();
    else
        BitBtnInsertClick();
    DrawGridSymbolsClick();
}

// Previews a character of the string without touching SelectedSymbol, so Insert still adds the
// symbol chosen in the large grid.
void TfrmSymbols::DrawGridSymbolStringClick() {
    const int c = DrawGridSymbolString->currentColumn();
    List.Cursor = std::clamp(c, 0, int(List.Text.size()));
    const QChar ch = c >= 0 && c < List.Text.size() ? List.Text[c] : QChar();
    drawPreview(ch, DrawGridSymbolString->palette().color(QPalette::Base));
}

// Called after each change to List to rebuild the cells: "AB" with Cursor 2 gives three columns
// with the empty third one current. It also copies the text to SymbolString, which is how edits
// reach the caller.
void TfrmSymbols::showSymbolString() {
    DrawGridSymbolString->clearContents();
    DrawGridSymbolString->setColumnCount(List.Text.size() + 1);
    for (int i = 0; i < List.Text.size(); ++i) {
        auto* cell = new QTableWidgetItem(QString(List.Text[i]));
        cell->setTextAlignment(Qt::AlignCenter);
        DrawGridSymbolString->setItem(0, i, cell);
    }
    DrawGridSymbolString->setCurrentCell(0, std::clamp(List.Cursor, 0, int(List.Text.size())));
    SymbolString = List.Text;
}

void TfrmSymbols::BitBtnInsertClick() {
    if (SelectedSymbol >= Symbols.size())
        return;
    // The cursor is read from the grid again because the arrow keys move the current cell without
    // a cellClicked signal.
    List.Cursor = std::clamp(DrawGridSymbolString->currentColumn(), 0, int(List.Text.size()));
    List.Insert(QChar(Symbols[SelectedSymbol]));
    showSymbolString();
}

void TfrmSymbols::BitBtnDeleteClick() {
    List.Cursor = std::clamp(DrawGridSymbolString->currentColumn(), 0, int(List.Text.size()));
    List.Delete();
    showSymbolString();
}

void TfrmSymbols::BitBtnClearClick() {
    List.Clear();
    showSymbolString();
}

void TfrmSymbols::BitBtnInsertRichClick() {
    if (SelectedSymbol >= Symbols.size())
        return;
    // Replaces the edit's selection (inserts at the cursor when nothing is selected).
    QTextCursor cursor = RichEdit->textCursor();
    cursor.insertText(QString(QChar(Symbols[SelectedSymbol])));
    // textCursor() returned a copy, so the moved cursor has to be handed back to the edit.
    RichEdit->setTextCursor(cursor);
}

// Makes the lists follow the label's cursor into text of another font or style. A different font
// needs the full rebuild; if only the style differs, the shorter style handler is enough and the
// selected symbol is kept.
void TfrmSymbols::RichEditSelectionChange() {
    if (m_following || ComboBoxExFonts->count() == 0)
        return;
    m_following = true;
    QListWidgetItem* item = ComboBoxExFonts->currentItem();
    const QString chosen = item ? item->text() : QString("Arial");
    // Copied before the handlers run, since they merge a new format into the edit.
    const QFont f = RichEdit->currentFont();
    if (f.family() != chosen) {
        if (ComboBoxExFonts->findItems(f.family(), Qt::MatchFixedString).isEmpty())
            selectFont("Arial");
        else
            selectFont(f.family());
        // The style box has to be set before the font handler is called, because that handler
        // reads the style from it.
        ComboBoxStyle->setCurrentIndex(FontStyleToIndex(StyleOf(f)));
        ComboBoxExFontsClick();
    } else if (ComboBoxStyle->currentIndex() != FontStyleToIndex(StyleOf(f))) {
        ComboBoxStyle->setCurrentIndex(FontStyleToIndex(StyleOf(f)));
        ComboBoxStyleClick();
    }
    m_following = false;
}
