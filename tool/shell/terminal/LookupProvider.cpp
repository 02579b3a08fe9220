/*
 * Indexes a command reference file and answers lookups from it. rebuildDictionary() picks the file
 * with chooseFile() and fills the maps and the command list, so it has to run before a lookup can
 * find anything. lookupUnknown() reads a help page from the file by its stored start and length,
 * or falls back to listMatches(). Answers leave as signals, as plain text or HTML.
 */
#include "LookupProvider.h"

#include "platform/SettingsFile.h"
#include "tool/common/InputFile.h"
#include "tool/shell/ReferenceFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {
const char* openFailed = "Could not open the command completion dictionary!";
}

// An underscore in a file name stands for one character of any kind: "ab_1.html" becomes "^ab.1.*"
// and fits the model "AB-21", cleaned to "ab21".
QString LookupProvider::chooseFile(const QStringList& fileNames, const QString& model) {
    QString cleaned = model;
    cleaned.remove(' ').remove('.').remove('-');
    cleaned = cleaned.toLower();

    QString result = "commall.html";
    qsizetype best = 0;
    for (const QString& name : fileNames) {
        QString pattern = name;
        if (pattern.endsWith(".html"))
            pattern.chop(5);
        // Dots are escaped first; the other way round, the wildcards made from underscores would
        // be escaped too.
        pattern.replace(".", "\\.").replace("_", ".");
        pattern = ("^" + pattern + ".*").toLower();
        const QRegularExpression expression(pattern);
        // The longest pattern wins, and of equally long ones the first in the list.
        if (expression.isValid() && expression.match(cleaned).hasMatch() && pattern.size() > best) {
            result = name;
            best = pattern.size();
        }
    }
    return result;
}

void LookupProvider::rebuildDictionary(QString model) {
    // Emptied before anything can fail, so that an early return does not leave the previous
    // model's commands behind.
    helpStarts.clear();
    helpLengths.clear();
    commandList.clear();
    dictionaryPath.clear();

    // The application's own settings, never a project's companion file.
    SettingsFile settings(SettingsFile::applicationPath());
    const QString setting = settings.value("Terminal/CommandDictionaryDir", "/../doc").toString();
    // The default value is a marker for commandReferenceFolder(), not a path to open; the folder
    // it leads to is then stored in its place.
    const QString folder = setting == "/../doc" ? commandReferenceFolder() : setting;
    const QDir dir(folder);
    settings.setValue("Terminal/CommandDictionaryDir", dir.absolutePath());
    // A settings file that cannot be read or written (the window told at start) keeps the folder
    // for this run only.
    QString unsaved;
    if (!settings.save(&unsaved))
        qWarning("%s", qPrintable(unsaved));
    if (!dir.exists())
        return;

    const QStringList files = dir.entryList(QStringList{"*.html"}, QDir::Files, QDir::Name);
    dictionaryPath = dir.absoluteFilePath(chooseFile(files, model));

    QFile file(dictionaryPath);
    QString error;
    // A regular file only: a FIFO or a device named *.html would hang the terminal.
    if (!InputFile::open(file, InputFile::dataLimit, error, QIODevice::ReadOnly)) {
        emit lookupResult(openFailed);
        return;
    }
    QTextStream stream(&file);
    const QString head = stream.read(50);
    // The digits among the first 50 characters, joined, give the position where the index starts:
    // "abc 1234" gives 1234. Without digits it is 0, the top of the file.
    QString digits;
    for (const QChar c : head)
        if (c.isDigit())
            digits += c;
    stream.seek(digits.toLongLong());
    while (!stream.atEnd()) {
        const QStringList fields = stream.readLine(256).split('\t');
        // An index row has five fields: the lookup key, two parts of the listed text, and the
        // start and length of the help page. Other lines are passed over.
        if (fields.size() != 5)
            continue;
        helpStarts[fields.at(0)] = fields.at(3).toInt();
        helpLengths[fields.at(0)] = fields.at(4).toInt();
        commandList << fields.at(1) + " - " + fields.at(2);
    }
}

QString LookupProvider::dictionaryFolder() const {
    // Without a separator of either kind cut is -1 and the path is returned whole, so an empty
    // path stays empty.
    const qsizetype cut = std::max(dictionaryPath.lastIndexOf('/'), dictionaryPath.lastIndexOf('\\'));
    return cut < 0 ? dictionaryPath : dictionaryPath.left(cut);
}

void LookupProvider::lookupUnknown(QString textInQuestion) {
    // Keys are matched whole and by case; anything else is treated as the beginning of a command.
    if (!helpStarts.contains(textInQuestion)) {
        listMatches(textInQuestion);
        return;
    }
    QFile file(dictionaryPath);
    QString error;
    // A regular file only: a FIFO or a device named *.html would hang the terminal.
    if (!InputFile::open(file, InputFile::dataLimit, error, QIODevice::ReadOnly)) {
        emit lookupResult(openFailed);
        return;
    }
    QTextStream stream(&file);
    stream.seek(helpStarts.value(textInQuestion));
    emit lookupResultHtml(stream.read(helpLengths.value(textInQuestion)));
}

void LookupProvider::listMatches(const QString& text) {
    // The typed text is a pattern as it stands; one that does not compile matches nothing.
    const QRegularExpression expression("^" + text);
    QStringList matches;
    if (expression.isValid())
        matches = commandList.filter(expression);
    if (matches.isEmpty()) {
        emit lookupResult("No matching commands found.");
        return;
    }
    QString result = "Commands starting with \"" + text + "\"\n\n";
    for (const QString& entry : matches)
        result += entry + "\n";
    emit lookupResult(result);
}
