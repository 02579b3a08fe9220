/*
 * Builds the tree objects of a label and lays them out along one row. Each glyph and its tree node
 * point at each other, and the glyph is freed by walking nodes, because deleting a node frees only
 * nodes. A label makes one text or symbol run per non-empty segment, a run makes one character
 * glyph per character, and widths are summed back upwards through LabelWidth. The paint pass and
 * the marking pass each move their own shared origin to the right, so a caller has to set that
 * origin before the pass and visit the glyphs in order.
 */
#include "Glyphs.h"

#include "GlyphOutline.h"
#include "Settings.h"

#include <QLocale>
#include <QPainter>

namespace {

// Shared by all glyphs, so only one paint pass and one marking pass can run at a time.
TCoord g_paintOrigin, g_markingOrigin;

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

TGlyph* GlyphOfNode(const TTaskNode* Node) {
    return Node ? Node->Glyph() : nullptr;
}

void SetNodeGlyph(TTaskNode* Node, TGlyph* Glyph) {
    if (Node)
        Node->SetGlyph(Glyph);
}

namespace {

// Works from the leaves up and frees only the glyphs. The nodes stay, so the caller deletes them
// afterwards or, as the glyph destructor does, deletes their common parent.
void FreeSubtreeGlyphs(TTaskNode* Node) {
    if (!Node)
        return;
    for (int i = 0; i < Node->ChildCount(); ++i)
        FreeSubtreeGlyphs(Node->Child(i));
    TGlyph* g = GlyphOfNode(Node);
    // The link is cleared before the delete, so the glyph's destructor finds a node that no longer
    // refers to it and leaves it alone.
    SetNodeGlyph(Node, nullptr);
    delete g;
}

} // namespace

void DeleteGlyphNode(TTaskNode* Node) {
    if (!Node)
        return;
    // The glyphs go first: once the node is deleted, its descendants are gone and nothing leads to
    // their glyphs.
    FreeSubtreeGlyphs(Node);
    delete Node;
}

void DeleteGlyphChildren(TTaskNode* Node) {
    if (!Node)
        return;
    // From the last child on; a child that is no task node (null here) stays.
    for (int i = Node->ChildCount() - 1; i >= 0; --i)
        DeleteGlyphNode(Node->Child(i));
}

TPlainGlyphTree::~TPlainGlyphTree() {
    // Has to happen here, while the child nodes still exist; the base destructor runs afterwards.
    DeleteGlyphChildren(this);
}

// ---------------------------------------------------------------------------------------------

TGlyph::TGlyph(TTaskNode* ATreeNode) : TreeNode(ATreeNode) {
    SetNodeGlyph(TreeNode, this);
}

TGlyph::~TGlyph() {
    // The link is cleared only while it still points here, as another glyph may have been set on
    // the node since.
    if (TreeNode && GlyphOfNode(TreeNode) == this)
        SetNodeGlyph(TreeNode, nullptr);
    if (m_ownNode) {
        // The walk starts at the children because the glyph of the own node is this object, which
        // is already being destroyed.
        for (int i = 0; i < m_ownNode->ChildCount(); ++i)
            FreeSubtreeGlyphs(m_ownNode->Child(i));
        delete m_ownNode;
    }
}

// Containers call this before they build children, because AddChild needs a node. A node made here
// belongs to the glyph and dies with it; one passed to the constructor does not.
void TGlyph::EnsureNode() {
    if (!TreeNode) {
        m_ownNode = new TPlainTaskNode;
        TreeNode = m_ownNode;
        SetNodeGlyph(TreeNode, this);
    }
}

bool TGlyph::NodeSelected() const {
    return TreeNode && TreeNode->Selected();
}

void TGlyph::SetNodeText(const QString& Text) {
    if (TreeNode)
        TreeNode->SetText(Text);
}

bool TGlyph::NodeExpanded() const {
    return TreeNode && TreeNode->Expanded();
}

void TGlyph::SetNodeExpanded(bool Expanded) {
    // Only ever opens the node: false is ignored. That is enough to restore an open node after its
    // children were rebuilt.
    if (TreeNode && Expanded)
        TreeNode->SetExpanded(true);
}

void TGlyph::DeleteChildren() {
    DeleteGlyphChildren(TreeNode);
}

// Takes label units and converts the four corners, repeating the first to close the outline. The
// changed pen colour stays set on the canvas afterwards.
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
    // Offset counts in glyph heights: size 0.5, Offset 1 and origin Y 0 give a frame from 0.25 to
    // 0.75. Spacing is left out of the frame's width.
    DrawBox(Canvas, XYTF, o.X, o.X + rs * UnitWidth, (Offset - 0.5) * rs + o.Y, (Offset + 0.5) * rs + o.Y);
}

// The frame is drawn before the step because it starts at the current origin. With UnitWidth 0.6,
// Spacing 0.1 and size 0.5 the origin then moves by 0.35.
void TGlyph::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    DrawFrame(Canvas, XYTF);
    g_paintOrigin.X += (UnitWidth + Spacing) * RelativeSize;
}

void TGlyph::Mark(const TXYTransform&) {
    Processed = true;
    // Width() is virtual, so runs and labels, which return 0, do not move the origin here.
    g_markingOrigin.X += Width();
}

void TGlyph::ResetMarking() {
    Processed = false;
}

// Leaves the extents as they are but still moves the origin, so that the objects after this one
// are measured at their right place.
void TGlyph::ExtendMarkingRect(const TXYTransform&, TCoord&, TCoord&) {
    g_markingOrigin.X += Width();
}

double TGlyph::Width() {
    return (UnitWidth + Spacing) * RelativeSize;
}

void TGlyph::Increment() {}

// ---------------------------------------------------------------------------------------------

TGlyphSpace::TGlyphSpace(TTaskNode* ATreeNode, double AWidth) : TGlyph(ATreeNode) {
    // With a unit width of 1, RelativeSize is the width of the gap itself: 0.25 is a quarter of
    // the label height and reads as 25 percent in the tree.
    UnitWidth = 1;
    Update(AWidth);
}

void TGlyphSpace::Update(double AWidth) {
    RelativeSize = AWidth;
    SetNodeText(QStringLiteral("Space ") + QLocale().toString(AWidth * 100, 'f', 1) + QLatin1Char('%'));
}

// The base frame would scale its height with RelativeSize, which is a width here, so this one is
// always one label height tall.
void TGlyphSpace::DrawFrame(QPainter& Canvas, const TXYTransform& XYTF) {
    if (!NodeSelected())
        return;
    const TCoord& o = g_paintOrigin;
    DrawBox(Canvas, XYTF, o.X, o.X + RelativeSize * UnitWidth, o.Y - 0.5, o.Y + 0.5);
}

// ---------------------------------------------------------------------------------------------

TGlyphWideString::TGlyphWideString(TTaskNode* ATreeNode, const QString& AWideLabel, const QString& AFontName,
                                   TFontStyles AFontStyle, double AHeight, double AOffset, double ASpacing)
    : TGlyph(ATreeNode) {
    EnsureNode();
    // Never equal to a real label, so the first UpDate always builds the characters.
    WideLabel = FontName = QString(QChar(1));
    FontStyle = 0;
    SetNodeText(QStringLiteral("Symbol list"));
    UpDate(AWideLabel, AFontName, AFontStyle, AHeight, AOffset, ASpacing);
}

// Size, offset and spacing are handed to the existing characters each time; the characters are
// rebuilt only when text, font or style differs.
void TGlyphWideString::UpDate(const QString& AWideLabel, const QString& AFontName, TFontStyles AFontStyle,
                              double AHeight, double AOffset, double ASpacing) {
    RelativeSize = AHeight;
    Offset = AOffset;
    Spacing = ASpacing;
    if (AWideLabel != WideLabel || AFontName != FontName || AFontStyle != FontStyle) {
        WideLabel = AWideLabel;
        FontName = AFontName;
        FontStyle = AFontStyle;
        // Read before the children go, and put back once the new ones are there.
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
            // No pointer is kept: the sum below finds each character again through its node.
            new TGlyphChar(TreeNode->AddChild(text), this, c);
        }
        SetNodeExpanded(expanded);
    }
    // The width is summed again with the new spacing, so the frame always fits the run.
    if (TreeNode) {
        // Counted before scaling by RelativeSize: characters of 0.6 and 0.5 with spacing 0.1 give
        // 1.3, the spacing after the last one included.
        LabelWidth = 0;
        for (int i = 0; i < TreeNode->ChildCount(); ++i)
            if (TGlyph* g = GlyphOfNode(TreeNode->Child(i))) {
                g->RelativeSize = RelativeSize;
                g->Offset = Offset;
                g->Spacing = Spacing;
                LabelWidth += g->UnitWidth + Spacing;
            }
    }
}

void TGlyphWideString::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    // UnitWidth is lent to DrawFrame and set back to 0. The origin is not moved, so the run adds
    // no width of its own to the row.
    UnitWidth = LabelWidth;
    DrawFrame(Canvas, XYTF);
    UnitWidth = 0;
}

TGlyphString::TGlyphString(TTaskNode* ATreeNode, const QString& ATextLabel, const QString& AFontName,
                           TFontStyles AFontStyle, double AHeight, double AOffset, double ASpacing)
    : TGlyphWideString(ATreeNode, ATextLabel, AFontName, AFontStyle, AHeight, AOffset, ASpacing) {
    TextLabel = ATextLabel;
    SetNodeText(QStringLiteral("Text \"") + TextLabel + QLatin1Char('"'));
}

// Hides the base method rather than overriding it: a call through a TGlyphWideString pointer
// renews the characters but not TextLabel or the caption.
void TGlyphString::UpDate(const QString& ATextLabel, const QString& AFontName, TFontStyles AFontStyle,
                          double AHeight, double AOffset, double ASpacing) {
    TGlyphWideString::UpDate(ATextLabel, AFontName, AFontStyle, AHeight, AOffset, ASpacing);
    TextLabel = ATextLabel;
    SetNodeText(QStringLiteral("Text \"") + TextLabel + QLatin1Char('"'));
}

// ---------------------------------------------------------------------------------------------

TGlyphRichString::TGlyphRichString(TTaskNode* ATreeNode, QTextDocument* ARichEdit, double AHeight,
                                   double AOffset, double ASpacing)
    : TGlyph(ATreeNode) {
    EnsureNode();
    UpDate(ARichEdit, AHeight, AOffset, ASpacing);
}

// Rebuilds all runs on each call, so pointers to earlier runs or characters are no longer valid
// afterwards.
void TGlyphRichString::UpDate(QTextDocument* ARichEdit, double AHeight, double AOffset, double ASpacing) {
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
        // Empty segments get no child, so a child's index can differ from its segment's index.
        if (seg.Text.isEmpty())
            continue;
        bool wide = false;
        for (const QChar ch : seg.Text) {
            wide |= ch.unicode() > 0xFF;
            // One character above 0xFF makes the whole segment a symbol run, and the caption shows
            // a dot in its place.
            display += ch.unicode() > 0xFF ? QChar('.') : ch;
        }
        TGlyphWideString* run;
        if (!wide) {
            run = new TGlyphString(TreeNode->AddChild(QStringLiteral("Text")), seg.Text, seg.Font, seg.Style,
                                   AHeight, AOffset, ASpacing);
        } else {
            run = new TGlyphWideString(TreeNode->AddChild(QStringLiteral("Symbol List")), seg.Text, seg.Font,
                                       seg.Style, AHeight, AOffset, ASpacing);
        }
        run->Parent = this;
        LabelWidth += run->LabelWidth;
    }
    SetNodeText(QStringLiteral("Label \"") + display + QLatin1Char('"'));
    SetNodeExpanded(expanded);
}

void TGlyphRichString::ClearContent(double AHeight, double AOffset, double ASpacing) {
    // With no segments left, the rebuild gives no children, a width of 0 and an empty caption.
    RichString.Clear();
    UpDate(nullptr, AHeight, AOffset, ASpacing);
}

void TGlyphRichString::Paint(QPainter& Canvas, const TXYTransform& XYTF) {
    UnitWidth = LabelWidth;
    DrawFrame(Canvas, XYTF);
    UnitWidth = 0;
}

// Works from the right: 199 becomes 200, and AB becomes AB1. An empty text comes back unchanged.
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
                // The carry ran off the front: 99 is 00 by now, becomes 000, and the next round
                // turns the new first digit into 1, giving 100.
                s.insert(0, QLatin1Char('0'));
                i = 0;
            }
            continue;
        }
        // Reached at a character that is no digit, either at once or with a carry: A9 is A0 here
        // and becomes A10.
        s.insert(i + 1, QLatin1Char('1'));
        return s;
    }
}

void TGlyphRichString::Increment() {
    if (RichString.Count() == 0)
        return;
    const int last = RichString.Count() - 1;
    RichString.SetText(last, IncrementedText(RichString.GetText(last)));
    // Passing no document keeps the changed segment and rebuilds the runs from it.
    UpDate(nullptr, RelativeSize, Offset, Spacing);
}
