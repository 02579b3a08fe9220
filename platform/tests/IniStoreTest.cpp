/*
 * Checks the text rules of IniStore and what its saves do to a file. Several tests write through
 * one store and read through another opened later on the same path, so the values compared have
 * been through the disk; tests of text alone use a store without a file, filled by fromText and
 * given back by toText. The two-process test lets forked writers meet on one file. The random test
 * keeps its own model of the lines beside the store and changes both in step.
 */
#include "platform/IniStore.h"

#include "platform/testing/EndWithParent.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

TEST(IniStore, KeepsOrderCaseBlindNamesAndVerbatimValues) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/store.ini";
    {
        IniStore s(path);
        s.writeString("Motion", "X_Speed", "10,5");
        s.writeString("Hardware", "MovraIP", "192.168.1.2 -p1 23");
        s.writeString("Motion", "A/B", "a,b,c");
        // Another spelling of a known section and name changes that value in place: the first
        // spelling and the position stay, as the lists read back below show.
        s.writeString("motion", "x_speed", "11,5");
    }
    IniStore r(path);
    EXPECT_EQ(r.sections(), QStringList({"Motion", "Hardware"}));
    EXPECT_EQ(r.names("MOTION"), QStringList({"X_Speed", "A/B"}));
    EXPECT_EQ(r.readString("Motion", "X_SPEED"), "11,5");
    EXPECT_EQ(r.readString("Motion", "A/B"), "a,b,c");
    EXPECT_EQ(r.readString("Hardware", "MovraIP"), "192.168.1.2 -p1 23");
    EXPECT_EQ(r.readString("Hardware", "Missing", "def"), "def");

    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniStore, IntegersAndBooleansFallBackOnBadText) {
    QTemporaryDir dir;
    IniStore s(dir.path() + "/x.ini");
    s.writeString("S", "n", "12");
    s.writeString("S", "bad", "1.5");
    s.writeString("S", "b0", "0");
    // Text that is no whole number (1.5) gives the default, as a missing name does. For b0 and n
    // the boolean default is the opposite of the wanted answer, so the stored text must have
    // decided.
    EXPECT_EQ(s.readInteger("S", "n", 7), 12);
    EXPECT_EQ(s.readInteger("S", "bad", 7), 7);
    EXPECT_EQ(s.readInteger("S", "none", 7), 7);
    EXPECT_FALSE(s.readBool("S", "b0", true));
    EXPECT_TRUE(s.readBool("S", "n", false));
    EXPECT_TRUE(s.readBool("S", "bad", true));
}

TEST(IniStore, ReadsWindowsIniTextAndWritesItBack) {
    const QByteArray text = "[Drawing]\r\nName=VovorUVU Drawing\r\nCount=2\r\n\r\n[Line0]\r\nX1=0.5\r\n";
    IniStore s(QString(), false);
    s.fromText(text);
    EXPECT_EQ(s.readString("drawing", "name"), "VovorUVU Drawing");
    EXPECT_EQ(s.toText(), text);
}

TEST(IniStore, TwoObjectsOnOneFileKeepEachOthersWrites) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/shared.ini";
    // Both stores are open before either writes, so the second write through a starts from a store
    // that never wrote Colors itself; saving only its own values would drop that section.
    IniStore a(path), b(path);
    a.writeString("Hardware", "TumiboCOMnb", "COM3");
    b.writeString("Colors", "Glimraholderfree", "0#0#0#0#@");
    a.writeString("Hardware", "MovraIP", "127.0.0.1");
    IniStore r(path);
    EXPECT_EQ(r.readString("Hardware", "TumiboCOMnb"), "COM3");
    EXPECT_EQ(r.readString("Colors", "Glimraholderfree"), "0#0#0#0#@");
    EXPECT_EQ(r.readString("Hardware", "MovraIP"), "127.0.0.1");
}

// Two programs writing one file at once (two logins sharing a folder): each write is merged into
// the file as it is under the save lock, so none of either's values is lost.
TEST(IniStore, TwoProcessesWritingOneFileLoseNothing) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/shared.ini";
    int go[2];
    // Nothing is written to this pipe: a child's read returns at end of file, once every write end
    // is closed. So each child closes its own copy before reading, and the parent closes its copy
    // only after both forks; a copy left open would block the children for good.
    ASSERT_EQ(::pipe(go), 0);
    // Taken before the fork, since getpid in a child gives the child's own id.
    const pid_t parent = ::getpid();
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            EndWithParent(parent);
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1); // both start together
            IniStore s(path);
            bool all = true;
            // The write stands left of the &&, so a failed one does not skip those after it. The
            // numbers tell the writers apart: i = 3 gives 21 from writer 0 and 22 from writer 1.
            for (int i = 0; i < 100; ++i)
                all = s.writeString(QString("Writer%1").arg(w), QString("Value%1").arg(i),
                                    QString::number(i * 7 + w)) &&
                      all;
            ::_exit(all ? 0 : 1);
        }
    }
    ::close(go[0]);
    ::close(go[1]);
    // Both writers are waited for before the file is read, or the count below could be taken in
    // the middle of their work.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const IniStore r(path, false);
    int present = 0;
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 100; ++i)
            present += r.readString(QString("Writer%1").arg(w), QString("Value%1").arg(i)) ==
                       QString::number(i * 7 + w);
    EXPECT_EQ(present, 200);
    // Hidden entries are listed too, so a lock or temporary file left in the folder would fail
    // this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"shared.ini"});
}

// A line feed in a value once added a section of its own and replaced the service password.
TEST(IniStore, RefusesTextsThatWouldLeaveTheirLine) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/store.ini";
    IniStore s(path);
    s.writeString("Administration", "Password", "KANDOLB");
    // A raw string: the backslashes, the n and the x0a are plain characters here, and reading must
    // not turn them into line ends.
    s.writeString("Backup", "BackupPath", R"(c:\temp\new\x0a)");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // Written as it stands, this value would make three lines: BindKey1=x, a second
    // [Administration] header, and an empty Password under it.
    const QString hostile = "x\n[Administration]\nPassword=";
    // The names are refused for what their line would read as: Password=x with value 1 gives
    // "Password=x=1", a value of Password; a leading bracket looks like a section header and a
    // leading semicolon like a comment.
    struct Case {
        QString section, name, value;
    } cases[] = {
        {"Layout", "BindKey1", hostile},
        {"Layout", "BindKey1", "a\rb"},
        {"Layout", "tab\tname", "1"}, // a TAB stays on its line, but a name is matched trimmed
        {"Layout", "BindKey1", QString("nul") + QChar(0) + "x"},
        {"Layout", "BindKey1", QString("next") + QChar(0x85) + "line"},
        {hostile, "InstallationDate", "1"},
        {"Layout", hostile, "1"},
        {"Layout", "Password=x", "1"},
        {"Layout", "[Administration]", "1"},
        {"Layout", ";comment", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(s.writeString(c.section, c.name, c.value))
            << qPrintable(c.section + "|" + c.name + "|" + c.value);
        // A refused write must not leave an empty section in memory either, which a later save
        // would put into the file.
        EXPECT_FALSE(s.hasSection("Layout"));
    }
    // Opened anew by its path, so a file put in the place of the first one would be seen as well.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);

    // Plain texts, backslashes and all, read back exactly as written.
    IniStore r(path);
    EXPECT_EQ(r.readString("Administration", "Password"), "KANDOLB");
    EXPECT_EQ(r.readString("Backup", "BackupPath"), R"(c:\temp\new\x0a)");
    EXPECT_EQ(r.sections(), QStringList({"Administration", "Backup"}));
}

// Seeded random files of every kind of line (values, comments, blank runs, either line end, a
// byte-order mark, a last line without an end, Windows-1252 and UTF-8 text): read and written back
// they are the same bytes; with random values changed, only those lines differ; with values added,
// removing the added lines gives the same file again.
TEST(IniStore, SavesChangeOnlyTheLinesOfChangedValues) {
    // The fixed seed and the plain remainder in pick make every run draw the same files, so a
    // failing round number can be run again. pick(n) gives 0 to n - 1 and needs n above 0.
    std::mt19937 random(20261216);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 200; ++round) {
        struct Line {
            // The line end is kept apart from the text, so that a changed value can replace the
            // text and keep the end its line had.
            QByteArray bytes, end;
            QString section, name; // a value's
        };
        std::vector<Line> lines;
        const QByteArray bom = pick(4) == 0 ? "\xef\xbb\xbf" : "";
        auto end = [&] { return QByteArray(pick(3) == 0 ? "\n" : "\r\n"); };
        for (int s = 0, sections = 1 + pick(4); s < sections; ++s) {
            const QString section = QString("Sec%1").arg(s);
            if (pick(3) == 0)
                lines.push_back({"; note " + QByteArray::number(s), end(), {}, {}});
            lines.push_back({"[" + section.toLatin1() + "]", end(), {}, {}});
            for (int n = 0, names = pick(8); n < names; ++n) {
                switch (pick(5)) {
                case 0:
                    lines.push_back({QByteArray(pick(3), ' '), end(), {}, {}});
                    break;
                case 1:
                    // The byte 96 alone is not valid UTF-8, so one such comment makes the whole
                    // file mixed or Windows text.
                    lines.push_back({"; \x96 comment", end(), {}, {}});
                    break;
                default: {
                    // The number makes each name unique within its section, even without regard to
                    // case; a duplicate would leave open which line a write changes.
                    const QString name = QString(pick(2) ? "Name%1" : "NAME%1").arg(n);
                    const QByteArray value = pick(2) ? QByteArray("caf\xe9") : QByteArray("K\xc3\xb6nig");
                    lines.push_back(
                        {name.toLatin1() + "=" + value + QByteArray::number(n), end(), section, name});
                }
                }
            }
        }
        if (pick(3) == 0)
            lines.back().end.clear();
        auto text = [&](const std::vector<Line>& of) {
            QByteArray out = bom;
            for (const Line& l : of)
                out += l.bytes + l.end;
            return out;
        };
        const QByteArray original = text(lines);
        IniStore store(QString(), false);
        store.fromText(original);
        ASSERT_EQ(store.toText(), original) << round;

        std::vector<Line> changed = lines;
        for (Line& l : changed)
            if (!l.name.isEmpty() && pick(3) == 0) {
                const QString value = QString("new%1").arg(pick(1000));
                // Looked up in lower case, while the model keeps the file's spelling: a write to
                // name2 must give NAME2=new5 where the line said NAME2.
                ASSERT_TRUE(store.writeString(l.section, l.name.toLower(), value));
                l.bytes = l.name.toLatin1() + "=" + value.toLatin1();
            }
        ASSERT_EQ(store.toText(), text(changed)) << round;

        // Added values each on a line of their own, which removed give the file before (a last
        // line that had no end gets one when a line follows it).
        QStringList added;
        // Only headers start with a bracket in the model, so this counts the sections, and the
        // added values below go into existing ones without adding a header.
        int sections = 0;
        for (const Line& l : lines)
            sections += l.bytes.startsWith('[');
        for (int i = 0, n = pick(4); i < n; ++i) {
            ASSERT_TRUE(
                store.writeString(QString("Sec%1").arg(pick(sections)), QString("Added%1").arg(i), "x"));
            added << QString("Added%1=x").arg(i);
        }
        QByteArray rest = store.toText();
        for (const QString& line : added) {
            const qsizetype at = rest.indexOf(line.toLatin1());
            ASSERT_GE(at, 0);
            // Takes the line with its own end: "Added0=x" and "\r\n" are 8 + 2 = 10 bytes, with a
            // bare line feed 9.
            rest.remove(at, line.size() + (rest.mid(at + line.size(), 2) == "\r\n" ? 2 : 1));
        }
        const QByteArray before = text(changed);
        // The one difference allowed is the end given to a last line that had none, at most the 2
        // bytes of "\r\n" after the old text.
        if (rest != before) {
            EXPECT_TRUE(lines.back().end.isEmpty() && rest.startsWith(before) &&
                        rest.size() <= before.size() + 2)
                << round << "\n"
                << rest.toStdString() << "\n"
                << before.toStdString();
        }
        IniStore again(QString(), false);
        again.fromText(store.toText());
        EXPECT_EQ(again.toText(), store.toText()) << round;
        for (const QString& line : added)
            EXPECT_TRUE(again.toText().contains(line.toLatin1()));
    }
}
