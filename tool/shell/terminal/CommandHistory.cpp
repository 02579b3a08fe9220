/*
 * Keeps the issued commands and a position that runs from 0 to entries.size(), where the end
 * stands for an empty line.
 */
#include "CommandHistory.h"

CommandHistory::CommandHistory(QObject* parent) : QObject(parent) {}

void CommandHistory::addUserCommand(QString command) {
    entries.append(command.trimmed());
    index = entries.size();
}

void CommandHistory::peekPrevious() {
    emit currentCommand(entries.isEmpty() ? QString() : entries.last());
    index = entries.size();
}

void CommandHistory::moveBackward() {
    // Stops at the oldest entry: after A and B, three calls emit B, A, A.
    if (index > 0)
        --index;
    emit currentCommand(entryAtIndex());
}

void CommandHistory::moveForward() {
    if (index < entries.size())
        ++index;
    emit currentCommand(entryAtIndex());
}

QString CommandHistory::entryAtIndex() const {
    return index < entries.size() ? entries.at(index) : QString();
}
