/*
 * Asks the user for a file name through Qt's save or open dialog and hands back the name with the
 * filter chosen.
 */
#include "FileDialog.h"

#include <QFileDialog>

FileChoice askWithFileDialog(QWidget* parent, bool save, const QString& caption, const QString& start,
                             const QString& filter) {
    FileChoice choice;
    choice.name = save ? QFileDialog::getSaveFileName(parent, caption, start, filter, &choice.filter)
                       : QFileDialog::getOpenFileName(parent, caption, start, filter, &choice.filter);
    return choice;
}
