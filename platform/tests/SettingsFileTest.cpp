#include "platform/SettingsFile.h"
#include "platform/TextCode.h"
#include "platform/testing/FileBytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines in either code, with either line end, read and written back: the same bytes; a changed
// line keeps the code it came in where that code holds it, a line of no known code takes the file's.
TEST(TextCodeTest, EachLineGoesBackInItsOwnCodeAndLineEnd) {
    const QByteArray cafe1252 = "MG \"caf\xe9 \x80\"";             // Windows-1252
    const QByteArray cafeUtf8 = "MG \"caf\xc3\xa9 \xe2\x82\xac\""; // UTF-8
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Windows-1252", "#A\n" + cafe1252 + "\nEN\n"},
        {"UTF-8", "#A\n" + cafeUtf8 + "\nEN"},
        {"mixed", "#A\r\n" + cafe1252 + "\r\n" + cafeUtf8 + "\r\nEN\r\n"},
        {"mixed line ends", "A\r\n" + cafe1252 + "\n" + cafeUtf8 + "\r\n"},
    };
    for (const Case& c : cases) {
        TextCode::Lines lines;
        const QString text = TextCode::decode(c.bytes, &lines);
        EXPECT_FALSE(text.contains(QChar(0xFFFD))) << c.name;
        EXPECT_FALSE(text.contains('\r')) << c.name;
        EXPECT_EQ(TextCode::encode(text, lines), c.bytes) << c.name;
    }

    TextCode::Lines lines;
    const QString text = TextCode::decode("#A\n" + cafe1252 + "\n" + cafeUtf8 + "\nEN\n", &lines);
    QStringList edited = text.split('\n');
    edited[1] += QString::fromUtf8(" \u00e4"); // still Windows-1252 on its line
    edited[2] += QString::fromUtf8(" \u00e4");
    edited.insert(4, QString::fromUtf8("MG \"\u00fc\"")); // a new line: the file mixes both codes, so UTF-8
    EXPECT_EQ(TextCode::encode(edited.join('\n'), lines),
              "#A\n" + cafe1252 + " \xe4\n" + cafeUtf8 + " \xc3\xa4\nEN\nMG \"\xc3\xbc\"\n");
}

TEST(SettingsFileTest, ValuesReadAndWriteInQtNotationAndOtherLinesKeepTheirBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("MovraTools.ini");
    // Hand-edited: a Windows-1252 path, a comment, a spaced value; the file's line ends are LF.
    const QByteArray original =
        "[MovraTools]\n; kept\nShowUpdates = false\nUpdateSite=http://caf\xe9.test/\x80\n"
        "\n[Terminal]\nCommandDictionaryDir=/home/m\xfcller/doc\n";
    WriteRaw(path, original);
    {
        SettingsFile settings(path);
        EXPECT_TRUE(settings.error().isEmpty());
        EXPECT_FALSE(settings.value("MovraTools/ShowUpdates", true).toBool());
        EXPECT_EQ(settings.value("Terminal/CommandDictionaryDir").toString(),
                  QString("/home/m\u00fcller/doc"));
        EXPECT_EQ(settings.value("MovraTools/UpdateSite").toString(),
                  QString("http://caf\u00e9.test/\u20ac"));
        // Values equal to the file's write nothing.
        settings.setValue("MovraTools/ShowUpdates", false);
        settings.setValue("Terminal/CommandDictionaryDir", QString("/home/m\u00fcller/doc"));
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(ReadAll(path), original);

        const char raw[] = "\0\x01\xff\x7f\"\\,;= x";
        const QByteArray state(raw, sizeof raw - 1);
        settings.setValue("MovraTools/WidgetState", state);
        settings.setValue("MovraTools/WindowSize", QSize(640, 480));
        settings.setValue("MovraTools/WindowPosition", QPoint(-3, 20));
        settings.setValue("Terminal/CommandDictionaryDir", QString("/home/m\u00fcller/doc2"));
        ASSERT_TRUE(settings.save());
    }
    const QByteArray saved = ReadAll(path);
    EXPECT_TRUE(
        saved.startsWith("[MovraTools]\n; kept\nShowUpdates = false\nUpdateSite=http://caf\xe9.test/\x80\n"))
        << saved.toStdString();
    // The changed line stays in the code it came in.
    EXPECT_TRUE(saved.contains("CommandDictionaryDir=/home/m\xfcller/doc2\n")) << saved.toStdString();
    EXPECT_FALSE(saved.contains('\r'));
    SettingsFile again(path);
    const char raw[] = "\0\x01\xff\x7f\"\\,;= x";
    EXPECT_EQ(again.value("MovraTools/WidgetState").toByteArray(), QByteArray(raw, sizeof raw - 1));
    EXPECT_EQ(again.value("MovraTools/WindowSize").toSize(), QSize(640, 480));
    EXPECT_EQ(again.value("MovraTools/WindowPosition").toPoint(), QPoint(-3, 20));
    EXPECT_EQ(again.value("Terminal/CommandDictionaryDir").toString(), QString("/home/m\u00fcller/doc2"));
}

// Every value reads as QSettings reads the same file (QSettings is the oracle: it writes the typed
// values, and hand-written lines stand beside them), and what is written QSettings reads as it was
// set, with no other file: a temporary folder where nothing can be made changes nothing.
TEST(SettingsFileTest, ValuesReadAsQSettingsReadsThemWithoutATemporaryFolder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("read.ini");
    const QVariantMap typed = {
        {"MovraTools/AutoConnect", false},
        {"MovraTools/WindowSize", QSize(1590, 1150)},
        {"MovraTools/WindowPosition", QPoint(-8, 31)},
        {"MovraTools/Frame", QRect(1, 2, 3, 4)},
        {"MovraTools/WidgetState", QByteArray("\0\x01\xff\\\"state\",;=\n", 14)},
        {"Terminal/AutoRepeatRateInMs", 250},
        {"Terminal/Ratio", 0.125},
        {"Terminal/CommandDictionaryDir", QString::fromUtf8(" /home/m\u00fcller, \"docs\"; x=1\t")},
        {"Terminal/At", "@start"},
        {"Terminal/List", QStringList{"a", " b ", "@c", ""}},
        {"Terminal/Mixed", QVariantList{QSize(1, 2), "two", 3}},
        {"Terminal/When", QDateTime(QDate(2026, 12, 18), QTime(9, 45), Qt::UTC)},
        {"Top", "in General"},
    };
    {
        QSettings writer(path, QSettings::IniFormat);
        for (auto it = typed.begin(); it != typed.end(); ++it)
            writer.setValue(it.key(), it.value());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[Hand]\nSpaced =   two words   \nQuoted = \"  kept ; in quotes \" ; a comment\n"
               "Escapes=\\x41\\101\\tend\\q\nComma=a, \"b,c\" , d\nNumber=0x10\nFlag=true \n");
    file.close();

    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/dev/null/no-folder");
    const SettingsFile settings(path);
    QSettings oracle(path, QSettings::IniFormat);
    const QStringList keys = oracle.allKeys();
    EXPECT_EQ(keys.size(), typed.size() + 6);
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(settings.contains(key));
        EXPECT_EQ(settings.value(key), oracle.value(key));
    }
    EXPECT_FALSE(settings.value("MovraTools/AutoConnect", true).toBool());
    EXPECT_EQ(settings.value("MovraTools/WindowSize").toSize(), QSize(1590, 1150));
    EXPECT_EQ(settings.value("Hand/Escapes").toString(), "AA\tend");
    EXPECT_FALSE(settings.contains("Hand/Missing"));
    EXPECT_EQ(settings.value("Hand/Missing", 7).toInt(), 7);

    // Written the same way: QSettings reads every value back as it was set.
    const QString written = dir.filePath("written.ini");
    {
        SettingsFile out(written);
        for (auto it = typed.begin(); it != typed.end(); ++it)
            out.setValue(it.key(), it.value());
        out.setValue("Hand/Escapes", QString("\0") + "1\x01" + "f" + QString::fromUtf8("\u00e9\u20ac"));
        out.setValue("Hand/Empty", QStringList());
        out.setValue("Hand/One", QVariantList{"@x"});
        QString error;
        ASSERT_TRUE(out.save(&error)) << error.toStdString();
    }
    QSettings back(written, QSettings::IniFormat);
    EXPECT_EQ(back.allKeys().size(), typed.size() + 3);
    for (auto it = typed.begin(); it != typed.end(); ++it)
        EXPECT_EQ(back.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(back.value("Hand/Escapes").toString(),
              QString("\0") + "1\x01" + "f" + QString::fromUtf8("\u00e9\u20ac"));
    EXPECT_EQ(back.value("Hand/One"), QVariant(QVariantList{"@x"}));
    EXPECT_EQ(SettingsFile(written).value("Hand/Escapes"), back.value("Hand/Escapes"));
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
}

// Files that are no settings file are refused at once, and never written over.
TEST(SettingsFileTest, AFifoADeviceOrAnOversizedFileIsRefusedAndLeftAlone) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.ini");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QString large = dir.filePath("large.ini");
    WriteRaw(large, "[MovraTools]\nShowUpdates=false\n");
    ASSERT_EQ(::truncate(QFile::encodeName(large).constData(), IniStore::MaxFileSize + 1), 0);
    for (const QString& path : {fifo, zero, large}) {
        SettingsFile settings(path);
        EXPECT_TRUE(settings.error().contains(path)) << settings.error().toStdString();
        EXPECT_TRUE(settings.value("MovraTools/ShowUpdates", true).toBool());
        settings.setValue("MovraTools/ShowUpdates", false);
        QString error;
        EXPECT_FALSE(settings.save(&error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
    }
    EXPECT_TRUE(QFileInfo(fifo).isReadable() && !QFileInfo(fifo).isFile());
    EXPECT_EQ(QFileInfo(zero).symLinkTarget(), QString("/dev/zero"));
    EXPECT_EQ(QFileInfo(large).size(), IniStore::MaxFileSize + 1);

    // A file in a folder that is not there is not made, folder and all.
    SettingsFile missing(dir.filePath("no/such/folder.ini"));
    missing.setValue("MovraTools/AutoConnect", true);
    EXPECT_FALSE(missing.save());
    EXPECT_FALSE(QDir(dir.filePath("no")).exists());
}

} // namespace
