// The terminal's double-Tab lookup: lists the commands that begin with the typed text, or shows a
// command's help page, from an HTML command reference chosen for the controller's model.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class LookupProvider : public QObject {
    Q_OBJECT
public:
    explicit LookupProvider(QObject* parent = nullptr) : QObject(parent) {}

    void rebuildDictionary(QString model);
    QString dictionaryFolder() const;
    QString dictionaryFile() const { return dictionaryPath; }
    const QStringList& commands() const { return commandList; }

    // The reference file in fileNames that fits the model text best; "commall.html" when none fits.
    static QString chooseFile(const QStringList& fileNames, const QString& model);

signals:
    void lookupResult(QString result);
    void lookupResultHtml(QString result);

public slots:
    void lookupUnknown(QString textInQuestion);

private:
    void listMatches(const QString& text);

    QMap<QString, int> helpStarts;
    QMap<QString, int> helpLengths;
    QStringList commandList;
    QString dictionaryPath;
};
