// The marking objects: everything placed on the stone is one TGlyph held as the data of one node
// of the task tree. Objects draw themselves on the preview, report their extent and mark
// themselves, laid out from left to right by two running origins (label units: X along the
// label, Y up, one unit is the label height).
#pragma once

#include "FontStyles.h"
#include "RichString.h"
#include "TaskNode.h"
#include "XYTransform.h"

#include <QString>

class QPainter;
class QTextDocument;

enum TMarkingState { msUnprocessed, msProcessing, msProcessed };

// The kinds of marking object. Every class names its own kind, the one kind of its objects (a text
// run is no symbol run, although its class derives from the symbol run's), so that callers tell
// objects apart by their kind and never by asking for classes in some order. Count stays last: the
// number of values, a new kind goes before it (the program's table of kinds counts on it).
enum class TGlyphKind { None, Label, Text, Symbols, Char, Space, Logo, Photo, Count };

class TGlyph {
public:
    // The node may be null (an object without a tree); its data then refers to nothing.
    explicit TGlyph(TTaskNode* ATreeNode);
    virtual ~TGlyph();
    TGlyph(const TGlyph&) = delete;
    TGlyph& operator=(const TGlyph&) = delete;

    virtual void DrawFrame(QPainter& Canvas, const TXYTransform& XYTF);
    virtual void Paint(QPainter& Canvas, const TXYTransform& XYTF);
    virtual void Mark(const TXYTransform& XYTF);
    virtual void ResetMarking();
    virtual void ExtendMarkingRect(const TXYTransform& XYTF, TCoord& MinValues, TCoord& MaxValues);
    virtual double Width();
    virtual void Increment();
    // None for the base classes, which the task tree never holds.
    virtual TGlyphKind Kind() const { return TGlyphKind::None; }

    // True when the node is the tree's current (selected) node.
    bool NodeSelected() const;
    void SetNodeText(const QString& Text);

    TTaskNode* TreeNode;
    bool Processed = false;
    double RelativeSize = 1.0;
    double UnitWidth = 0.0;
    double Offset = 0.0;
    double Spacing = 0.0;
    TMarkingState MarkingState = msUnprocessed;

protected:
    void DrawBox(QPainter& Canvas, const TXYTransform& XYTF, double x0, double x1, double y0, double y1);
    // Frees the objects of all child nodes and deletes the child nodes.
    void DeleteChildren();
    bool NodeExpanded() const;
    void SetNodeExpanded(bool Expanded);
    // Containers without a tree keep their characters under a node of their own.
    void EnsureNode();

private:
    TPlainTaskNode* m_ownNode = nullptr;
};

// The running origins of the paint pass and of the extents and marking passes.
void SetPaintOrigin(double X, double Y);
void SetMarkingOrigin(double X, double Y);
TCoord& PaintOrigin();
TCoord& MarkingOrigin();

// The object held by a node (null for none), and the link from node to object.
TGlyph* GlyphOfNode(const TTaskNode* Node);
// The object as its class when it is of the class's own kind (G::ClassKind), else null: a text run
// is no symbol run here.
template <class G> G* GlyphOfKind(TGlyph* Glyph) {
    return Glyph && Glyph->Kind() == G::ClassKind ? static_cast<G*>(Glyph) : nullptr;
}
void SetNodeGlyph(TTaskNode* Node, TGlyph* Glyph);
// Frees the objects of a node and of all its descendants, then deletes the node.
void DeleteGlyphNode(TTaskNode* Node);
// The same for every child of a node: deleting a node deletes its children, never the objects
// they hold.
void DeleteGlyphChildren(TTaskNode* Node);

// A plain tree whose nodes' objects go with it; its top-level nodes are its children.
class TPlainGlyphTree : public TPlainTaskNode {
public:
    ~TPlainGlyphTree() override;
};

class TGlyphSpace : public TGlyph {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Space;
    TGlyphKind Kind() const override { return ClassKind; }
    TGlyphSpace(TTaskNode* ATreeNode, double AWidth);
    void Update(double AWidth);
    void DrawFrame(QPainter& Canvas, const TXYTransform& XYTF) override;
};

class TGlyphWideString : public TGlyph {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Symbols;
    TGlyphKind Kind() const override { return ClassKind; }
    TGlyphWideString(TTaskNode* ATreeNode, const QString& AWideLabel, const QString& AFontName,
                     TFontStyles AFontStyle, double AHeight, double AOffset, double ASpacing);
    void UpDate(const QString& AWideLabel, const QString& AFontName, TFontStyles AFontStyle, double AHeight,
                double AOffset, double ASpacing);
    void Paint(QPainter& Canvas, const TXYTransform& XYTF) override;
    double Width() override { return 0; }

    TGlyph* Parent = nullptr;
    QString WideLabel;
    QString FontName;
    TFontStyles FontStyle = 0;
    double LabelWidth = 0;
};

class TGlyphString : public TGlyphWideString {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Text;
    TGlyphKind Kind() const override { return ClassKind; }
    TGlyphString(TTaskNode* ATreeNode, const QString& ATextLabel, const QString& AFontName,
                 TFontStyles AFontStyle, double AHeight, double AOffset, double ASpacing);
    void UpDate(const QString& ATextLabel, const QString& AFontName, TFontStyles AFontStyle, double AHeight,
                double AOffset, double ASpacing);

    QString TextLabel;
};

class TGlyphRichString : public TGlyph {
public:
    static constexpr TGlyphKind ClassKind = TGlyphKind::Label;
    TGlyphKind Kind() const override { return ClassKind; }
    TGlyphRichString(TTaskNode* ATreeNode, QTextDocument* ARichEdit, double AHeight, double AOffset,
                     double ASpacing);
    // With no document the label keeps its segments and is rebuilt from them.
    void UpDate(QTextDocument* ARichEdit, double AHeight, double AOffset, double ASpacing);
    void ClearContent(double AHeight, double AOffset, double ASpacing);
    void Paint(QPainter& Canvas, const TXYTransform& XYTF) override;
    double Width() override { return 0; }
    void Increment() override;

    TRichString RichString;
    double LabelWidth = 0;
};

// The text after the label increment: the final number goes up by one with carry (A9 -> A10),
// a text without a final digit gets "1".
QString IncrementedText(const QString& T);
