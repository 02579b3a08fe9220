#include "Glyphs.h"

#include "GlyphOutline.h"
#include "Settings.h"

#include <QLocale>
#include <QPainter>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

TCoord g_paintOrigin, g_markingOrigin;

// The node's data slot for its object.
constexpr int GlyphRole = Qt::UserRole + 0x4C;

} // namespace

void SetPaintOrigin(double X, double Y) {
    g_paintOrigin = {X, Y};
}
void SetMarkingOrigin(double X, double Y) {
    g_markingOrigin = {X, Y};
}
TCoord& PaintOrigin() {
    return g_paintOrigin;
}
TCoord& MarkingOrigin() {
    return g_markingOrigin;
}

TGlyph* GlyphOfNode(const QTreeWidgetItem* Node) {
    return Node ? static_cast<TGlyph*>(Node->data(0, GlyphRole).value<void*>()) : nullptr;
}

void SetNodeGlyph(QTreeWidgetItem* Node, TGlyph* Glyph) {
    if (Node)
        Node->setData(0, GlyphRole, QVariant::fromValue(static_cast<void*>(Glyph)));
}

namespace {

void FreeSubtreeGlyphs(QTreeWidgetItem* Node) {
    for (int i = 0; i < Node->childCount(); ++i)
        FreeSubtreeGlyphs(Node->child(i));
    TGlyph* g = GlyphOfNode(Node);
    SetNodeGlyph(Node, nullptr);
    delete g;
}

} // namespace

void DeleteGlyphNode(QTreeWidgetItem* Node) {
    if (!Node)
        return;
    FreeSubtreeGlyphs(Node);
    delete Node;
}

void DeleteGlyphTree(QTreeWidget* Tree) {
    if (!Tree)
        return;
    while (Tree->topLevelItemCount() > 0)
        DeleteGlyphNode(Tree->topLevelItem(0));
}

TGlyphTree::~TGlyphTree() {
    // Whoever follows the current node may be half destroyed already (the window owning the tree).
    blockSignals(true);
    DeleteGlyphTree(this);
}

// ---------------------------------------------------------------------------------------------

TGlyph::TGlyph(QTreeWidget* ATreeView, QTreeWidgetItem* ATreeNode)
    : TreeView(ATreeView), TreeNode(ATreeNode) {
    SetNodeGlyph(TreeNode, this);
}

TGlyph::~TGlyph() {
    if (TreeNode && GlyphOfNode(TreeNode) == this)
        SetNodeGlyph(TreeNode, nullptr);
    if (m_ownNode) {
        for (int i = 0; i < m_ownNode->childCount(); ++i)
            FreeSubtreeGlyphs(m_ownNode->child(i));
        delete m_ownNode;
    }
}

void TGlyph::EnsureNode() {
    if (!TreeNode) {
        m_ownNode = new QTreeWidgetItem;
        TreeNode = m_ownNode;
        SetNodeGlyph(TreeNode, this);
    }
}

bool TGlyph::NodeSelected() const {
    return TreeNode && TreeNode->treeWidget() && TreeNode->treeWidget()->currentItem() == TreeNode;
}

void TGlyph::SetNodeText(const QString& Text) {
    if (TreeNode)
        TreeNode->setText(0, Text);
}

bool TGlyph::NodeExpanded() const {
    return TreeNode && TreeNode->isExpanded();
}

void TGlyph::SetNodeExpanded(bool Expanded) {
    if (TreeNode && Expanded)
        TreeNode->setExpanded(true);
}

void TGlyph::DeleteChildren() {
    if (!TreeNode)
        return;
    while (TreeNode->childCount() > 0)
        DeleteGlyphNode(TreeNode->child(TreeNode->childCount() - 1));
}

void TGlyph::DrawBox(QPainter& Canvas, const TXYTransform& XYTF, double x0, double x1, double y0, double y1) {
    QPen pen = Canvas.pen();
    pen.setColor(TColorToQColor(Settings::ColorSelected));
    Canvas.setPen(pen);
    const QPoint tl = CoordToPoint(XYTF.TransFormCoord({x0, y1}));
    const QPoint tr = CoordToPoint(XYTF.TransFormCoord({x1, y1}));
    const QPoint br = CoordToPoint(XYTF.TransFormCoord({x1, y0}));
    const QPoint bl = CoordToPoint(XYTF.TransFormCoord({x0, y0}));
    const QPoint path[5] = {tl, tr, br, bl, tl};
    Canvas.drawPolyline(path, 5);
}

void TGlyph::DrawFrame(QPainter& Canvas, const TXYTransform& XYTF) {
    if (!NodeSelected())
        return;
    const TCoord& o = g_paintOrigin;
    const double rs = RelativeSize;
    DrawBox(Canvas, XYTF, o.X, o.X + rs * UnitWidth, (Offset - 0.5) * rs + o.Y, (Offset + 0.5) * rs + o.Y);
}

void TGlyph::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    DrawFrame(Canvas, XYTF);
    g_paintOrigin.X += (UnitWidth + Spacing) * RelativeSize;
}

void TGlyph::Mark(const TXYTransform&) {
    Processed = true;
    g_markingOrigin.X += Width();
}

void TGlyph::ResetMarking() {
    Processed = false;
}

void TGlyph::ExtendMarkingRect(const TXYTransform&, TCoord&, TCoord&) {
    g_markingOrigin.X += Width();
}

double TGlyph::Width() {
    return (UnitWidth + Spacing) * RelativeSize;
}

void TGlyph::Increment() {}

// ---------------------------------------------------------------------------------------------

TGlyphSpace::TGlyphSpace(QTreeWidget* ATreeView, QTreeWidgetItem* ATreeNode, double AWidth)
    : TGlyph(ATreeView, ATreeNode) {
    UnitWidth = 1;
    Update(AWidth);
}

void TGlyphSpace::Update(double AWidth) {
    RelativeSize = AWidth;
    SetNodeText(QStringLiteral("Space ") + QLocale().toString(AWidth * 100, 'f', 1) + QLatin1Char('%'));
}

void TGlyphSpace::DrawFrame(QPainter& Canvas, const TXYTransform& XYTF) {
    if (!NodeSelected())
        return;
    const TCoord& o = g_paintOrigin;
    DrawBox(Canvas, XYTF, o.X, o.X + RelativeSize * UnitWidth, o.Y - 0.5, o.Y + 0.5);
}

// ---------------------------------------------------------------------------------------------

TGlyphWideString::TGlyphWideString(QTreeWidget* ATreeView, QTreeWidgetItem* ATreeNode,
                                   const QString& AWideLabel, const QString& AFontName,
                                   TFontStyles AFontStyle, double AHeight, double AOffset, double ASpacing)
    : TGlyph(ATreeView, ATreeNode) {
    EnsureNode();
    // Never equal to a real label, so the first UpDate always builds the characters.
    WideLabel = FontName = QString(QChar(1));
    FontStyle = 0;
    SetNodeText(QStringLiteral("Symbol list"));
    UpDate(AWideLabel, AFontName, AFontStyle, AHeight, AOffset, ASpacing);
}

void TGlyphWideString::UpDate(const QString& AWideLabel, const QString& AFontName, TFontStyles AFontStyle,
                              double AHeight, double AOffset, double ASpacing) {
    RelativeSize = AHeight;
    Offset = AOffset;
    Spacing = ASpacing;
    if (AWideLabel != WideLabel || AFontName != FontName || AFontStyle != FontStyle) {
        WideLabel = AWideLabel;
        FontName = AFontName;
        FontStyle = AFontStyle;
        const bool expanded = NodeExpanded();
        DeleteChildren();
        for (const QChar ch : WideLabel) {
            const ushort c = ch.unicode();
            QString text;
            if (c == 0x20)
                text = QStringLiteral("space");
            else if (c >= 0x100)
                text = QStringLiteral("char ") + QString::asprintf("%04X", c);
            else
                text = QStringLiteral("char \"") + ch + QLatin1Char('"');
            auto* node = new QTreeWidgetItem(TreeNode, QStringList(text));
            new TGlyphChar(TreeView, node, this, c);
        }
        SetNodeExpanded(expanded);
    }
    // The width is summed again with the new spacing, so the frame always fits the run.
    if (TreeNode) {
        LabelWidth = 0;
        for (int i = 0; i < TreeNode->childCount(); ++i)
            if (TGlyph* g = GlyphOfNode(TreeNode->child(i))) {
                g->RelativeSize = RelativeSize;
                g->Offset = Offset;
                g->Spacing = Spacing;
                LabelWidth += g->UnitWidth + Spacing;
            }
    }
}

void TGlyphWideString::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    UnitWidth = LabelWidth;
    DrawFrame(Canvas, XYTF);
    UnitWidth = 0;
}

TGlyphString::TGlyphString(QTreeWidget* ATreeView, QTreeWidgetItem* ATreeNode, const QString& ATextLabel,
                           const QString& AFontName, TFontStyles AFontStyle, double AHeight, double AOffset,
                           double ASpacing)
    : TGlyphWideString(ATreeView, ATreeNode, ATextLabel, AFontName, AFontStyle, AHeight, AOffset, ASpacing) {
    TextLabel = ATextLabel;
    SetNodeText(QStringLiteral("Text \"") + TextLabel + QLatin1Char('"'));
}

void TGlyphString::UpDate(const QString& ATextLabel, const QString& AFontName, TFontStyles AFontStyle,
                          double AHeight, double AOffset, double ASpacing) {
    TGlyphWideString::UpDate(ATextLabel, AFontName, AFontStyle, AHeight, AOffset, ASpacing);
    TextLabel = ATextLabel;
    SetNodeText(QStringLiteral("Text \"") + TextLabel + QLatin1Char('"'));
}

// ---------------------------------------------------------------------------------------------

TGlyphRichString::TGlyphRichString(QTreeWidget* ATreeView, QTreeWidgetItem* ATreeNode, QTextEdit* ARichEdit,
                                   double AHeight, double AOffset, double ASpacing)
    : TGlyph(ATreeView, ATreeNode) {
    EnsureNode();
    UpDate(ARichEdit, AHeight, AOffset, ASpacing);
}

void TGlyphRichString::UpDate(QTextEdit* ARichEdit, double AHeight, double AOffset, double ASpacing) {
    RelativeSize = AHeight;
    Offset = AOffset;
    Spacing = ASpacing;
    if (ARichEdit)
        RichString.GetFromRichEdit(ARichEdit);
    const bool expanded = NodeExpanded();
    DeleteChildren();
    LabelWidth = 0;
    QString display;
    for (int i = 0; i < RichString.Count(); ++i) {
        const TRichSegment seg = RichString.GetRichSegment(i);
        if (seg.Text.isEmpty())
            continue;
        bool wide = false;
        for (const QChar ch : seg.Text) {
            wide |= ch.unicode() > 0xFF;
            display += ch.unicode() > 0xFF ? QChar('.') : ch;
        }
        TGlyphWideString* run;
        if (!wide) {
            auto* node = new QTreeWidgetItem(TreeNode, QStringList(QStringLiteral("Text")));
            run = new TGlyphString(TreeView, node, seg.Text, seg.Font, seg.Style, AHeight, AOffset, ASpacing);
        } else {
            auto* node = new QTreeWidgetItem(TreeNode, QStringList(QStringLiteral("Symbol List")));
            run = new TGlyphWideString(TreeView, node, seg.Text, seg.Font, seg.Style, AHeight, AOffset,
                                       ASpacing);
        }
        run->Parent = this;
        LabelWidth += run->LabelWidth;
    }
    SetNodeText(QStringLiteral("Label \"") + display + QLatin1Char('"'));
    SetNodeExpanded(expanded);
}

void TGlyphRichString::ClearContent(double AHeight, double AOffset, double ASpacing) {
    RichString.Clear();
    UpDate(nullptr, AHeight, AOffset, ASpacing);
}

void TGlyphRichString::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    UnitWidth = LabelWidth;
    DrawFrame(Canvas, XYTF);
    UnitWidth = 0;
}

QString IncrementedText(const QString& T) {
    QString s = T;
    int i = int(s.size()) - 1;
    if (i < 0)
        return s;
    while (true) {
        const QChar c = s[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('8')) {
            s[i] = QChar(c.unicode() + 1);
            return s;
        }
        if (c == QLatin1Char('9')) {
            s[i] = QLatin1Char('0');
            --i;
            if (i < 0) {
                s.insert(0, QLatin1Char('0'));
                i = 0;
            }
            continue;
        }
        s.insert(i + 1, QLatin1Char('1'));
        return s;
    }
}

void TGlyphRichString::Increment() {
    if (RichString.Count() == 0)
        return;
    const int last = RichString.Count() - 1;
    RichString.SetText(last, IncrementedText(RichString.GetText(last)));
    UpDate(nullptr, RelativeSize, Offset, Spacing);
}
