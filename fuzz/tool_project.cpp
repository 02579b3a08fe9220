// MovraTools' per-user file and projects: whatever they hold, the window starts in bounded time
// (they are read as data, one pass within bounds) without crashing. The first byte picks the file: even
// the per-user file, odd the default project. Connecting is switched off, so no address a project
// names is ever dialled.
#include "tool/shell/Globals.h"
#include "tool/shell/MovraTools.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

namespace {

QString iniFolder() {
    const QString file = QSettings().fileName();
    return file.left(file.lastIndexOf('/'));
}

void write(const QString& path, const uint8_t* data, size_t size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), qint64(size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("MOVRATOOLS_NO_UPDATES", "1", 1);
    static QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
    new QApplication(*argc, *argv); // lives to the end: Qt tears down its own statics first
    QCoreApplication::setOrganizationName("Movra");
    QCoreApplication::setApplicationName("MovraToolsFuzz");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Modal boxes (a file that cannot be read) are answered at once.
    auto* closer = new QTimer;
    closer->setInterval(5);
    QObject::connect(closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Ok);
    });
    closer->start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    QDir(iniFolder()).removeRecursively();
    QDir().mkpath(iniFolder());
    QSettings().setValue("MovraTools/AutoConnect", false);
    QSettings().setValue("MovraTools/ShowUpdates", false);
    const QString file = iniFolder() + ((data[0] & 1) ? "/default.project" : "/MovraTools.json");
    write(file, data + 1, size - 1);
    MovraTools window(QString{});
    QCoreApplication::processEvents();
    return 0;
}
