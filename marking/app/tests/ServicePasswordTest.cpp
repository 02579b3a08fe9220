// The site's service password in files: the spellings an editor leaves (byte-order mark, CR LF,
// blanks) change nothing, the files the package's configuration rewrites keep their owner, group
// and mode, and the box's check runs off the window's thread with only the latest text counting.
#include "marking/app/ServicePassword.h"

#include "platform/testing/EnsureApplication.h"
#include "platform/testing/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace ServicePassword;

namespace {

void Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owner&) const = default;
};

Owner OwnerOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// An administrator's owner and mode: another group where the test may give one (root), 0640.
Owner GiveAdministratorsOwner(const QString& path) {
    const gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), ::geteuid(), group), 0);
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    return OwnerOf(path);
}

const QByteArray Bom = "\xEF\xBB\xBF";

// Every spelling of one password in the site's file reads as the typed text; hashing it in place
// keeps that password, the file's owner, group and mode, and leaves no clear text.
TEST(ServicePasswordFile, SpellingsOfOnePasswordAllMatchAndHashInPlace) {
    const QByteArray spellings[] = {
        "Site 1\n",         "Site 1",
        "  Site 1  \n",     "\tSite 1\r\n",
        Bom + "Site 1\n",   Bom + " Site 1 \r\n",
        "Site 1\r\nmore\n", "\n  \r\n\t\nSite 1\n",
        Bom + "\nSite 1\n",
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("service-password");
    for (const QByteArray& raw : spellings) {
        const std::string what = raw.toPercentEncoding().toStdString();
        Write(path, raw);
        const Owner owner = GiveAdministratorsOwner(path);
        QString stored, error;
        ASSERT_TRUE(ReadFile(path, &stored, &error)) << what;
        EXPECT_EQ(stored, "Site 1") << what;
        EXPECT_TRUE(Matches(stored, " Site 1 ")) << what;
        ASSERT_TRUE(HashFile(path, &error)) << what << error.toStdString();
        EXPECT_FALSE(Read(path).contains("Site 1")) << what;
        EXPECT_TRUE(OwnerOf(path) == owner) << what;
        ASSERT_TRUE(ReadFile(path, &stored, &error));
        EXPECT_TRUE(IsHash(stored)) << what;
        EXPECT_TRUE(Matches(stored, "Site 1")) << what;
        EXPECT_FALSE(Matches(stored, "site 1")) << what;
        EXPECT_FALSE(Matches(stored, stored)) << what << ": the hash text is no password";
        const QByteArray hashed = Read(path);
        ASSERT_TRUE(HashFile(path, &error)) << what;
        EXPECT_EQ(Read(path), hashed) << what << ": a hash stays as it is";
    }
    QString stored, error;
    Write(path, "\x84Geheim\x93\r\n"); // written on Windows
    ASSERT_TRUE(ReadFile(path, &stored, &error));
    EXPECT_EQ(stored, QString::fromUtf8("„Geheim“"));
    ASSERT_TRUE(ReadFile(dir.filePath("none"), &stored, &error));
    EXPECT_TRUE(stored.isEmpty());
    EXPECT_FALSE(Matches(stored, ""));
    EXPECT_FALSE(ReadFile(dir.path(), &stored, &error)) << "a folder is no password file";
    EXPECT_FALSE(HashFile(dir.path(), &error));
}

// A defaults file of an older release holds the password: it moves into the site's file, hashed,
// unless it is the shipped default while the site's file holds one already; an empty or missing one
// locked that release, and the site's file locks too. The defaults file keeps every other byte,
// its owner, group and mode, a new site file takes them, and no file holds the password in the
// clear.
TEST(ServicePasswordFile, DefaultsOfOlderReleasesGiveUpThePassword) {
    const QString shipped = Hash("KANDOLB");
    const QByteArray camera = "[Video]\n; the camera\nCamera=simulated\n";
    const QByteArray moved =
        "; The service password is kept in service-password beside this file (see orvendal(1)).";
    const struct {
        const char* what;
        QByteArray defaults;
        QByteArray siteBefore; // empty: no site file
        QString passwordAfter; // Locked: a hash no password matches
        QByteArray defaultsAfter;
    } cases[] = {
        {"the site's password", "[Administration]\nPassword=Site 1\n" + camera, "", "Site 1",
         "[Administration]\n" + moved + "\n" + camera},
        {"blanks, CR LF, a byte-order mark, spelled in other case",
         Bom + "[administration]\r\npassword =  Site 1 \r\n[Video]\r\nCamera=\r\n", "", "Site 1",
         Bom + "[administration]\r\n" + moved + "\r\n[Video]\r\nCamera=\r\n"},
        {"the last of two lines holds it", "[Administration]\nPassword=old\nPassword=Site 1\n", "", "Site 1",
         "[Administration]\n" + moved + "\n"},
        {"the site's password replaces an older one", "[Administration]\nPassword=Site 1\n", "before\n",
         "Site 1", "[Administration]\n" + moved + "\n"},
        {"the shipped default keeps the site's", "[Administration]\nPassword=KANDOLB\n" + camera, "before\n",
         "before", "[Administration]\n" + moved + "\n" + camera},
        {"the shipped default's hash keeps the site's",
         "[Administration]\nPassword=" + shipped.toLatin1() + "\n", "before\n", "before",
         "[Administration]\n" + moved + "\n"},
        {"the shipped default without a site's", "[Administration]\nPassword=KANDOLB\n", "", "KANDOLB",
         "[Administration]\n" + moved + "\n"},
        {"a site's hash is taken as it is", "[Administration]\nPassword=" + Hash("Site 1").toLatin1() + "\n",
         "", "Site 1", "[Administration]\n" + moved + "\n"},
        {"no password keeps the site's", camera, "before\n", "before", camera},
        {"a password of another section stays, and none locks", "[Other]\nPassword=x\n" + camera, "", Locked,
         "[Other]\nPassword=x\n" + camera},
        {"an empty password locks", "[Administration]\nPassword=\n" + camera, "", Locked,
         "[Administration]\n" + moved + "\n" + camera},
        {"an empty password keeps the site's", "[Administration]\nPassword=  \n", "before\n", "before",
         "[Administration]\n" + moved + "\n"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString defaults = dir.filePath("OrvendalDefaults.ini");
        const QString site = dir.filePath("service-password");
        Write(defaults, c.defaults);
        const Owner owner = GiveAdministratorsOwner(defaults);
        std::optional<Owner> siteOwner;
        if (!c.siteBefore.isEmpty()) {
            Write(site, c.siteBefore);
            siteOwner = GiveAdministratorsOwner(site);
        }
        QString note, error;
        ASSERT_TRUE(MoveOutOfDefaults(defaults, site, shipped, &note, &error))
            << c.what << error.toStdString();
        EXPECT_EQ(Read(defaults), c.defaultsAfter) << c.what;
        EXPECT_TRUE(OwnerOf(defaults) == owner) << c.what;
        QString stored;
        ASSERT_TRUE(ReadFile(site, &stored, &error));
        if (c.passwordAfter.isEmpty()) {
            EXPECT_TRUE(stored.isEmpty()) << c.what;
            continue;
        }
        if (c.passwordAfter == Locked) {
            EXPECT_EQ(stored, Locked) << c.what;
            EXPECT_FALSE(Matches(stored, Locked)) << c.what;
        } else {
            EXPECT_TRUE(Matches(stored, c.passwordAfter)) << c.what;
        }
        if (c.passwordAfter == "before") {
            EXPECT_TRUE(OwnerOf(site) == *siteOwner) << c.what;
        } else {
            EXPECT_TRUE(IsHash(stored)) << c.what;
            EXPECT_TRUE(OwnerOf(site) == owner) << c.what << ": the defaults file's owner, group and mode";
        }
        for (const QString& f : {defaults, site})
            EXPECT_FALSE(c.passwordAfter != "before" && c.passwordAfter != "KANDOLB" &&
                         c.passwordAfter != Locked && Read(f).contains(c.passwordAfter.toUtf8()))
                << c.what << ": " << f.toStdString();
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
            EXPECT_FALSE(name.startsWith('.'))
                << c.what << ": a temporary file is left: " << name.toStdString();
    }
}

// A missing defaults file locked the older release: the site's file gets a hash no password
// matches, readable by all (it tells nothing), unless it holds a password kept from before.
TEST(ServicePasswordFile, MissingDefaultsLockUnlessASitePasswordIsKept) {
    QTemporaryDir dir;
    const QString site = dir.filePath("service-password");
    QString note, error, stored;
    ASSERT_TRUE(MoveOutOfDefaults(dir.filePath("gone.ini"), site, Hash("KANDOLB"), &note, &error));
    ASSERT_TRUE(ReadFile(site, &stored, &error));
    EXPECT_EQ(stored, Locked);
    EXPECT_EQ(OwnerOf(site).mode, mode_t(0644));
    EXPECT_TRUE(note.contains("locked")) << note.toStdString();
    for (const QString& typed : {QString("KANDOLB"), Locked, QString()})
        EXPECT_FALSE(Matches(stored, typed)) << typed.toStdString();
    Write(site, "kept\n");
    ASSERT_TRUE(MoveOutOfDefaults(QString(), site, Hash("KANDOLB"), &note, &error));
    EXPECT_EQ(Read(site), "kept\n");
}

// An access ACL on the file the password came from (a named user who may read it, the owning group
// who may not) goes with the password into a new site file, and stays when it is hashed in place:
// the file is never readable by more accounts than the one the password came from.
TEST(ServicePasswordFile, AclsOfTheSourceAreKept) {
    QTemporaryDir dir;
    const QString defaults = dir.filePath("OrvendalDefaults.ini");
    const QString site = dir.filePath("service-password");
    Write(defaults, "[Administration]\nPassword=Site 1\n");
    const Owner owner = GiveAdministratorsOwner(defaults);
    // A POSIX access ACL as the kernel keeps it: version 2, then tag, permissions and id per entry.
    QByteArray acl;
    const auto add = [&acl](quint16 tag, quint16 perm, quint32 id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        acl.append(reinterpret_cast<const char*>(&id), 4);
    };
    const quint32 version = 2, none = 0xFFFFFFFF;
    acl.append(reinterpret_cast<const char*>(&version), 4);
    add(0x01, 6, none);  // owner rw
    add(0x02, 4, 61067); // one named user r
    add(0x04, 0, none);  // owning group nothing
    add(0x10, 4, none);  // mask r
    add(0x20, 0, none);  // others nothing
    const char* name = "system.posix_acl_access";
    if (::setxattr(QFile::encodeName(defaults).constData(), name, acl.constData(), size_t(acl.size()), 0) !=
        0)
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    const auto aclOf = [name](const QString& path) {
        QByteArray value(256, '\0');
        const ssize_t n =
            ::getxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
        return n < 0 ? QByteArray("<none>") : value.left(n);
    };
    const QByteArray kept = aclOf(defaults);
    QString note, error;
    ASSERT_TRUE(MoveOutOfDefaults(defaults, site, Hash("KANDOLB"), &note, &error)) << error.toStdString();
    EXPECT_EQ(aclOf(site), kept);
    EXPECT_EQ(aclOf(defaults), kept);
    EXPECT_TRUE(OwnerOf(site) == OwnerOf(defaults));
    EXPECT_EQ(OwnerOf(defaults).uid, owner.uid);
    Write(site, "Site 2\n"); // an administrator's new password, in the same file
    ASSERT_TRUE(HashFile(site, &error)) << error.toStdString();
    EXPECT_EQ(aclOf(site), kept);
    QString stored;
    ASSERT_TRUE(ReadFile(site, &stored, &error));
    EXPECT_TRUE(Matches(stored, "Site 2"));
}

// Which files hold a password in the clear, as the package's configuration names them.
TEST(ServicePasswordFile, ClearPasswordsAreFound) {
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    const struct {
        QByteArray text;
        bool passwordFile, clear;
    } cases[] = {
        {"\n\nSite 1\n", true, true},
        {Hash("Site 1").toLatin1() + "\n", true, false},
        {Locked.toLatin1() + "\n", true, false},
        {"\n \n", true, false},
        {"[Administration]\nPassword=Site 1\n", false, true},
        {"[Administration]\nPassword=" + Hash("x").toLatin1() + "\n", false, false},
        {"[Administration]\nPassword=\n[Video]\nCamera=\n", false, false},
        {"[Other]\nPassword=x\n", false, false},
    };
    for (const auto& c : cases) {
        Write(path, c.text);
        EXPECT_EQ(HoldsClearPassword(path, c.passwordFile), c.clear) << c.text.constData();
    }
    EXPECT_FALSE(HoldsClearPassword(dir.filePath("none"), true));
}

// Typing runs no derivation on the calling thread; a burst of texts reports once, for the last.
TEST(ServicePasswordCheck, OnlyTheLatestTextIsReported) {
    EnsureCoreApplication("ServicePasswordTest");
    const QString stored = Hash("Site 1");
    for (const bool lastMatches : {true, false}) {
        Check check;
        QList<bool> results;
        QObject::connect(&check, &Check::checked, [&results](bool m) { results << m; });
        const QStringList burst = {"S", "Si", "Sit", "Site", "Site ", lastMatches ? "Site 1" : "Site 2"};
        for (const QString& typed : burst)
            check.request(stored, typed);
        EXPECT_TRUE(check.pending());
        ASSERT_TRUE(waitUntil([&] { return !check.pending(); }));
        EXPECT_EQ(results, QList<bool>{lastMatches});
    }
    // Checked against a second stored value too (a user's own password against the site's).
    Check check;
    for (const auto& [also, matched] : {std::pair(Hash("Site 1"), true), std::pair(Hash("Site 2"), false)}) {
        check.request(stored, "Site 1", also);
        ASSERT_TRUE(waitUntil([&] { return !check.pending(); }));
        EXPECT_EQ(check.alsoMatched(), matched);
    }
}

} // namespace
