#include "CustomFonts.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a folder is not one whose entries only this user, or the system (an installation's folder),
// can make: empty when its owner is the user or root and neither its group nor others may write
// it. Links are followed: what counts is the folder the fonts are read from.
QString NotOwnFolder(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("it is no folder");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("others may write in it");
    return QString();
}

// Every folder passed over is named in the log once, not at every character drawn.
void NamePassedOver(const QString& path, const QString& why) {
    static std::mutex lock;
    static QSet<QString> named;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (named.contains(path))
            return;
        named.insert(path);
    }
    LogDebug("Custom fonts in \"" + path + "\" passed over: " + why);
}

} // namespace

QString TCustomFonts::Folder() {
    return QDir::currentPath() + QStringLiteral("/CustomFontsFolder/");
}

void TCustomFonts::GetCustomFontNames(QStringList& listOfCustomFonts) const {
    const QString folder = Folder();
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // A working folder may be anyone's (a shared job folder, /tmp): a font of someone else's
    // would be engraved as the operator's digits.
    if (const QString why = NotOwnFolder(folder); !why.isEmpty()) {
        NamePassedOver(QDir::cleanPath(folder), why);
        return;
    }
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        const QString path = folder + name;
        if (const QString why = NotOwnFolder(path); !why.isEmpty())
            NamePassedOver(path, why);
        else
            listOfCustomFonts << name;
    }
}
