// The file dialogs of MovraTools go through one function, which the main window hands to what it
// makes, so that tests can answer them.
#pragma once

#include <QString>

#include <functional>

class QWidget;

struct FileChoice {
    QString name;   // empty when cancelled
    QString filter; // the filter chosen
};

using FileDialogFunction = std::function<FileChoice(QWidget* parent, bool save, const QString& caption,
                                                    const QString& start, const QString& filter)>;

// Qt's own open or save dialog.
FileChoice askWithFileDialog(QWidget* parent, bool save, const QString& caption, const QString& start,
                             const QString& filter);
