#include "platform/AtomicSave.h"
#include "platform/IniStore.h"
#include "platform/testing/ChildSave.h"
#include "platform/testing/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Only the file itself may be in the folder after a save: no temporary file is left behind.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

mode_t Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

TEST(AtomicSave, ReplacesWholeFilesAndKeepsTheirModeOrMakesThemPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.txt");
    ASSERT_TRUE(AtomicSave::write(path, "one"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(AtomicSave::write(path, "two"));
    EXPECT_EQ(ReadAll(path), "two");
    EXPECT_EQ(Mode(path), 0640u);
    ASSERT_TRUE(AtomicSave::write(path, "three", nullptr, AtomicSave::Mode::Private));
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Entries(dir.path()), QStringList{"doc.txt"});

    // Links stay links, through every level (the second one relative); the file they end at gets
    // the new text, by the helper and by the settings store alike.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString middle = dir.filePath("sub/middle.txt"), outer = dir.filePath("outer.txt");
    ASSERT_TRUE(QFile::link(path, middle));
    ASSERT_EQ(::symlink("sub/middle.txt", QFile::encodeName(outer).constData()), 0);
    ASSERT_TRUE(AtomicSave::write(outer, "four"));
    EXPECT_EQ(ReadAll(path), "four");
    IniStore store(outer);
    ASSERT_TRUE(store.writeString("Linked", "Value", "five"));
    EXPECT_EQ(IniStore(path, false).readString("Linked", "Value"), "five");
    EXPECT_TRUE(QFileInfo(outer).isSymLink() && QFileInfo(middle).isSymLink());
    EXPECT_EQ(Entries(dir.path()), QStringList({"doc.txt", "outer.txt", "sub"}));
    EXPECT_EQ(Entries(dir.filePath("sub")), QStringList{"middle.txt"});
}

// A file other accounts read keeps its owner, group and whole mode (set-group bit too) through a
// save that may give them; a new one is readable by all whatever the saver's umask.
TEST(AtomicSave, KeepOwnerKeepsOwnerGroupAndModeAndSharesNewFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.txt");
    const QByteArray native = QFile::encodeName(path);
    const mode_t savedUmask = ::umask(077);
    const bool made = AtomicSave::write(path, "one", nullptr, AtomicSave::Mode::KeepOwner);
    ::umask(savedUmask);
    ASSERT_TRUE(made);
    EXPECT_EQ(Mode(path), 0644u);

    // Another group where the test may give one (root); the saver's own otherwise.
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    ASSERT_EQ(::chown(native.constData(), ::geteuid(), group), 0);
    ASSERT_EQ(::chmod(native.constData(), 02640), 0);
    ASSERT_TRUE(AtomicSave::write(path, "two", nullptr, AtomicSave::Mode::KeepOwner));
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(ReadAll(path), "two");
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    EXPECT_EQ(Entries(dir.path()), QStringList{"shared.txt"});
}

// A save killed while it writes leaves one temporary file, with the saved file's mode, whatever
// number of saves were killed; the next save removes it. The old file stays whole meanwhile.
TEST(AtomicSave, KilledSavesLeaveOneTemporaryFileThatTheNextSaveRemoves) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Orvendal.ini");
    const QByteArray old = "[Old]\r\nKept=1\r\n";
    WriteRaw(path, old);
    for (int kill = 0; kill < 3; ++kill) {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            EndWithParent(parent);
            ::umask(0);
            // Past this size a write ends the process (SIGXFSZ), as a kill in the middle would.
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            IniStore s(path);
            s.writeString("Big", "Value", QString(8192, 'n'));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        const QStringList left = Entries(dir.path());
        ASSERT_EQ(left.size(), 2) << qPrintable(left.join(' '));
        EXPECT_EQ(Mode(dir.filePath(left.first())), 0600u) << qPrintable(left.first());
        EXPECT_EQ(ReadAll(path), old);
    }
    IniStore s(path);
    ASSERT_TRUE(s.writeString("New", "Value", "1"));
    EXPECT_EQ(Entries(dir.path()), QStringList{"Orvendal.ini"});
    EXPECT_EQ(IniStore(path, false).sections(), QStringList({"Old", "New"}));
}

TEST(AtomicSave, RefusesWhatIsNoRegularFileWithoutOpeningIt) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    for (const QString& path : {fifo, dir.filePath("folder")}) {
        QString error;
        EXPECT_FALSE(AtomicSave::write(path, "x", &error));
        EXPECT_TRUE(error.contains(path) && error.contains("not a regular file")) << qPrintable(error);
    }
    QString error;
    EXPECT_FALSE(AtomicSave::write(dir.filePath("missing/x.txt"), "x", &error));
    EXPECT_TRUE(error.contains("No such file")) << qPrintable(error);
}

// The shared mechanism on a full disk: both of its users in the platform layer, the raw helper and
// the settings store (with and without saving at each write).
TEST(AtomicSave, AFullDiskKeepsTheOldFileAndSaysSo) {
    QTemporaryDir dir;
    const QByteArray big(8192, 'n');
    struct Case {
        const char* what;
        std::function<QString(const QString& path)> save;
    } cases[] = {
        {"helper",
         [&](const QString& path) {
             QString error;
             return AtomicSave::write(path, big, &error) ? QString() : error;
         }},
        {"store save",
         [&](const QString& path) {
             IniStore s(path, false);
             s.writeString("Big", "Value", QString::fromLatin1(big));
             return s.save() ? QString() : s.saveError();
         }},
        // A write that saves at once: false, and the failure handler is told once, not at every
        // write that follows.
        {"store write",
         [&](const QString& path) {
             QStringList told;
             IniStore::setAutoSaveFailureHandler([&told](const QString& e) { told << e; });
             IniStore s(path);
             const bool first = s.writeString("Big", "Value", QString::fromLatin1(big));
             const bool second = s.writeString("Big", "Other", QString::fromLatin1(big));
             IniStore::setAutoSaveFailureHandler(nullptr);
             if (first || second || told.size() != 1)
                 return QString("told %1 times").arg(told.size());
             return told.front();
         }},
    };
    const QByteArray old = "[Old]\r\nKept=1\r\n";
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString("%1.ini").arg(c.what).replace(' ', '_'));
        WriteRaw(path, old);
        const std::optional<QString> reported = SaveInChild(4096, [&] { return c.save(path); });
        ASSERT_TRUE(reported) << c.what;
        EXPECT_TRUE(reported->contains(path) && reported->contains("too large"))
            << c.what << qPrintable(*reported);
        EXPECT_EQ(ReadAll(path), old) << c.what;
    }
    EXPECT_EQ(Entries(dir.path()).size(), 3); // no temporary file left
}

// A settings file that exists but cannot be read is never written over; one whose text is not
// UTF-8 or holds comments comes back byte for byte where no write changed it; a TAB a person typed
// into a value stays.
TEST(IniStoreFiles, UnreadableOddAndHandEditedFilesSurviveSaves) {
    QTemporaryDir dir;
    // Root reads any file: the unreadable case then runs as nobody in a child.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString locked = dir.filePath("locked.ini");
    const QByteArray lockedText = "[Hardware]\r\nTotalPulseCount=123456\r\n";
    WriteRaw(locked, lockedText);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    const std::optional<QString> reported = SaveInChild(RLIM_INFINITY, [&] {
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            return QString("setuid failed");
        IniStore s(locked);
        if (s.loadError().isEmpty())
            return QString("no load error");
        // The first pulse-count save must not replace the file with its one value.
        return s.writeString("Hardware", "PulseCount", "7") ? QString("saved") : s.saveError();
    });
    ASSERT_TRUE(reported);
    EXPECT_TRUE(reported->contains(locked) && reported->contains("Permission denied"))
        << qPrintable(*reported);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0600), 0);
    EXPECT_EQ(ReadAll(locked), lockedText);

    // A FIFO or a folder in the file's place: refused at once, never opened for reading.
    const QString fifo = dir.filePath("fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
    for (const QString& path : {fifo, dir.filePath("folder.ini")}) {
        IniStore s(path);
        EXPECT_TRUE(s.loadError().contains("not a regular file")) << qPrintable(path);
        EXPECT_FALSE(s.writeString("A", "b", "c"));
        EXPECT_FALSE(s.saveError().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());

    // Windows text with comments and a TAB: values changed, every other byte as it was; a new
    // value goes into the file's own code where that holds it, and into a UTF-8 line otherwise.
    const QString latin = dir.filePath("latin.ini");
    const QByteArray before = "; Einstellungen f\xfcr Gr\xf6\xdf"
                              "e \x84Werk\x93\r\n[Layout]\r\n; Schriftart\r\n"
                              "TextLabel=Gr\xfc\xdf Gott\r\nTabbed=a\tb\r\nLogoName=old\r\n";
    WriteRaw(latin, before);
    IniStore s(latin);
    EXPECT_EQ(s.readString("Layout", "TextLabel"), QString::fromUtf8("Grüß Gott"));
    EXPECT_EQ(s.readString("Layout", "Tabbed"), "a\tb");
    ASSERT_TRUE(s.writeString("Layout", "LogoName", QString::fromUtf8("Löwe €")));
    ASSERT_TRUE(s.writeString("Layout", "Tabbed", "c\td"));
    EXPECT_EQ(ReadAll(latin), QByteArray(before).replace("old", "L\xf6we \x80").replace("a\tb", "c\td"));
    ASSERT_TRUE(s.writeString("Layout", "Omega", QString::fromUtf8("Ω é")));
    EXPECT_TRUE(ReadAll(latin).endsWith("Omega=\xce\xa9 \xc3\xa9\r\n"));
    const IniStore back(latin, false);
    EXPECT_EQ(back.readString("Layout", "LogoName"), QString::fromUtf8("Löwe €"));
    EXPECT_EQ(back.readString("Layout", "Omega"), QString::fromUtf8("Ω é"));
    EXPECT_EQ(back.readString("Layout", "TextLabel"), QString::fromUtf8("Grüß Gott"));
}
