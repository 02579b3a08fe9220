// Commands issued on the terminal's command line during this run.
#pragma once

#include <QObject>
#include <QStringList>

// Answers a recall through the currentCommand signal, not a return value; the text may be empty.
class CommandHistory : public QObject {
    Q_OBJECT
public:
    explicit CommandHistory(QObject* parent = nullptr);

    const QStringList& commands() const { return entries; }
    int position() const { return index; }

signals:
    void currentCommand(QString command);

public slots:
    void addUserCommand(QString command);
    void peekPrevious();
    void moveBackward();
    void moveForward();

private:
    QString entryAtIndex() const;

    QStringList entries;
    // From 0 to entries.size(); adding a command puts it at the end, past the newest.
    int index = 0;
};
