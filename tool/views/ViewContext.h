// What a data view (Watch, Tuner, Scope) takes from the window that makes it: the open controller,
// the file-dialog function and the folder the dialogs start in.
#pragma once

#include "tool/common/FileDialog.h"

#include <QString>

#include <functional>

class Movra;

struct ViewContext {
    // The open controller, null while offline. The window replaces it on connecting and going
    // offline, also while its views are shown, so a view asks for it each time.
    std::function<Movra*()> controller;
    FileDialogFunction fileDialog = askWithFileDialog;
    // The folder the file dialogs start in, and where a chosen file's folder is kept.
    std::function<QString()> folder;
    std::function<void(const QString&)> keepFolder;

    Movra* movra() const { return controller ? controller() : nullptr; }
    QString startFolder() const { return folder ? folder() : QString(); }
    void rememberFolder(const QString& path) const {
        if (keepFolder)
            keepFolder(path);
    }

    // A context of one controller that does not change (null: offline), with Qt's file dialogs
    // starting in the working folder.
    static ViewContext of(Movra* fixed) {
        ViewContext context;
        context.controller = [fixed] { return fixed; };
        return context;
    }
};
