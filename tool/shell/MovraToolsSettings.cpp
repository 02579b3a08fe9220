// The per-user settings: the settings file beside the Qt settings (firmware, font, folder, project,
// recent lists), the exported Qt settings, and the update notice of the maker's site.
#include "MovraTools.h"

#include "Globals.h"
#include "commlib/ObjectLiteral.h"
#include "platform/AtomicSave.h"
#include "platform/SettingsFile.h"
#include "platform/TextCode.h"
#include "tool/common/InputFile.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace {

QString iniFolder() {
    const QString file = SettingsFile::applicationPath();
    return file.left(file.lastIndexOf('/'));
}

} // namespace

void MovraTools::exportIniSettingsSlot(SettingsFile* targetSettings) {
    std::unique_ptr<SettingsFile> settings(
        targetSettings ? targetSettings : new SettingsFile(SettingsFile::applicationPath()));
    settings->setValue("MovraTools/ShowUpdates", showUpdates);
    QString error;
    if (!settings->save(&error))
        settingsProblems << error;
}

void MovraTools::importIniSettingsSlot() {
    QMessageBox::information(this, "Under Construction", "This needs to be implemented", QMessageBox::Ok);
}

QString MovraTools::userSettingsText(const QString& firmware, const QString& font, const QString& path,
                                     const QString& project, const QStringList& programs,
                                     const QStringList& projects) {
    auto list = [](const QStringList& names) {
        QString line = "      [";
        for (const QString& name : names)
            line += quoted(name) + ", ";
        return line + "],\n";
    };
    return "{\n   firmware: " + quoted(firmware) + ",\n   font: " + quoted(font) +
           ",\n   path: " + quoted(path) + ",\n   project: " + quoted(project) + ",\n   recent:\n   [\n" +
           list(programs) + list(projects) + "   ]\n}\n";
}

void MovraTools::readUserSettings() {
    projectPath = iniFolder() + "/default.project";
    userSettingsPath = iniFolder() + "/MovraTools.json";
    QString text, error;
    // Each line as UTF-8 when it is, else Windows-1252 (a folder name typed in on Windows), and
    // written back in the code it came in (writeUserSettings): a name such as "Prüfung.project"
    // comes back as it went, whichever code it was in.
    if (!InputFile::readText(userSettingsPath, text, userSettingsLines, error))
        return;
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    const ObjectLiteral literal(text);
    if (!literal.ok())
        qWarning("%s: %s on line %d; its values are not used", qPrintable(userSettingsPath),
                 qPrintable(literal.error()), literal.errorLine());
    const LiteralValue& o = literal.root();
    // Only texts are taken; any other value leaves the member as it is.
    auto take = [&](const char16_t* key, QString& member) {
        if (o.get(key).isString())
            member = o.get(key).string();
    };
    take(u"firmware", firmwarePath);
    QString font;
    take(u"font", font);
    if (!font.isNull())
        textFont.fromString(font);
    take(u"path", defaultFolder);
    take(u"project", projectPath);
    // The Recent menu shows five names of each list; only the names the lists hold are read.
    for (int i = 0; i < 2; ++i)
        startRecent[i] = o.get(u"recent").at(i).strings(5);
}

QStringList MovraTools::recentPrograms() const {
    QStringList names;
    for (QAction* action : recentProgramActions)
        if (action->isVisible())
            names << action->text();
    return names;
}

QStringList MovraTools::recentProjects() const {
    QStringList names;
    for (QAction* action : recentProjectActions)
        if (action->isVisible())
            names << action->text();
    return names;
}

bool MovraTools::writeUserSettings() {
    // Written at exit, when no window is left to show a message in: a failure goes to the error
    // output, and the previous file stays as it was.
    QString error;
    const QString text = userSettingsText(firmwarePath, textFont.toString(), defaultFolder, projectPath,
                                          recentPrograms(), recentProjects());
    if (AtomicSave::write(userSettingsPath, TextCode::encode(text, userSettingsLines), &error))
        return true;
    qWarning("%s", qPrintable(error));
    return false;
}

bool MovraTools::isUpdateSite(const QString& site) {
    const QUrl url(site.trimmed(), QUrl::StrictMode);
    const QString host = url.host().toLower();
    if (!url.isValid() || host.isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return false;
    // Names reserved for documentation and tests never belong to a real site.
    for (const char* reserved : {"example", "example.com", "example.net", "example.org", "invalid", "test"})
        if (host == reserved || host.endsWith(QString(".") + reserved))
            return false;
    return true;
}

QString MovraTools::fetchUpdateNotice(const QString& site) {
    QNetworkAccessManager manager;
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(site + "/MovraTools/" + MovraToolsVersion::program + ".html")));
    QElapsedTimer clock;
    clock.start();
    while (reply->error() == QNetworkReply::NoError && !reply->isFinished() && clock.elapsed() < 1000 &&
           reply->bytesAvailable() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QString notice;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        QByteArray bytes = reply->readAll();
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        notice = QString::fromLatin1(bytes);
    }
    reply->abort();
    delete reply;
    return notice;
}
