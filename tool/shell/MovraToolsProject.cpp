// Projects: the project text (address, programs, window state, the Scope's and Watch's sections),
// applying it and building the tools from it, its companion settings file, the Recent menu, and
// the project menu entries.
#include "MovraTools.h"

#include "Editor.h"
#include "Globals.h"
#include "ScreenFit.h"
#include "commlib/Movra.h"
#include "commlib/ObjectLiteral.h"
#include "platform/AtomicSave.h"
#include "platform/FileName.h"
#include "platform/RegularFile.h"
#include "platform/SettingsFile.h"
#include "platform/TextCode.h"
#include "tool/common/InputFile.h"
#include "tool/shell/terminal/TerminalWidget.h"
#include "tool/views/Scope.h"
#include "tool/views/Tuner.h"
#include "tool/views/Watch.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTextStream>

#include <sys/stat.h>

namespace {

// A copy of a file beside it, named after it with "~" (then "~2", "~3", ...): the first name that
// is free or already holds the same bytes. Gives that name, or nothing with the reason in *why.
QString KeepCopy(const QString& path, QString* why) {
    QFile original(path);
    QString error;
    if (!InputFile::open(original, InputFile::textLimit, error)) {
        *why = error;
        return QString();
    }
    const QByteArray bytes = original.readAll();
    original.close();
    for (int n = 1; n < 100; ++n) {
        const QString name = path + "~" + (n == 1 ? QString() : QString::number(n));
        const QFileInfo info(name);
        if (info.exists() || info.isSymLink()) {
            QByteArray existing;
            if (info.isFile() && !info.isSymLink() && info.size() == bytes.size() &&
                RegularFile::read(name, bytes.size(), &existing) == RegularFile::Status::Ok &&
                existing == bytes)
                return name;
            continue;
        }
        if (AtomicSave::write(name, bytes, nullptr, AtomicSave::Mode::Keep, why))
            return name;
        return QString();
    }
    *why = "no free name for a copy";
    return QString();
}
} // namespace

QString MovraTools::companionPath(const QString& path) {
    const int slash = path.lastIndexOf('/');
    const QString folder = slash < 0 ? QString() : path.left(slash);
    QString name = slash < 0 ? path : path.mid(slash + 1);
    const int dot = name.lastIndexOf('.');
    if (dot >= 0)
        name.truncate(dot);
    name += ".ini";
    return folder.isEmpty() ? name : folder + "/" + name;
}

std::unique_ptr<SettingsFile> MovraTools::projectSettings() {
    const QString companion = companionPath(projectPath);
    if (!ignoreProjectSettings && (QFileInfo::exists(companion) || QFileInfo(companion).isSymLink())) {
        auto settings = std::make_unique<SettingsFile>(companion);
        if (settings->error().isEmpty())
            return settings;
        settingsProblems << settings->error();
    }
    auto settings = std::make_unique<SettingsFile>(SettingsFile::applicationPath());
    if (!settings->error().isEmpty())
        settingsProblems << settings->error();
    return settings;
}

void MovraTools::readProjectSettings() {
    const std::unique_ptr<SettingsFile> settings = projectSettings();
    autoConnect = settings->value("MovraTools/AutoConnect", true).toBool();
    const QSize size = settings->value("MovraTools/WindowSize", this->size()).toSize();
    const QPoint position = settings->value("MovraTools/WindowPosition", pos()).toPoint();
    const QVariant state = settings->value("MovraTools/WidgetState");
    if (state.isValid())
        restoreState(state.toByteArray(), 1);
    // The position saved is the frame's (pos()): the frame goes back there, fitted to the screen.
    placeWindow(this, position, size);
    // A window left maximised comes back so, its place and size above kept for when it is restored.
    // (Settings without the key leave the window as it is: a first start's is maximised.)
    if (const QVariant maximized = settings->value("MovraTools/WindowMaximized"); maximized.isValid()) {
        if (maximized.toBool())
            showMaximized();
        else if (isMaximized())
            showNormal();
    }
    terminalWidget->processDockLocationChanged(dockWidgetArea(terminalDock));
    terminalWidget->readSettings(settings.get());
}

void MovraTools::writeWindowSettings(SettingsFile* settings) {
    settings->setValue("MovraTools/AutoConnect", autoConnect);
    // A maximised window keeps the place and size it had before, and that it was maximised.
    const bool maximized = isMaximized();
    const QPoint frameOffset = geometry().topLeft() - frameGeometry().topLeft();
    settings->setValue("MovraTools/WindowPosition",
                       maximized ? normalGeometry().topLeft() - frameOffset : pos());
    settings->setValue("MovraTools/WindowSize", maximized ? normalGeometry().size() : size());
    settings->setValue("MovraTools/WindowMaximized", maximized);
    settings->setValue("MovraTools/WidgetState", saveState(1));
    terminalWidget->writeSettings(settings);
    QString error;
    if (!settings->save(&error))
        settingsProblems << error;
}

bool MovraTools::saveProjectFile(const QString& path, const QByteArray& text) {
    QString reason;
    if (AtomicSave::write(path, text, nullptr, AtomicSave::Mode::Keep, &reason))
        return true;
    QMessageBox::critical(this, "MovraTools", reason + "\n" + QDir::toNativeSeparators(path),
                          QMessageBox::Ok);
    return false;
}

QString MovraTools::projectText(bool full) {
    QString text = "{\n   MovraTools:\n   {\n";
    if (full) {
        const QString address =
            currentController ? FileName::fromLibraryText(currentController->connection()).section(',', 0, 0)
                              : QString("OFFLINE");
        text += "      address: " + quoted(address) + ",\n";
        text += "      programs: [";
        for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
            auto* editor = qobject_cast<Editor*>(window->widget());
            if (editor && !editor->isUntitled)
                text += quoted(editor->curFile) + ", ";
        }
        text += "],\n";
        text += "      geometry: [";
        for (const char byte : saveGeometry())
            text += QString::number(static_cast<unsigned char>(byte)) + ",";
        text += "],\n";
    }
    text += "      state: [";
    for (const char byte : saveState(0))
        text += QString::number(static_cast<unsigned char>(byte)) + ",";
    text += "]\n   }";
    if (auto* scope = qobject_cast<Scope*>(scopeDock->widget()))
        text += ",\n\n" + scope->projectSection();
    if (auto* watch = qobject_cast<Watch*>(watchDock->widget()))
        text += ",\n\n" + watch->projectSection();
    text += "\n}\n";
    return text;
}

QString MovraTools::applyProject(const QString& text) {
    const ObjectLiteral literal(text);
    QString unread;
    if (!literal.ok()) {
        unread = "\"" + literal.error() + "\" on line " + QString::number(literal.errorLine());
        qDebug().noquote() << unread;
    }

    const LiteralValue& tool = literal.root().get(u"MovraTools");
    if (tool.get(u"address").isString()) {
        const QString address = tool.get(u"address").string();
        autoConnect = projectSettings()->value("MovraTools/AutoConnect", true).toBool();
        if (autoConnect) {
            connectTo(address, projectPath);
        } else {
            terminalWidget->initializeTerminal(true);
            terminalDock->show();
        }
    }
    updateWindowTitle();

    // Only the names the list holds: a bare length or entries that are no text open nothing.
    const QStringList programs = autoConnect ? tool.get(u"programs").strings() : QStringList();
    for (const QString& name : programs) {
        bool open = false;
        for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
            auto* editor = qobject_cast<Editor*>(window->widget());
            if (editor && editor->curFile == name)
                open = true;
        }
        if (!open)
            newProgramSlot(name);
    }
    buildTools(text);
    updateMenusSlot();
    return unread;
}

void MovraTools::buildTools(const QString& text) {
    // the engineer's step is kept from one Tuner to the next
    if (auto* old = qobject_cast<Tuner*>(tunerDock->widget()))
        tunerSteps = old->stepValues().value_or(tunerSteps);
    if (watchDock->widget()) {
        for (QDockWidget* dock : {watchDock, tunerDock, scopeDock}) {
            QWidget* tool = dock->widget();
            dock->setWidget(nullptr);
            delete tool;
        }
    }
    // The views ask the window for the controller each time, since connecting replaces it, and
    // go through the shell's file-dialog function and folder.
    ViewContext context;
    context.controller = [] { return currentController; };
    context.fileDialog = [](QWidget* parent, bool save, const QString& caption, const QString& start,
                            const QString& filter) {
        return fileDialog(parent, save, caption, start, filter);
    };
    context.folder = [] { return defaultFolder; };
    context.keepFolder = [](const QString& folder) { defaultFolder = folder; };

    auto* watch = new Watch(context, text, watchDock);
    connect(watch, &Watch::windowTitleUpdate, this, &MovraTools::UpdateWatchTitle);
    watchDock->setWidget(watch);
    connect(watchAction, &QAction::triggered, watch, qOverload<>(&QWidget::setFocus));

    auto* tuner = new Tuner(context, text, tunerDock);
    tuner->setStepValues(tunerSteps);
    connect(tuner, &Tuner::windowTitleUpdate, this, &MovraTools::UpdateTunerTitle);
    UpdateTunerTitle(QString());
    tunerDock->setWidget(tuner);
    connect(tunerAction, &QAction::triggered, tuner, qOverload<>(&QWidget::setFocus));

    auto* scope = new Scope(context, text, scopeDock);
    connect(watch, &Watch::sourceChanged, scope, &Scope::sourceChangedSlot);
    connect(scope, &Scope::windowTitleUpdate, this, &MovraTools::UpdateScopeTitle);
    scopeDock->setWidget(scope);
    connect(scopeAction, &QAction::triggered, scope, qOverload<>(&QWidget::setFocus));
}

void MovraTools::openProject(const QString& path) {
    QString text, error;
    TextCode::Lines lines;
    // Read as the settings store reads (UTF-8 lines, else Windows-1252) and written back in the
    // same code, so that a hand-edited byte survives.
    const bool read = InputFile::readText(path, text, lines, error);
    if (projectPath != path) {
        // Another project that cannot be read never becomes the current one: the title, Recent,
        // the per-user file and the next save keep the project that is open. (The default
        // project is the first start's, which the connection dialog follows.)
        if (!read && !path.endsWith("default.project")) {
            QMessageBox::critical(this, "MovraTools",
                                  error + "\n" + QDir::toNativeSeparators(path) + "\nThe project " +
                                      QDir::toNativeSeparators(projectPath) + " stays open.",
                                  QMessageBox::Ok);
            return;
        }
        saveProjectSlot();
        mdiArea->closeAllSubWindows();
        projectPath = path;
    }
    addRecent(projectPath);
    if (read) {
        projectLines = lines;
        const QString unread = applyProject(text);
        // An empty file is a new project; any other text that does not read is a damaged one,
        // which the next save would replace by what little was read: it is kept first, and told.
        if (!unread.isEmpty() && !text.trimmed().isEmpty())
            keepDamagedProject(unread);
    } else if (projectPath.endsWith("default.project")) {
        projectLines = {};
        // A default project that is there but does not read is not a first start's: it is kept.
        const QString kept = keepUnreadableProject(error);
        if (!kept.isEmpty())
            QMessageBox::warning(this, "MovraTools", kept, QMessageBox::Ok);
        showMaximized();
        // The chooser asks for a controller only when the command line did not already open one.
        if (!currentController)
            connectSlot(QString());
        // A cancelled chooser applies nothing; the title still names the project.
        updateWindowTitle();
        updateMenusSlot();
        terminalDock->show();
    } else {
        projectLines = {};
        const QString kept = keepUnreadableProject(error);
        QMessageBox::critical(this, "MovraTools",
                              error + "\n" + QDir::toNativeSeparators(projectPath) +
                                  (kept.isEmpty() ? QString() : "\n" + kept),
                              QMessageBox::Ok);
    }
    readProjectSettings();
    tellSettingsProblems();
}

void MovraTools::keepDamagedProject(const QString& unread) {
    QString why;
    const QString kept = KeepCopy(projectPath, &why);
    const QString where = kept.isEmpty() ? "It could not be kept (" + why +
                                               "): copy it now if you need it, before the project is saved."
                                         : "It was kept as " + QDir::toNativeSeparators(kept) + ".";
    QMessageBox::warning(
        this, "MovraTools",
        "The project " + QDir::toNativeSeparators(projectPath) + " is damaged: " + unread + ".\n" + where +
            "\nWhat could not be read starts from its defaults; saving the project writes a new "
            "file in its place.",
        QMessageBox::Ok);
}

QString MovraTools::keepUnreadableProject(const QString& error) {
    // Only a regular file holds a project that a save could destroy: a FIFO, a device or a folder
    // in its place is refused by every save anyway.
    struct stat st {};
    if (::stat(QFile::encodeName(projectPath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QString();
    const QString native = QDir::toNativeSeparators(projectPath);
    // Moved, not copied: a file that cannot be read cannot be copied either, and its bytes stay
    // exactly as they were.
    for (int n = 1; n < 100; ++n) {
        const QString name = projectPath + "~" + (n == 1 ? QString() : QString::number(n));
        if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
            continue;
        if (!QFile::rename(projectPath, name))
            break;
        return "The project " + native + " cannot be read (" + error + "). It was kept as " +
               QDir::toNativeSeparators(name) + "; a new project is saved in its place.";
    }
    unsavedProject = projectPath;
    return "The project " + native + " cannot be read (" + error +
           "). It could not be kept aside, so it is left as it is and this session does not save over it.";
}

void MovraTools::addRecent(const QString& fileName) {
    const bool project = fileName.endsWith(".project");
    QAction** actions = project ? recentProjectActions : recentProgramActions;
    QStringList names = project ? recentProjects() : recentPrograms();
    names.removeAll(fileName);
    names.prepend(fileName);
    for (int i = 0; i < 5; ++i) {
        actions[i]->setText(i < names.size() ? names.at(i) : QString());
        actions[i]->setVisible(i < names.size());
    }
}

void MovraTools::recentSlot() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString name = action->text();
    if (name.endsWith(".project")) {
        if (maybeSaveEditors() != QMessageBox::Yes)
            return;
        openProject(name);
    } else {
        openProgramFile(name);
    }
}

void MovraTools::saveProjectSlot() {
    saveProject();
}

bool MovraTools::saveProject() {
    for (QMdiSubWindow* window : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        auto* editor = qobject_cast<Editor*>(window->widget());
        if (!editor || !editor->isWindowModified())
            continue;
        // Ending without questions: no name can be asked for, and a program that could not be
        // saved (told on the error output) does not keep the project and the settings from theirs.
        if (withoutQuestions && editor->isUntitled) {
            keepUntitledProgram(editor);
            continue;
        }
        const auto answer = editor->save();
        if (answer == QMessageBox::Cancel && !withoutQuestions)
            return false;
        if (answer == QMessageBox::Yes)
            addRecent(editor->curFile);
    }
    // A companion that cannot be read is not written over (told at exit); the project still is.
    SettingsFile companion(companionPath(projectPath));
    writeWindowSettings(&companion);
    tellSettingsProblems();
    // A project that could not be read is not written over.
    if (!unsavedProject.isEmpty() && projectPath == unsavedProject)
        return false;
    // The old project stays until the new text is wholly on the disk; a failure is told.
    const QByteArray bytes = TextCode::encode(projectText(true), projectLines);
    if (!saveProjectFile(projectPath, bytes))
        return false;
    TextCode::decode(bytes, &projectLines);
    return true;
}

namespace {
QString withProjectExtension(QString name) {
    if (!name.endsWith(".project", Qt::CaseInsensitive))
        name += ".project";
    return name;
}
} // namespace

bool MovraTools::folderExists(const QString& file) {
    const QFileInfo info(file);
    if (info.absoluteDir().exists())
        return true;
    QMessageBox::warning(this, "MovraTools",
                         "The project cannot be saved as " + QDir::toNativeSeparators(file) +
                             ": the folder " + QDir::toNativeSeparators(info.absolutePath()) +
                             " does not exist. Choose a folder that is there.",
                         QMessageBox::Ok);
    return false;
}

void MovraTools::saveAsProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const QString chosen = fileDialog(this, true, "Save Project As", projectPath, "*.project").name;
    if (chosen.isEmpty())
        return;
    const QString name = withProjectExtension(chosen);
    if (!folderExists(name))
        return;
    // The new name becomes the project's only once the project is on the disk under it: a save that
    // fails (a full disk) leaves the title, Recent and the per-user file with the project as it was.
    const QString previous = projectPath;
    projectPath = name;
    if (!saveProject()) {
        projectPath = previous;
        return;
    }
    addRecent(name);
    updateWindowTitle();
}

void MovraTools::newProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const QString chosen = fileDialog(this, true, "New Project", projectPath, "*.project").name;
    if (chosen.isEmpty())
        return;
    const QString name = withProjectExtension(chosen);
    if (!folderExists(name) || !saveProjectFile(name, QByteArray()))
        return;
    openProject(name);
}

void MovraTools::openProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const QString name = fileDialog(this, false, "Open Project", projectPath, "*.project").name;
    if (!name.isEmpty())
        openProject(name);
}

void MovraTools::revertProjectSlot() {
    if (maybeSaveEditors() != QMessageBox::Yes)
        return;
    const auto answer = QMessageBox::warning(
        this, "Revert to Saved Project?", "You will lose changes to " + QDir::toNativeSeparators(projectPath),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        openProject(projectPath);
}
