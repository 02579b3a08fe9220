// Templates as XML: the task tree written and read back, and the template controls' texts.
#include "marking/app/TemplateXml.h"
#include "marking/app/TaskTree.h"
#include "marking/engine/EngineServices.h"
#include "marking/engine/GlyphOutline.h"
#include "marking/engine/GlyphPhoto.h"
#include "marking/engine/Glyphs.h"
#include "platform/testing/TestTime.h"

#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

// The application is declared first because the tree and the text edit are widgets and need it. A
// test fills the tree, writes it out and reads it back into the same tree, so what it finds
// afterwards was made by the reader.
class TemplateXmlTest : public ::testing::Test {
protected:
    // One test changes the process-wide default locale. Resetting it here also covers a test that
    // an ASSERT ends early.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    // A label with one run per (text, font, bold).
    TGlyphRichString* addLabel(const QList<std::tuple<QString, QString, bool>>& runs, double h = 0.8) {
        // The node is made straight under the tree, so labels keep the order in which a test adds
        // them. The height h and the fixed 0.1 and 0.05 are what the writer later puts into each
        // run's attributes.
        auto* n = new TTaskTreeItem(&tree);
        auto* label = new TGlyphRichString(n, nullptr, h, 0.1, 0.05);
        for (const auto& [text, font, bold] : runs)
            label->RichString.Add(text, font, bold ? TFontStyles(fsBold) : 0u);
        label->UpDate(nullptr, h, 0.1, 0.05);
        return label;
    }
    QDomElement root(const QString& xml) {
        // The document is a member so that the elements handed out stay valid after this function
        // returns.
        doc.setContent(xml);
        return doc.documentElement();
    }
    QString read(const QString& xml) {
        TTemplateReader r;
        r.RichEdit = &edit;
        // A 4 x 4 picture is a size no photo in the tests is made with, so its size shows that the
        // default was used.
        r.DefaultPhoto = QImage(4, 4, QImage::Format_RGB32);
        r.LabelFontRead = [this](const QString& f) { fontsRead << f; };
        return XML2Tree(&tree, xml, r);
    }
    QStringList topTexts() const {
        QStringList l;
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            l << tree.topLevelItem(i)->text(0);
        return l;
    }

    AppFirst<EnsureApplication> app;
    TGlyphTree tree;
    QTextEdit edit;
    QDomDocument doc;
    QStringList fontsRead;
};

TEST_F(TemplateXmlTest, LabelSpaceAndLogoBecomeThreeItems) {
    addLabel({{"AB12", "DejaVu Sans", false}});
    new TGlyphSpace(new TTaskTreeItem(&tree), 0.5);
    new TGlyphLogo(new TTaskTreeItem(&tree), "/nowhere/logos/ring.ovl", 0.7, 0.2);

    const QDomElement r = root(Tree2XML(&tree, "/opt/orvendal/orvendal"));
    EXPECT_EQ(r.tagName(), "tree2xml");
    EXPECT_EQ(r.attribute("app"), "/opt/orvendal/orvendal");
    const QDomNodeList items = r.childNodes();
    // The label itself is not written. Its run takes its place at the top level and carries the
    // label's height, offset and spacing.
    ASSERT_EQ(items.size(), 3);
    const QDomElement run = items.at(0).toElement();
    EXPECT_EQ(run.attribute("type"), "TGlyphWideString");
    EXPECT_EQ(run.attribute("textLabel"), "AB12");
    EXPECT_EQ(run.attribute("fontName"), "DejaVu Sans");
    // A regular run has no style attribute at all, not an empty one.
    EXPECT_FALSE(run.hasAttribute("fontStyle"));
    EXPECT_EQ(run.attribute("textHeight"), "0.8");
    EXPECT_EQ(run.attribute("text"), "Text \"AB12\"");
    EXPECT_EQ(run.elementsByTagName("item").size(), 4); // its characters
    const QDomElement space = items.at(1).toElement();
    EXPECT_EQ(space.attribute("type"), "TGlyphSpace");
    EXPECT_EQ(space.attribute("spacing"), "0.5");
    const QDomElement logo = items.at(2).toElement();
    EXPECT_EQ(logo.attribute("type"), "TGlyphLogo");
    // The path is written as it stands, although no such file exists. Writing does not depend on
    // reading the logo.
    EXPECT_EQ(logo.attribute("logoFileName"), "/nowhere/logos/ring.ovl");
    EXPECT_EQ(logo.attribute("logoOffset"), "0.2");
}

TEST_F(TemplateXmlTest, RunsComeBackAsRegularLabelsOfTheirOwn) {
    addLabel({{"AB", "DejaVu Sans", true}, {"12", "Liberation Serif", false}}, 0.6);
    new TGlyphSpace(new TTaskTreeItem(&tree), 0.25);
    const QString xml = Tree2XML(&tree, "app");
    const QDomElement first = root(xml).firstChildElement();
    // Two runs and a space make three items, although the tree has only two top-level nodes.
    ASSERT_EQ(root(xml).childNodes().size(), 3) << xml.toStdString();
    EXPECT_EQ(first.attribute("fontStyle"), "fsBold");

    // Set beforehand to show that a load clears the flag left by an aborted marking.
    MarkingAborted = true;
    EXPECT_EQ(read(xml), QString());
    EXPECT_FALSE(MarkingAborted);
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    // Three nodes where there were two: each run became a label with one run, and the old nodes
    // are gone.
    EXPECT_EQ(topTexts(), QStringList({"Label \"AB\"", "Label \"12\"", "Space 25.0%"}));
    // The callback is called for each run, in document order.
    EXPECT_EQ(fontsRead, QStringList({"DejaVu Sans", "Liberation Serif"}));
    auto* a = dynamic_cast<TGlyphRichString*>(GlyphOfNode(tree.topLevelItem(0)));
    ASSERT_TRUE(a);
    // Each new label takes over the height and spacing its run was written with, here from the one
    // label that held both.
    EXPECT_DOUBLE_EQ(a->RelativeSize, 0.6);
    EXPECT_DOUBLE_EQ(a->Spacing, 0.05);
    ASSERT_EQ(tree.topLevelItem(0)->childCount(), 1);
    auto* run = dynamic_cast<TGlyphString*>(GlyphOfNode(tree.topLevelItem(0)->child(0)));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->FontName, "DejaVu Sans");
    EXPECT_EQ(run->FontStyle, 0u); // bold is not kept
    auto* space = dynamic_cast<TGlyphSpace*>(GlyphOfNode(tree.topLevelItem(2)));
    ASSERT_TRUE(space);
    EXPECT_DOUBLE_EQ(space->RelativeSize, 0.25);
    // Written again, the same document.
    EXPECT_EQ(root(Tree2XML(&tree, "app")).childNodes().size(), 3);
}

TEST_F(TemplateXmlTest, NumbersFollowTheLocaleBothWays) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    new TGlyphSpace(new TTaskTreeItem(&tree), 0.125);
    const QString xml = Tree2XML(&tree, "app");
    // The writer uses the locale's decimal comma and the reader expects the same, unlike the task
    // fields, which take a point in every locale.
    EXPECT_EQ(root(xml).firstChildElement().attribute("spacing"), "0,125");
    ASSERT_EQ(read(xml), QString());
    EXPECT_DOUBLE_EQ(GlyphOfNode(tree.topLevelItem(0))->RelativeSize, 0.125);
}

TEST_F(TemplateXmlTest, PhotoWithoutFileTakesTheDefaultPictureAndItsGamma) {
    QTemporaryDir dir;
    const QString file = dir.filePath("p.png");
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::gray);
    ASSERT_TRUE(img.save(file));
    // This photo has a file name, so only the path is needed to get its picture back. The second
    // has none, and its 8 x 6 picture is lost on the way.
    auto* withFile = new TGlyphPhoto(new TTaskTreeItem(&tree), img, 0.9, 0.1);
    withFile->Filename = file;
    auto* builtIn = new TGlyphPhoto(new TTaskTreeItem(&tree), img, 0.5, 0);
    // Gamma is set through UpDate to a value the test can recognise after loading.
    builtIn->UpDate(2.0, 0.5, 0);
    ASSERT_EQ(read(Tree2XML(&tree, "app")), QString());
    ASSERT_EQ(tree.topLevelItemCount(), 2);
    auto* a = dynamic_cast<TGlyphPhoto*>(GlyphOfNode(tree.topLevelItem(0)));
    auto* b = dynamic_cast<TGlyphPhoto*>(GlyphOfNode(tree.topLevelItem(1)));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Bitmap.size(), QSize(8, 6));
    EXPECT_EQ(a->Filename, file);
    // The size is that of the default picture, while the gamma below still comes from the
    // template.
    EXPECT_EQ(b->Bitmap.size(), QSize(4, 4));
    EXPECT_DOUBLE_EQ(b->Gamma, 2.0);
}

TEST_F(TemplateXmlTest, BadItemStopsTheLoadAndKeepsTheItemsBefore) {
    // Each row puts one bad item between two good spaces. Together they cover missing attributes,
    // files that cannot be read, and numbers that are malformed, not finite or too large.
    struct {
        const char* name;
        const char* item;
    } rows[] = {
        {"missing imageIndex", R"(<item text="x" stateIndex="0" type="TGlyphSpace" spacing="0.5"/>)"},
        {"missing textLabel",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphWideString" fontName="DejaVu Sans" textHeight="1" textOffset="0" textSpacing="0"/>)"},
        {"unreadable photo",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphPhoto" photoFileName="/nowhere.bmp" photoHeight="1" photoOffset="0"/>)"},
        {"bad number", R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="half"/>)"},
        // Numbers the reader takes but no size is: not finite, or far beyond any label.
        {"nan", R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="nan"/>)"},
        {"inf",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphLogo" logoFileName="" logoHeight="inf" logoOffset="0"/>)"},
        {"1e300",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphPhoto" photoFileName="" photoHeight="1" photoOffset="0" photoGamma="1e300"/>)"},
        // A photo far taller than the stone: its dots would exhaust the memory.
        {"photo height 1000",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphPhoto" photoFileName="" photoHeight="1000" photoOffset="0"/>)"},
        // Files that are devices are not read (they never end).
        {"device logo",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphLogo" logoFileName="/dev/zero" logoHeight="1" logoOffset="0"/>)"},
        {"device photo",
         R"(<item text="x" imageIndex="0" stateIndex="0" type="TGlyphPhoto" photoFileName="/dev/zero" photoHeight="1" photoOffset="0"/>)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString xml =
            QString(
                R"(<tree2xml app="a"><item text="Space" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="0.5"/>%1<item text="Space" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="0.5"/></tree2xml>)")
                .arg(r.item);
        const QString error = read(xml);
        EXPECT_FALSE(error.isEmpty());
        if (QString(r.name).startsWith("photo height")) { // the message names the value
            EXPECT_TRUE(error.contains("1000")) << qPrintable(error);
        }
        // The failed item's node is made before its object, so it counts as well. The space after
        // it is never reached, or there would be three.
        EXPECT_EQ(tree.topLevelItemCount(), 2); // the good one and the failed item's node
        EXPECT_TRUE(GlyphOfNode(tree.topLevelItem(0)));
    }
    // An unknown type is a node without object.
    EXPECT_EQ(read(R"(<tree2xml><item text="odd" imageIndex="2" stateIndex="1" type="TOther"/></tree2xml>)"),
              QString());
    EXPECT_EQ(topTexts(), QStringList{"odd"});
    EXPECT_FALSE(GlyphOfNode(tree.topLevelItem(0)));
}

// Hostile but small texts (a few megabytes at most, far inside the file's bound) are refused with
// the bound they pass, before a document is built of them: a parse of 100,000 nested items took
// minutes. The deadline is many times the moment a refusal takes, for a loaded machine.
TEST_F(TemplateXmlTest, TextsPastABoundAreRefusedInAMoment) {
    // The smallest item that makes an object, with five attributes. The counts below are built on
    // that number.
    const QString space = R"(<item text="" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="0.5"/>)";
    auto run = [](const QString& text) {
        return R"(<item text="L" imageIndex="0" stateIndex="0" type="TGlyphWideString" fontName="DejaVu Sans" textLabel=")" +
               text + R"(" textHeight="0.8" textOffset="0" textSpacing="0.05"/>)";
    };
    // Opens all the levels before closing any, so depth is the number of items inside one another.
    auto nested = [](int depth) {
        return QString("<item>").repeated(depth) + QString("</item>").repeated(depth);
    };
    // Each row should pass one bound and stay under those that would be reported instead. Three
    // labels of 4000 characters respect the 4096 for a value but add up to 12,000, above 8192. In
    // "many attributes in all", 20,900 items with five each give 104,500, while the top-level
    // objects stay at 900. The row at the depth bound subtracts 2 for the root and the enclosing
    // space.
    const struct {
        const char* name;
        QString body;
        const char* said; // in the refusal; empty for a text within the bounds
    } rows[] = {
        {"nested 100,000 deep", nested(100000), "more than 32 levels deep"},
        {"nested to the bound", QString(space).replace("/>", ">") + nested(kMaxTemplateDepth - 2) + "</item>",
         ""},
        {"many objects", space.repeated(kMaxTemplateObjects + 1), "more than 1000 objects"},
        {"many items", "<item>" + nested(1).repeated(kMaxTemplateItems) + "</item>",
         "more than 100000 items"},
        {"a long value", run(QString(kMaxTemplateValue + 1, 'A')), "more than 4096 characters"},
        {"long labels", run(QString(4000, '1')).repeated(3), "labels hold more than 8192"},
        {"80,000 attributes",
         [] {
             QString item = R"(<item text="" imageIndex="0" stateIndex="0" type="TGlyphSpace" spacing="0.5")";
             // The names are numbered because XML forbids the same attribute twice. With the first
             // five the item has 80,005, too many for one item but below the 100,000 allowed in
             // all.
             for (int i = 0; i < 80000; ++i)
                 item += QStringLiteral(" a%1=\"\"").arg(i);
             return item + "/>";
         }(),
         "more than 64 attributes"},
        {"attributes to the bound, '>' and '=' in values and comments",
         [&] {
             QString item = QString(space).chopped(2); // its five attributes
             // Adds 59 to the five already there, reaching exactly 64. Both kinds of quotes
             // enclose '>' and '=', so a count that ended the tag at the first '>' or counted
             // every '=' would go wrong.
             for (int i = 5; i < kMaxTemplateAttributes; ++i)
                 item += (i % 2 ? QStringLiteral(" x%1='>='") : QStringLiteral(" x%1=\"=>\"")).arg(i);
             // The text in the XML comment looks like three more attributes and would pass the
             // bound if it were counted.
             return item + "/><!-- a=b c=d e=f -->";
         }(),
         ""},
        {"many attributes in all",
         QString(space).repeated(900) + "<item>" + QString(space).repeated(20000) + "</item>",
         "more than 100000 attributes"},
        {"entities of a document type", "<!DOCTYPE t [<!ENTITY e \"<item a='1'/>\">]>", "document type"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QElapsedTimer clock;
        clock.start();
        const QString error = read(R"(<tree2xml app="a">)" + r.body + "</tree2xml>");
        // The clock covers the whole load, not only the check of the bounds, so rows within the
        // bounds have to meet the deadline too.
        EXPECT_LT(clock.elapsed(), testtime::scaled(30000));
        if (*r.said) {
            EXPECT_TRUE(error.contains(r.said)) << error.toStdString();
            // The row before may have left a node, as the one at the depth bound does. None here
            // means that a refused load also empties the tree.
            EXPECT_EQ(tree.topLevelItemCount(), 0);
        } else {
            EXPECT_EQ(error, QString());
            // Each accepted row has a single top-level space; the nested items hang below it.
            EXPECT_EQ(tree.topLevelItemCount(), 1);
        }
    }
}

TEST(TemplateControls, EntryTextsAndNameSuggestions) {
    EXPECT_EQ(TemplateEntryText(0, "Default", ""), "[0] Default");
    // The bind is a character code: "53" is the digit 5. Without a bind the text shows the entry's
    // index instead, as in the line above.
    EXPECT_EQ(TemplateEntryText(3, "Ring", "53"), "[Alt+5] Ring");

    struct {
        QStringList names;
        // Index of the selected name. Its numbered variants set the next number: "Ring_7" leads to
        // 8 even though 1 to 6 are free, and "Ring_x" does not count. A selected "Ring_3" gives
        // "Ring_4", not "Ring_3_1".
        int sel;
        QString expected;
    } rows[] = {
        {{"Default", "Ring", "Ring_1"}, 1, "Ring_2"},         {{"Default"}, 0, "Default_1"},
        {{"Default", "Ring", "Ring_7", "Oval"}, 1, "Ring_8"}, // the number found is kept
        {{"Default", "Ring", "Ring_x"}, 1, "Ring_1"},         {{"Default", "Ring_3"}, 1, "Ring_4"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SuggestTemplateName(r.names, r.sel), r.expected) << r.names.join(",").toStdString();

    EXPECT_TRUE(TemplateNameTaken({"Default", "Ring"}, "Ring"));
    // This check compares exactly, so "ring" is not taken here. The template store is stricter and
    // refuses names that differ only in case when they are saved.
    EXPECT_FALSE(TemplateNameTaken({"Default", "Ring"}, "ring"));
}

} // namespace
