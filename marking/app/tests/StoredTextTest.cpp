// Text in the program's INI files as people's files hold it: UTF-8 written here, Windows-1252
// written on Windows or by a hand-edit, and both in one file.
#include "marking/app/F_Main.h"
#include "marking/app/F_Settings.h"
#include "marking/engine/CAD.h"
#include "platform/IniStore.h"
#include "platform/testing/FileBytes.h"

#include "SettingsStoreSetUp.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Every section, name and value, in order: two stores are the same when these are.
QStringList Contents(const IniStore& s) {
    QStringList out;
    for (const QString& section : s.sections())
        for (const QString& name : s.names(section))
            out << section + "/" + name + "=" + s.readString(section, name);
    return out;
}

// A UTF-8 settings file into which a Windows editor put one line of its own.
const QByteArray kMixed = "[Layout]\r\nTextLabel=K\xc3\x96NIG 18\xc2\xb0\r\n"
                          "LogoName=L\xf6we \x84Ring\x93\r\nSpaceWidth=50.0\r\n";

struct Case {
    const char* what;
    const char* file;
    QByteArray bytes;
    // Runs on the file; gives the store that a load after it reads, to compare with `after`.
    std::function<void(const QString& path)> act;
    QStringList after;
};

} // namespace

TEST(StoredText, WindowsAndMixedTextReadsSavesAndReadsBackTheSame) {
    QTemporaryDir dir;
    QLocale::setDefault(QLocale::c());
    SetInstallationDefaultsPath(ORVENDAL_DEFAULTS_FILE);
    const Case cases[] = {
        // Each line is read in its own code; untouched lines are written back byte for byte.
        {"a mixed file",
         "mixed.ini",
         kMixed,
         [](const QString& path) {
             IniStore s(path);
             ASSERT_TRUE(s.writeString("Layout", "SpaceWidth", "60.0"));
             EXPECT_EQ(ReadAll(path), QByteArray(kMixed).replace("50.0", "60.0"));
         },
         {QString::fromUtf8("Layout/TextLabel=KÖNIG 18°"), QString::fromUtf8("Layout/LogoName=Löwe „Ring“"),
          "Layout/SpaceWidth=60.0"}},
        // A service password with Windows quotes: Settings OK saves, the password still opens, and
        // the file keeps only its hash.
        {"a Windows-1252 value saved by OK",
         "Orvendal.ini",
         "[Administration]\r\nPassword=\x84Geheim\x93\r\n",
         [](const QString& path) {
             OpenTestSettingsStore(path);
             LoadSettingsFromRegistery();
             EXPECT_TRUE(ServicePasswordMatches(QString::fromUtf8("„Geheim“")));
             EXPECT_NO_THROW(SaveSettingsToRegistery());
             CloseAppRegistry();
             EXPECT_FALSE(ReadAll(path).contains("Geheim"));
             OpenAppRegistry(path);
             LoadSettingsFromRegistery();
             EXPECT_TRUE(ServicePasswordMatches(QString::fromUtf8("„Geheim“")));
             CloseAppRegistry();
         },
         {}},
        // A drawing whose layer name holds an en dash written on Windows saves and loads back.
        {"a Windows-1252 layer name saved",
         "logo.ovl",
         "[General]\r\nDescription=VovorUVU Drawing\r\nObjectCount=1\r\n[Object_1]\r\nType=TCADLine\r\n"
         "LayerName=Schmuck\x96Logo\r\nEndX=1\r\n",
         [](const QString& path) {
             TCADOnPaintBox drawing;
             ASSERT_TRUE(drawing.LoadFromFile(path));
             QString error;
             EXPECT_TRUE(drawing.SaveToFile(path, &error)) << qPrintable(error);
             TCADOnPaintBox again;
             ASSERT_TRUE(again.LoadFromFile(path));
             ASSERT_EQ(again.CADObjectList.Count(), 1);
             EXPECT_EQ(again.CADObjectList.GetCADObject(0)->LayerName, QString::fromUtf8("Schmuck–Logo"));
         },
         {}},
        // Load, save, load: a Windows file whose second name repeats the first in other letters
        // keeps its values, and a value Windows-1252 cannot hold goes into a line of its own code.
        {"the round trip",
         "round.ini",
         "[A]\r\nx=\xe9t\xe9\r\nX=caf\xe9 \x80\r\n; \x96 comment\r\n",
         [](const QString& path) {
             IniStore s(path);
             ASSERT_TRUE(s.writeString("A", "y", QString::fromUtf8("Ω")));
             const QByteArray saved = ReadAll(path);
             IniStore again(path, false);
             again.fromText(saved);
             EXPECT_EQ(again.toText(), saved);
         },
         {QString::fromUtf8("A/x=café €"), QString::fromUtf8("A/y=Ω")}},
        // A hand-written file: a byte-order mark, blank lines inside and between sections, a last
        // line without an end. Only the changed line differs after a save.
        {"blank lines and a byte-order mark",
         "marked.ini",
         "\xef\xbb\xbf; made by hand\r\n\r\n[Layout]\r\n\r\nTextLabel=K\xc3\xb6nig\r\n\r\n\r\n"
         "SpaceWidth=50.0\r\n  \r\n[Other]\r\nx=1",
         [](const QString& path) {
             const QByteArray before = ReadAll(path);
             IniStore s(path);
             ASSERT_TRUE(s.writeString("Layout", "SpaceWidth", "60.0"));
             ASSERT_TRUE(s.writeString("Other", "x", "2"));
             EXPECT_EQ(ReadAll(path), QByteArray(before).replace("50.0", "60.0").replace("x=1", "x=2"));
         },
         {QString::fromUtf8("Layout/TextLabel=König"), "Layout/SpaceWidth=60.0", "Other/x=2"}},
        // Lines inserted take the file's form (its code, its usual line end) and go before the
        // blank lines that end their section; the lines around keep theirs, a changed one its own.
        {"an inserted line",
         "inserted.ini",
         "[Layout]\r\nTextLabel=K\xf6nig\r\nLogoName=a\n\r\n[B]\r\nb=1\r\n",
         [](const QString& path) {
             IniStore s(path);
             ASSERT_TRUE(s.writeString("Layout", "New", QString::fromUtf8("Ö")));
             ASSERT_TRUE(s.writeString("Layout", "LogoName", "b"));
             ASSERT_TRUE(s.writeString("C", "c", "3"));
             EXPECT_EQ(ReadAll(path), "[Layout]\r\nTextLabel=K\xf6nig\r\nLogoName=b\nNew=\xd6\r\n\r\n[B]\r\n"
                                      "b=1\r\n\r\n[C]\r\nc=3\r\n");
         },
         {QString::fromUtf8("Layout/TextLabel=König"), "Layout/LogoName=b", QString::fromUtf8("Layout/New=Ö"),
          "B/b=1", "C/c=3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(c.file);
        WriteRaw(path, c.bytes);
        c.act(path);
        if (!c.after.isEmpty()) {
            EXPECT_EQ(Contents(IniStore(path, false)), c.after);
        }
    }
}

// A layout value the file cannot hold is not left out in silence: the others are written, and the
// write says which one was refused and why.
TEST(StoredText, ARefusedLayoutValueIsReported) {
    QTemporaryDir dir;
    IniStore store(dir.filePath("Orvendal.ini"));
    TMainFormValues values;
    values.TextLabel = QString("line") + QChar(0x0B) + "feed";
    values.LogoName = "ring";
    QString error;
    {
        const IniStore::Batch batch(store);
        EXPECT_FALSE(values.Write(store, &error));
        EXPECT_TRUE(store.save());
    }
    EXPECT_TRUE(error.contains("Layout/TextLabel")) << qPrintable(error);
    const IniStore back(store.path(), false);
    EXPECT_FALSE(back.hasValue("Layout", "TextLabel"));
    EXPECT_EQ(back.readString("Layout", "LogoName"), "ring");
}
