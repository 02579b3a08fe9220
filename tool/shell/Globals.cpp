#include "Globals.h"

#include <QDir>
#include <QFileDialog>

#include <string>

Movra* currentController = nullptr;

QString defaultFolder = QDir::homePath() + "/Movra";

const QString statementStartPattern = QStringLiteral("(^|;)\\s*");

QString fromController(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toController(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

FileDialogFunction fileDialog = [](QWidget* parent, bool save, const QString& caption, const QString& start,
                                   const QString& filter) {
    FileChoice choice;
    choice.name = save ? QFileDialog::getSaveFileName(parent, caption, start, filter, &choice.filter)
                       : QFileDialog::getOpenFileName(parent, caption, start, filter, &choice.filter);
    return choice;
};
