/*
 * Runs the template store against a real temporary folder: templates are saved, listed, imported,
 * bound to keys and closed, and JPEG previews are written and read. The fixture enters the folder
 * and opens the settings file before a test builds its store, since the store works from the
 * current folder and the settings. Questions to the user go to a callback that records the text
 * and returns a preset answer. Results are checked in the store's list, in the files on disk and
 * in the settings, which a separate IniStore reads back.
 */
#include "marking/app/TemplateList.h"
#include "marking/app/F_Settings.h"
#include "platform/IniStore.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <vector>

namespace {

// A small progressive picture of many scans: each colour component's AC coefficients one by one.
QByteArray ManyScans() {
    // One scan for the DC coefficient of each of 3 components, then one for each of their 63 AC
    // coefficients, makes 3 + 3 * 63 = 192 scans, well past the loader's limit of 100.
    std::vector<jpeg_scan_info> script;
    // The DC scans come first because a progressive JPEG may not send a component's AC
    // coefficients before its DC. An AC scan may hold one component only, hence the single index
    // in each entry.
    for (int c = 0; c < 3; ++c)
        script.push_back({1, {c}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k)
            script.push_back({1, {c}, k, k, 0, 0});
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // Starting from null and zero makes jpeg_mem_dest allocate the buffer itself. The caller owns
    // it afterwards and has to free it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    // The size, the component count and the colour space have to be set before jpeg_set_defaults,
    // which derives its settings from the input colour space.
    cinfo.image_width = cinfo.image_height = 16;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Set after jpeg_set_defaults, which would clear the script again. The library keeps only the
    // pointer, so the vector has to live until compression is finished.
    cinfo.scan_info = script.data();
    cinfo.num_scans = int(script.size());
    jpeg_start_compress(&cinfo, TRUE);
    // One grey row serves for all 16 lines. The picture's content does not matter, as the script
    // alone fixes the number of scans.
    std::vector<unsigned char> row(16 * 3, 128);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    // buffer and size hold their final values only after this call, as the memory destination may
    // grow while it is written.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The array copies the bytes, which allows the library's buffer to be freed on the next line.
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    free(buffer);
    return bytes;
}

// Gives each test an empty folder, its own settings file and a scripted user. Tests build the
// store themselves, so that they can prepare files first or build a second store on the same
// folder.
class TemplateStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        OpenAppRegistry(dir.filePath("Orvendal.ini"));
        // Stands in for the question box. The callback uses this fixture's members, so SetUp
        // installs a new one for each test. A test sets answer before the call that may ask.
        TemplatesAsk() = [this](const QString& text) {
            questions << text;
            return answer;
        };
    }
    // Closes the settings and leaves the folder before the dir member is destroyed, because its
    // destructor removes the folder.
    void TearDown() override {
        CloseAppRegistry();
        QDir::setCurrent(old);
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. The file is
    // closed, and so written out, when f goes out of scope.
    static void WriteFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Opens the settings file anew, so it shows what was written and not what the store remembers.
    // The "<missing>" default tells an absent key from a free one, which holds the text "NULL".
    QString stored(const QString& name) const {
        return IniStore(dir.filePath("Orvendal.ini"), false).readString("Layout", name, "<missing>");
    }

    QTemporaryDir dir;
    QString old;
    QStringList questions;
    bool answer = true;
};

TEST_F(TemplateStore, StartsWithDefaultAndWritesNamedTemplatesOnly) {
    TTemplateList store;
    EXPECT_TRUE(QDir(dir.filePath("Templates")).exists());
    ASSERT_EQ(store.TemplatesNames(), QStringList{"Default"});
    EXPECT_EQ(store.GetTemplate(0), "<tree2xml app=\"" + dir.path() + "/Orvendal.exe\">");
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(stored(QString("BindKey%1").arg(n)), "NULL");

    // The name "Default" is never written to disk: the returned path is empty. The list still
    // gains an entry, which is why Count is 3 after "Ring" is saved and "Ring" has index 2.
    EXPECT_EQ(store.NewTemplate("Default", "<tree2xml/>", false, ""), "");
    EXPECT_FALSE(QFile::exists(dir.filePath("Templates/Default.xml")));

    // The returned path has no extension; the template itself is at that path plus ".xml".
    const QString base =
        store.NewTemplate("Ring", "<tree2xml app=\"x\"><node text=\"label\"/></tree2xml>", false, "");
    EXPECT_EQ(base, dir.path() + "/Templates/Ring");
    QFile f(base + ".xml");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(f.readAll()));
    EXPECT_EQ(doc.documentElement().firstChildElement("node").attribute("text"), "label");
    EXPECT_EQ(store.Count(), 3);

    // Replacing keeps one file with the new content; a text that does not parse raises, the entry stays.
    store.SetTemplate(store.IndexOfName("Ring"), "<tree2xml app=\"y\"/>");
    store.ExportTemplate(store.IndexOfName("Ring"));
    EXPECT_NE(store.GetTemplate(2).indexOf("\"y\""), -1);
    // The entry joins the list before its text is parsed for writing. A failed save therefore
    // leaves an entry at index 3 but no file.
    EXPECT_THROW(store.NewTemplate("Broken", "<tree2xml", false, ""), TemplateError);
    EXPECT_EQ(store.IndexOfName("Broken"), 3);
    EXPECT_FALSE(QFile::exists(dir.filePath("Templates/Broken.xml")));

    // Out-of-range access is harmless; -1 means the first entry.
    EXPECT_EQ(store.GetTemplate(99), "");
    // Only -1 stands for the first entry. Other negative indexes count as out of range and give an
    // empty text.
    EXPECT_EQ(store.GetTemplate(-3), "");
    store.SetTemplate(99, "x");
    store.SetTemplate(-1, "<d/>");
    EXPECT_EQ(store.GetTemplate(0), "<d/>");
}

// A template is listed and loaded by the name it was saved under, dots and all; names that one
// disk or another would take for the same file are refused when saved.
TEST_F(TemplateStore, ListsAndLoadsTemplatesByTheNameTheyWereSavedUnder) {
    TTemplateList store;
    // None of these may be listed: the ending has to be exactly ".xml", in lower case, with a name
    // in front of it.
    for (const char* name : {"notes.xml.bak", "Plan.Xml", "pic.jpg", "plain", ".xml"})
        WriteFile(dir.filePath(QString("Templates/") + name), "<x/>");
    store.NewTemplate("Ring", "<tree2xml app=\"ring\"/>", false, "");
    store.NewTemplate("Ring.v2", "<tree2xml app=\"ring two\"/>", false, "");
    // The name itself ends in ".xml", so listing must strip just one ending from the file name to
    // give it back whole.
    store.NewTemplate("a.b.xml", "<tree2xml app=\"ab\"/>", false, "");
    QStringList links = store.GetTemplatesPathLinks();
    // Sorted so that the test does not depend on the order in which the folder is read. Capitals
    // come before small letters.
    links.sort();
    EXPECT_EQ(links, (QStringList{"Ring", "Ring.v2", "a.b.xml"}));

    TTemplateList again;
    for (const QString& name : links)
        again.ImportTemplate(name);
    EXPECT_NE(again.GetTemplate(again.IndexOfName("Ring.v2")).indexOf("\"ring two\""), -1);
    EXPECT_NE(again.GetTemplate(again.IndexOfName("Ring")).indexOf("\"ring\""), -1);
    EXPECT_NE(again.GetTemplate(again.IndexOfName("a.b.xml")).indexOf("\"ab\""), -1);

    // The first two differ from saved names only in case. The last spells é as e plus a combining
    // accent, and its one-character spelling is saved just before the attempt.
    for (const QString& name : {QString("ring"), QString("RING.V2"), QString::fromUtf8("Cafe\u0301")}) {
        if (name.startsWith("Cafe"))
            store.NewTemplate(QString::fromUtf8("Caf\u00e9"), "<tree2xml/>", false, "");
        EXPECT_THROW(store.NewTemplate(name, "<tree2xml/>", false, ""), TemplateError) << name.toStdString();
        // A clashing name is refused before it enters the list, unlike a text that does not parse,
        // whose entry stays.
        EXPECT_EQ(store.IndexOfName(name), -1);
        EXPECT_FALSE(QFile::exists(dir.filePath("Templates/" + name + ".xml")));
    }
    EXPECT_NE(store.GetTemplate(store.IndexOfName("Ring")).indexOf("\"ring\""), -1);

    QDir(dir.filePath("Templates")).removeRecursively();
    EXPECT_TRUE(store.GetTemplatesPathLinks().isEmpty());
}

TEST_F(TemplateStore, ImportRestoresPermanentBindOnFirstEntryAndKeepsText) {
    {
        // This store is gone before the next one is built, so the bind found below can only come
        // from the settings file.
        TTemplateList first;
        first.NewTemplate("Größe", "<tree2xml app=\"ä€\"/>", false, "");
        // Binds are character codes written as text: "52" is the digit 4, so the name is stored
        // under BindKey4.
        first.SetItemRegBind(first.IndexOfName("Größe"), "52");
    }
    TTemplateList store;
    EXPECT_EQ(stored("BindKey4"), "Größe");
    store.ImportTemplate("Größe");
    // A second import of the same name adds a second entry. The permanent bind goes to the first
    // one only, and the lookup by key then finds index 1.
    store.ImportTemplate("Größe");
    EXPECT_EQ(store.Count(), 3);
    EXPECT_EQ(store.TemplatesBinds(), (QStringList{"", "52", ""}));
    EXPECT_EQ(store.GetItemTempBind("52"), 1);
    EXPECT_NE(store.GetTemplate(1).indexOf("ä€"), -1);
    EXPECT_THROW(store.ImportTemplate("Missing"), TemplateError);
    EXPECT_EQ(store.Count(), 3);
    // A file past a template's bounds (1.3 MB of nesting) is refused with the file named and the
    // bound it passes, and never joins the list.
    const QString deep = CurrentTemplatesFolder() + "Deep.xml";
    WriteFile(deep, "<tree2xml>" + QByteArray("<item>").repeated(100000) +
                        QByteArray("</item>").repeated(100000) + "</tree2xml>");
    try {
        store.ImportTemplate("Deep");
        ADD_FAILURE() << "imported";
    } catch (const TemplateError& e) {
        EXPECT_EQ(QString(e.what()),
                  "Cannot read \"" + deep +
                      "\": the template nests its items more than 32 levels deep (line 1)");
    }
    EXPECT_EQ(store.Count(), 3);
}

TEST_F(TemplateStore, TemporaryBindAsksBeforeTakingAKeyAway) {
    for (bool yes : {true, false}) {
        TTemplateList store;
        for (const char* n : {"a", "b", "c", "d", "e"})
            store.NewTemplate(n, "<t/>", true, "");
        // Default is entry 0, so a to e are 1 to 5 and this binds "e". The key is free, so no
        // question is asked.
        store.SetItemTempBind(5, "51");
        EXPECT_TRUE(questions.isEmpty());
        answer = yes;
        store.SetItemTempBind(2, "51");
        ASSERT_EQ(questions.size(), 1);
        // Taking the question out empties the list, which the check for no questions needs on the
        // second pass.
        EXPECT_EQ(questions.takeFirst(), "Bind is arleady assigned to \"e\", Replace For \"b\"?");
        EXPECT_EQ(store.TemplatesBinds()[5], yes ? "" : "51");
        EXPECT_EQ(store.TemplatesBinds()[2], yes ? "51" : "");
    }
}

TEST_F(TemplateStore, PermanentBind) {
    TTemplateList store;
    for (const char* n : {"a", "b"})
        store.NewTemplate(n, "<t/>", true, "");
    // A free key takes the name even when the template holds another key already.
    store.SetItemRegBind(1, "51");
    store.SetItemRegBind(1, "52");
    EXPECT_TRUE(questions.isEmpty());
    // Both keys now name "a", since taking a second one does not release the first.
    EXPECT_EQ(stored("BindKey3"), "a");
    EXPECT_EQ(stored("BindKey4"), "a");

    answer = false;
    store.SetItemRegBind(2, "52");
    EXPECT_EQ(questions.takeFirst(), "Permanent Bind is arleady assigned to \"a\", Replace For \"b\"?");
    EXPECT_EQ(stored("BindKey4"), "a");

    // Yes: b loses its earlier key, takes this one, and a loses its shown bind.
    store.SetItemRegBind(2, "57");
    answer = true;
    store.SetItemRegBind(2, "52");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(stored("BindKey9"), "NULL");
    EXPECT_EQ(stored("BindKey4"), "b");
    EXPECT_EQ(store.TemplatesBinds()[2], "52");
    EXPECT_EQ(store.TemplatesBinds()[1], "");
    // "a" lost its shown bind together with BindKey4, yet BindKey3 was never released and still
    // names it.
    EXPECT_EQ(store.FindRegBind("a"), "BindKey3");
}

TEST_F(TemplateStore, CloseAsksAndNeverTouchesDefault) {
    TTemplateList store;
    store.NewTemplate("a", "<t/>", false, "");
    struct Case {
        int index;
        bool answer;
        bool removed;
        // The questions expected for the case: an index that cannot be closed is turned down
        // without asking. The case that really removes the entry comes last because the ones
        // before it need entry 1.
        int questions;
    } cases[] = {{0, true, false, 0},
                 {-1, true, false, 0},
                 {5, true, false, 0},
                 {1, false, false, 1},
                 {1, true, true, 1}};
    for (const Case& c : cases) {
        questions.clear();
        answer = c.answer;
        EXPECT_EQ(store.CloseTemplate(c.index), c.removed) << c.index;
        EXPECT_EQ(questions.size(), c.questions);
    }
    EXPECT_EQ(questions.value(0), "Close \"a\" ?");
    EXPECT_EQ(store.TemplatesNames(), QStringList{"Default"});
    // Closing takes the template off the list only; its file stays and can be imported again.
    EXPECT_TRUE(QFile::exists(dir.filePath("Templates/a.xml")));
}

TEST_F(TemplateStore, NamesCannotLeaveTheTemplatesFolder) {
    TTemplateList store;
    // This file lies beside the Templates folder, where "../secret" would lead if the name were
    // used as a path.
    WriteFile(dir.filePath("secret.xml"), "<s/>");
    for (const char* name : {"../escape", "sub/dir", "..", ".", "back\\slash", ""}) {
        EXPECT_THROW(store.NewTemplate(name, "<t/>", false, ""), TemplateError) << name;
        EXPECT_THROW(store.ImportTemplate(name), TemplateError) << name;
    }
    EXPECT_THROW(store.ImportTemplate("../secret"), TemplateError);
    EXPECT_FALSE(QFile::exists(dir.filePath("escape.xml")));
    EXPECT_TRUE(IsSafeTemplateName("a.b"));
}

// A template file whose name rewrote the settings store once it was bound to a key.
TEST_F(TemplateStore, NamesWithControlCharactersAreRefused) {
    TTemplateList store;
    const QString hostile = "x\n[Administration]\nPassword=";
    WriteFile(dir.filePath("Templates/" + hostile + ".xml"), "<tree2xml/>");
    // Listing shows the file under its full name, line breaks included. The refusal comes at
    // import, before the name can reach the list or a key.
    ASSERT_TRUE(store.GetTemplatesPathLinks().contains(hostile));
    EXPECT_THROW(store.ImportTemplate(hostile), TemplateError);
    EXPECT_THROW(store.NewTemplate("tab\tname", "<t/>", false, ""), TemplateError);
    EXPECT_FALSE(IsSafeTemplateName("cr\rname"));
    EXPECT_EQ(store.TemplatesNames(), QStringList{"Default"}); // the refused name never enters
    EXPECT_EQ(store.IndexOfName(hostile), -1);
    const IniStore registry(dir.filePath("Orvendal.ini"), false);
    // A line break written into the settings would have started a second section, so a single
    // section shows that the name left no trace.
    EXPECT_EQ(registry.sections(), QStringList{"Layout"});
    EXPECT_EQ(stored("BindKey1"), "NULL");
}

TEST_F(TemplateStore, WritesToTheCurrentFolderButImportsFromTheFolderOfStartUp) {
    TTemplateList store;
    QTemporaryDir other;
    QDir(other.path()).mkdir("Templates");
    // Changed after the store was built. Saving and listing follow the current folder, while
    // import still looks in the folder of start-up and does not find "moved".
    QDir::setCurrent(other.path());
    store.NewTemplate("moved", "<t/>", false, "");
    EXPECT_TRUE(QFile::exists(other.filePath("Templates/moved.xml")));
    EXPECT_EQ(store.GetTemplatesPathLinks(), QStringList{"moved"});
    EXPECT_THROW(store.ImportTemplate("moved"), TemplateError);
    // Leaves the other folder before its destructor removes it at the end of the test.
    QDir::setCurrent(dir.path());
}

TEST_F(TemplateStore, JpegPreviewRoundTrip) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    const QString path = dir.filePath("p.jpg");
    ASSERT_TRUE(SaveJpegImage(image, path));
    const QImage back = LoadJpegImage(path);
    ASSERT_EQ(back.size(), image.size());
    // JPEG is lossy, so the red value may differ by up to 8.
    EXPECT_NEAR(QColor(back.pixel(20, 10)).red(), 200, 8);

    // Hostile previews: refused with a message, before anything is allocated for them.
    QFile small(path);
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    QByteArray huge = small.readAll();
    // FF C0 starts the baseline frame header. After the two marker bytes come two of length and
    // one of precision, so the height is at offsets 5 and 6 and the width at 7 and 8. The bytes FF
    // DC give 65500.
    const qsizetype sof = huge.indexOf("\xff\xc0");
    // Without the marker indexOf gives -1, and the writes below would land on unrelated bytes.
    ASSERT_GT(sof, 0);
    huge[sof + 5] = huge[sof + 7] = char(0xff); // height and width 65500
    huge[sof + 6] = huge[sof + 8] = char(0xdc);
    WriteFile(dir.filePath("huge.jpg"), huge);
    WriteFile(dir.filePath("scans.jpg"), ManyScans());
    WriteFile(dir.filePath("bad.jpg"), "not a jpeg");
    const struct {
        const char* file;
        const char* says;
    } rows[] = {{"bad.jpg", "JPEG error"},
                {"none.jpg", "Cannot open"},
                {"huge.jpg", "65500 x 65500"},
                {"scans.jpg", "more than 100 scans"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        try {
            LoadJpegImage(dir.filePath(r.file));
            ADD_FAILURE() << "loaded";
        } catch (const TemplateError& e) {
            // Each row looks for its own part of the message, so a file refused for another reason
            // fails the test.
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
