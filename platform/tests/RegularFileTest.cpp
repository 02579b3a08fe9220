/*
 * Makes seven paths in one temporary folder, from a three-byte file to a name with nothing behind
 * it, and reads them through RegularFile::read with the same limit. The table pairs a small
 * function that creates the path with the status and the error text expected from the read. The
 * loop then checks status, bytes and error together.
 */
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// What outside input may name in place of a file: only a regular file within the bound is read;
// everything else is refused at once (a FIFO without a writer included), with the file's name.
TEST(RegularFile, OnlyARegularFileWithinItsBoundIsRead) {
    QTemporaryDir dir;
    constexpr qint64 limit = 1000;
    const struct {
        const char* name;
        std::function<bool(const QString& path)> make;
        RegularFile::Status status;
        const char* reason;
    } cases[] = {
        {"regular",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write("abc") == 3;
         },
         RegularFile::Status::Ok, ""},
        {"at the bound",
         [](const QString& p) {
             QFile f(p);
             // Growing the empty file to 1000 bytes puts it exactly on the limit, which still
             // counts as within it; the next case, at 1001, is refused.
             return f.open(QIODevice::WriteOnly) && f.resize(limit);
         },
         RegularFile::Status::Ok, ""},
        {"over the bound",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.resize(limit + 1);
         },
         RegularFile::Status::TooLarge, "it holds 1001 bytes, more than 1000"},
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         RegularFile::Status::NotRegular, "it is not a regular file"},
        {"link to zero device", [](const QString& p) { return QFile::link("/dev/zero", p); },
         RegularFile::Status::NotRegular, "it is not a regular file"},
        {"folder", [](const QString& p) { return QDir().mkdir(p); }, RegularFile::Status::NotRegular,
         "it is not a regular file"},
        {"missing", [](const QString&) { return true; }, RegularFile::Status::Missing, "No such file"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(c.make(path)) << c.name;
        // Old content shows that the read replaces the buffer: appending would give 6 bytes for
        // "abc", not 3, and a refusal has to leave it empty.
        QByteArray bytes = "old";
        QString error;
        EXPECT_EQ(RegularFile::read(path, limit, &bytes, &error), c.status) << c.name;
        if (c.status == RegularFile::Status::Ok) {
            EXPECT_TRUE(error.isEmpty()) << c.name;
            EXPECT_EQ(bytes.size(), QFileInfo(path).size()) << c.name;
        } else {
            EXPECT_TRUE(bytes.isEmpty()) << c.name;
            // The reason is matched as a part of the message, after a fixed start that quotes the
            // path.
            EXPECT_TRUE(error.startsWith("Cannot read \"" + path + "\": ") && error.contains(c.reason))
                << c.name << ": " << error.toStdString();
        }
    }
}

} // namespace
