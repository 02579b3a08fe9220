/*
 * Checks the glyph classes on a plain node tree that needs no window. A glyph attaches itself to a
 * node and sets its title, and label glyphs create one child node per run or character, so much of
 * the checking is done through node titles and child counts. Painting, extent calculation and
 * marking pass a global origin from glyph to glyph, which is why tests set it before each pass.
 * Further tests cover the exchange of text segments with a QTextDocument, the counting up of
 * labels, and who frees nodes and glyphs.
 */
#include "marking/engine/Glyphs.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/Settings.h"
#include "platform/testing/EnsureApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

namespace {

// Supplies the tree that the tests hang their glyphs in. The application object is created once
// for the suite, and the C locale is fixed so that titles such as "Space 25.0%" keep their decimal
// point. The global settings go back to their defaults before each test.
class GlyphsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureQApplication("GlyphsTest");
        QLocale::setDefault(QLocale::c());
    }
    void SetUp() override { Settings::ResetToDefaults(); }

    // Depth-first in tree order, as the application's passes do.
    void Walk(TTaskNode* n, const std::function<void(TGlyph*)>& f) {
        // A node without a glyph is skipped, but its children are still visited.
        if (TGlyph* g = GlyphOfNode(n))
            f(g);
        for (int i = 0; i < n->ChildCount(); ++i)
            Walk(n->Child(i), f);
    }
    // Lists direct children only, without descending further.
    QStringList ChildTexts(TTaskNode* n) {
        QStringList l;
        for (int i = 0; i < n->ChildCount(); ++i)
            l << n->Child(i)->Text();
        return l;
    }

    // The tree frees the glyphs still attached to its nodes. Glyphs that tests create on the stack
    // are destroyed before this member and detach from their nodes on the way, so they are not
    // freed twice.
    TPlainGlyphTree tree;
};

} // namespace

TEST_F(GlyphsTest, SpaceTextFrameAndAdvance) {
    TPlainTaskNode* node = tree.AddChild(QString());
    TGlyphSpace space(node, 0.25);
    space.Offset = 3; // a space's frame ignores its offset
    EXPECT_EQ(node->Text(), "Space 25.0%");
    EXPECT_EQ(GlyphOfNode(node), &space);

    TXYTransform t;
    // The negative y scale turns label coordinates, which grow upwards, into pixel rows, which
    // grow downwards: (0, 0.5) lands on (100, 50) and (0.25, -0.5) on (125, 150).
    t.SetScale(100, -100);
    t.SetOutTranslation(100, 100);
    QImage img(300, 200, QImage::Format_RGB32);
    // Each pass starts from a white image and a zero origin, because Paint moves the origin on by
    // the glyph's width.
    auto paint = [&] {
        img.fill(Qt::white);
        QPainter p(&img);
        SetPaintOrigin(0, 0);
        space.Paint(p, t);
    };
    paint();
    EXPECT_DOUBLE_EQ(PaintOrigin().X, 0.25);
    EXPECT_EQ(img.pixelColor(100, 50), QColor(Qt::white)); // not selected: no frame
    node->SetCurrent();
    paint();
    const QColor sel = TColorToQColor(Settings::ColorSelected);
    EXPECT_EQ(img.pixelColor(100, 50), sel);  // top-left: Y = +0.5
    EXPECT_EQ(img.pixelColor(125, 150), sel); // bottom-right: X = 0.25, Y = -0.5

    SetMarkingOrigin(1, 2);
    TCoord mn{1e300, 1e300}, mx{-1e300, -1e300};
    space.ExtendMarkingRect(t, mn, mx);
    space.Mark(t);
    // ExtendMarkingRect and Mark each advance the origin by 0.25 * 2 = 0.5...
    EXPECT_DOUBLE_EQ(MarkingOrigin().X, 1.5);
    // The two calls move the origin by the width 0.25 each, taking X from 1 to 1.5, and leave Y
    // alone.
    EXPECT_DOUBLE_EQ(MarkingOrigin().Y, 2);
    // The bound keeps its starting value because a space adds nothing to the marked area.
    EXPECT_EQ(mn.X, 1e300);
    EXPECT_TRUE(space.Processed);
    space.ResetMarking();
    EXPECT_FALSE(space.Processed);
}

TEST_F(GlyphsTest, TextLabelBuildsCharactersAndKeepsThemOnSameText) {
    TPlainTaskNode* node = tree.AddChild(QString());
    TGlyphString label(node, "AB", "ROMANS", 0, 0.8, 0.1, 0.1);
    EXPECT_EQ(node->Text(), "Text \"AB\"");
    ASSERT_EQ(node->ChildCount(), 2);
    auto* a = dynamic_cast<TGlyphChar*>(GlyphOfNode(node->Child(0)));
    auto* b = dynamic_cast<TGlyphChar*>(GlyphOfNode(node->Child(1)));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->UniCode, 'A');
    EXPECT_GT(a->UnitWidth, 0.5);
    // Each character contributes its unit width plus the spacing of 0.1. The relative size 0.8 is
    // not part of LabelWidth; it only comes in when the origin advances.
    EXPECT_NEAR(label.LabelWidth, a->UnitWidth + b->UnitWidth + 0.2, 1e-12);
    EXPECT_EQ(label.Width(), 0);

    // The origins advance through the characters only.
    TXYTransform t;
    SetMarkingOrigin(0, 0);
    TCoord mn{1e300, 1e300}, mx{-1e300, -1e300};
    Walk(node, [&](TGlyph* g) { g->ExtendMarkingRect(t, mn, mx); });
    // The walk visits the label as well as both characters. The sum fits only because the label's
    // own width is 0; otherwise its text would count twice.
    EXPECT_NEAR(MarkingOrigin().X, 0.8 * label.LabelWidth, 1e-12);
    EXPECT_GT(mx.Y, mn.Y);

    a->Processed = true; // marks the object, to tell a rebuilt one
    // Text, font and style are unchanged, so the existing characters just take over the new size,
    // offset and spacing; two spacings of 0.3 add 0.6 to the width.
    label.UpDate("AB", "ROMANS", 0, 0.5, -0.2, 0.3);
    ASSERT_EQ(node->ChildCount(), 2);
    EXPECT_EQ(GlyphOfNode(node->Child(0)), a); // not rebuilt
    EXPECT_EQ(a->RelativeSize, 0.5);
    EXPECT_EQ(b->Offset, -0.2);
    EXPECT_EQ(b->Spacing, 0.3);
    EXPECT_NEAR(label.LabelWidth, a->UnitWidth + b->UnitWidth + 0.6, 1e-12);

    // The characters are replaced here, so a and b must not be used afterwards. The check fetches
    // the first character through its node again.
    label.UpDate("AB", "ROMANS", fsBold, 0.5, -0.2, 0.3);
    EXPECT_FALSE(GlyphOfNode(node->Child(0))->Processed); // a new style rebuilds
}

TEST_F(GlyphsTest, SymbolListChildTexts) {
    TPlainTaskNode* node = tree.AddChild(QString());
    TGlyphWideString list(node, QString::fromUtf16(u"\u03A91 \u00E9"), "GREEKS", 0, 1, 0, 0);
    EXPECT_EQ(node->Text(), "Symbol list");
    // The omega is titled by its four-digit hex code, while the digit and the accented letter
    // appear in quotes and the blank becomes a space glyph.
    EXPECT_EQ(ChildTexts(node),
              (QStringList{"char 03A9", "char \"1\"", "space", QString::fromUtf16(u"char \"\u00E9\"")}));
    EXPECT_EQ(list.Parent, nullptr);
}

TEST_F(GlyphsTest, RichLabelSegmentsAndChildren) {
    QTextDocument doc;
    struct Case {
        QString text;
        QStringList children;
        QString nodeText;
    } cases[] = {
        {"ABC", {"Text \"ABC\""}, "Label \"ABC\""},
        {QString::fromUtf16(u"x\u03A9"), {"Symbol list"}, "Label \"x.\""},
        {"", {}, "Label \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        doc.setPlainText(c.text);
        QTextCursor all(&doc);
        all.select(QTextCursor::Document);
        QTextCharFormat f;
        f.setFontFamilies({"ROMANS"});
        f.setFontWeight(QFont::Bold);
        all.mergeCharFormat(f);
        TPlainTaskNode* node = tree.AddChild(QString());
        // Allocated with new because the node takes ownership; DeleteGlyphNode at the end of the
        // loop frees both.
        auto* label = new TGlyphRichString(node, &doc, 1, 0, 0.05);
        EXPECT_EQ(ChildTexts(node), c.children);
        EXPECT_EQ(node->Text(), c.nodeText);
        // Holds for the empty text too: it still yields one segment, but no child node.
        ASSERT_EQ(label->RichString.Count(), 1);
        if (node->ChildCount()) {
            EXPECT_EQ(label->RichString.GetRichSegment(0).Font, "ROMANS");
            EXPECT_EQ(label->RichString.GetRichSegment(0).Style, TFontStyles(fsBold));
            // The cast has to succeed for the "Text" child as well as for the "Symbol list" child.
            auto* run = dynamic_cast<TGlyphWideString*>(GlyphOfNode(node->Child(0)));
            ASSERT_NE(run, nullptr);
            EXPECT_EQ(run->Parent, label);
            EXPECT_EQ(run->FontStyle, TFontStyles(fsBold));
            EXPECT_DOUBLE_EQ(label->LabelWidth, run->LabelWidth);
        }
        EXPECT_EQ(label->Width(), 0);
        DeleteGlyphNode(node);
    }
}

TEST_F(GlyphsTest, SegmentsGoBackIntoTheDocument) {
    QTextDocument doc;
    doc.setPlainText("old\ntext");
    TRichString rs;
    rs.Add("AB", "ROMANS", fsItalic);
    rs.Add("12", "SCRIPTS", fsBold);
    rs.SetToRichEdit(&doc, 17);
    EXPECT_EQ(doc.toPlainText(), "AB12"); // replaces what was there
    QTextCursor c(&doc);
    // A cursor reports the format of the character before it, so position 4 reads the "2", the
    // last character of the second segment.
    c.setPosition(4);
    EXPECT_EQ(c.charFormat().fontFamilies().toStringList().value(0), "SCRIPTS");
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(c.charFormat().fontPointSize(), 17);
    rs.SetToRichEdit(&doc, 0); // no size: the text takes the document's
    c.setPosition(4);
    EXPECT_FALSE(c.charFormat().hasProperty(QTextFormat::FontPointSize));
    rs.GetFromRichEdit(&doc);
    // Reading back yields a single segment with the font and style of the first character, so the
    // SCRIPTS bold part is not kept apart.
    ASSERT_EQ(rs.Count(), 1);
    EXPECT_EQ(rs.GetRichSegment(0).Font, "ROMANS");
    EXPECT_EQ(rs.GetRichSegment(0).Style, TFontStyles(fsItalic));
}

TEST_F(GlyphsTest, SegmentTakesTheDocumentFontWhereTheFirstCharacterHasNoneOfItsOwn) {
    QTextDocument doc;
    QFont base("DejaVu Sans");
    base.setBold(true);
    // "AB" gets no format of its own and falls back on this font. The differing format of "CD"
    // must not influence the segment, although its text is included.
    doc.setDefaultFont(base);
    doc.setPlainText("AB");
    QTextCursor c(&doc);
    c.movePosition(QTextCursor::End);
    QTextCharFormat other;
    other.setFontFamilies({"Liberation Serif"});
    other.setFontWeight(QFont::Normal);
    other.setFontItalic(true);
    c.insertText("CD", other);
    TRichString rs;
    rs.GetFromRichEdit(&doc);
    ASSERT_EQ(rs.Count(), 1);
    EXPECT_EQ(rs.GetRichSegment(0).Text, "ABCD");
    EXPECT_EQ(rs.GetRichSegment(0).Font, "DejaVu Sans");
    EXPECT_EQ(rs.GetRichSegment(0).Style, TFontStyles(fsBold));
}

TEST_F(GlyphsTest, IncrementTable) {
    // A trailing number counts up and may grow a digit, as 99 to 100, while leading zeros keep
    // their width, as Z099 to Z100. Text that does not end in a digit gets a 1 appended, even with
    // digits further in, and empty text stays empty.
    const char* cases[][2] = {{"A9", "A10"}, {"99", "100"}, {"AB", "AB1"},   {"X19Y", "X19Y1"},
                              {"7", "8"},    {"", ""},      {"Z099", "Z100"}};
    for (auto& c : cases)
        EXPECT_EQ(IncrementedText(c[0]), c[1]) << c[0];

    TPlainTaskNode* node = tree.AddChild(QString());
    TGlyphRichString label(node, nullptr, 1, 0, 0);
    label.Increment(); // no segments: nothing happens
    EXPECT_EQ(label.RichString.Count(), 0);
    label.RichString.Add("N", "ROMANS", 0);
    label.RichString.Add("A9", "ROMANS", 0);
    label.Increment();
    // Only the last segment counts up. Had "N" been incremented too, it would read "N1" and the
    // title would not be "NA10".
    EXPECT_EQ(label.RichString.GetText(1), "A10");
    EXPECT_EQ(node->Text(), "Label \"NA10\"");
    ASSERT_EQ(node->ChildCount(), 2);
    // The child is rebuilt from the new text, so it now holds three characters instead of two.
    EXPECT_EQ(node->Child(1)->ChildCount(), 3);

    label.ClearContent(1, 0, 0);
    EXPECT_EQ(node->ChildCount(), 0);
    EXPECT_EQ(node->Text(), "Label \"\"");
}

TEST_F(GlyphsTest, ObjectsWithoutATree) {
    // Containers keep their characters under a node of their own; nothing dangles on delete.
    auto* label = new TGlyphString(nullptr, "ABC", "ROMANS", 0, 1, 0, 0);
    // Given no node, the label makes one of its own to hold its characters.
    ASSERT_NE(label->TreeNode, nullptr);
    EXPECT_EQ(label->TreeNode->ChildCount(), 3);
    delete label;
    TGlyph plain(nullptr);
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    TXYTransform t;
    SetPaintOrigin(0, 0);
    plain.UnitWidth = 1;
    plain.Paint(p, t);
    // The origin advances by the glyph's width even when no node is attached.
    EXPECT_EQ(PaintOrigin().X, 1);
}

TEST_F(GlyphsTest, PlainTreeOwnsItsObjectsAndFollowsTheCurrentNode) {
    // Counts destructor runs in the caller's variable, which is declared outside the tree's scope
    // so that it outlives the tree.
    struct Counted : TGlyph {
        Counted(TTaskNode* n, int& freed) : TGlyph(n), Freed(freed) {}
        ~Counted() override { ++Freed; }
        int& Freed;
    };
    int freed = 0;
    {
        TPlainGlyphTree t;
        TPlainTaskNode* a = t.AddChild("a");
        new Counted(a, freed);
        TPlainTaskNode* b = t.AddChild("b");
        new Counted(b, freed);
        TPlainTaskNode* b1 = b->AddChild("b1");
        new Counted(b1, freed);
        b1->SetCurrent();
        EXPECT_TRUE(b1->Selected());
        // Selection applies to the current node alone and does not extend to its parent.
        EXPECT_FALSE(b->Selected() || a->Selected());

        DeleteGlyphNode(b); // the node with its child, and both objects
        EXPECT_EQ(freed, 2);
        ASSERT_EQ(t.ChildCount(), 1);
        EXPECT_EQ(t.Child(0), a);
        // An index past the last child gives null instead of failing.
        EXPECT_EQ(t.Child(1), nullptr);
        // A node deleted while current leaves the tree without one.
        TPlainTaskNode* c = t.AddChild("c");
        EXPECT_FALSE(c->Selected() || a->Selected());

        delete GlyphOfNode(c); // none: nothing happens
        TGlyph* g = GlyphOfNode(a);
        delete g; // an object deleted on its own leaves its node empty
        EXPECT_EQ(freed, 3);
        EXPECT_EQ(GlyphOfNode(a), nullptr);
        // The emptied node can take a new glyph. With three already freed, this one and the one on
        // c bring the total to 5 when the tree goes.
        new Counted(a, freed);
        new Counted(c, freed);
    }
    EXPECT_EQ(freed, 5); // the tree frees the objects of its nodes
}
