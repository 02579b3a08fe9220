// Loaded into an installed Orvendal or MovraTools (LD_PRELOAD) by scripts/check-install.sh: it
// watches the running program through Qt's public widget tree only (never the programs' own code),
// reports on standard error what the program found in its installed layout, and drives what a
// person would (typing the service password, a double Tab in the terminal). The script ends the
// program.
//
// Environment: PROBE_PASSWORD (Orvendal's service password to type), PROBE_LASER_MODEL (the
// package's model expected in the laser-source list), PROBE_LOOKUP_TEXT and PROBE_LOOKUP_EXPECT
// (what to type before the double Tab in MovraTools' terminal, and a line to expect in its answer).
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

void report(const QString& line) {
    std::fprintf(stderr, "probe: %s\n", qPrintable(line));
    std::fflush(stderr);
}

template <class W> W* findWidget(const char* className, const QString& objectName = QString()) {
    for (QWidget* w : QApplication::allWidgets())
        if (w->inherits(className) && (objectName.isEmpty() || w->objectName() == objectName))
            if (W* typed = qobject_cast<W*>(w))
                return typed;
    return nullptr;
}

QWidget* visibleTopLevel(const char* className) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits(className) && w->isVisible())
            return w;
    return nullptr;
}

// Calls step every 200 ms until it returns true, or reports a time-out.
void poll(const QString& what, int limitMs, std::function<bool()> step) {
    auto* timer = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
            delete clock;
        } else if (clock->elapsed() > limitMs) {
            report("timed out waiting for " + what);
            timer->stop();
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start(200);
}

// A message box in the way is reported once, so that a failed start says why.
void reportMessageBoxes() {
    static QSet<QString> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && !shown.contains(box->text())) {
            shown.insert(box->text());
            report("message box: " + box->text().simplified());
        }
}

// The logo editor's Save starts in the logo folder: the file dialog's folder is reported, and the
// dialog cancelled.
void probeLogoFolder() {
    QDialog* editor = findWidget<QDialog>("QDialog", "frmVovorUVU");
    QPushButton* save = nullptr;
    if (editor)
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->text() == "Save")
                save = b;
    if (!save) {
        report("no logo editor");
        report("done");
        return;
    }
    poll("the logo editor's file dialog", 20000, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                report("logo folder: " + dialog->directory().absolutePath());
                dialog->reject();
                report("done");
                return true;
            }
        return false;
    });
    QTimer::singleShot(0, save, &QPushButton::click);
}

void probeOrvendal() {
    poll("Orvendal's main form and settings dialog", 60000, [] {
        reportMessageBoxes();
        if (!visibleTopLevel("TfrmMain"))
            return false;
        auto* source = findWidget<QComboBox>("QComboBox", "ComboBoxSource");
        auto* password = findWidget<QLineEdit>("QLineEdit", "EditPassword");
        QPushButton* enter = nullptr;
        if (password)
            for (QPushButton* b : password->parentWidget()->findChildren<QPushButton*>())
                if (b->text() == "Enter")
                    enter = b;
        if (!source || !password || !enter)
            return false;
        report("main form shown");
        QStringList entries;
        for (int i = 0; i < source->count(); ++i)
            entries << source->itemText(i);
        report("laser sources: " + entries.join(" | "));
        if (entries.contains(qEnvironmentVariable("PROBE_LASER_MODEL")))
            report("laser package found");
        // The box is checked off the window's thread: "Enter" comes on when the result comes.
        const bool lockedBefore = !enter->isEnabled();
        password->setText(qEnvironmentVariable("PROBE_PASSWORD"));
        auto* clock = new QElapsedTimer;
        clock->start();
        poll("the service password's check", 60000, [=] {
            if (!enter->isEnabled() && clock->elapsed() < 20000)
                return false;
            if (lockedBefore && enter->isEnabled())
                report("service password unlocks");
            else
                report("service password does not unlock");
            delete clock;
            password->clear();
            if (auto* version = findWidget<QLabel>("QLabel", "LabelVersion"))
                report("version label: " + version->text());
            if (auto* fonts = findWidget<QComboBox>("QComboBox", "ComboBoxExGlyphLabelFontName")) {
                QStringList names;
                for (int i = 0; i < fonts->count(); ++i)
                    names << fonts->itemText(i);
                report("label fonts: " + names.join(" | "));
            }
            probeLogoFolder();
            return true;
        });
        return true;
    });
}

void type(QWidget* w, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

void probeMovraTools() {
    poll("MovraTools connected", 60000, [] {
        QWidget* main = visibleTopLevel("QMainWindow");
        auto* view = findWidget<QTextEdit>("QTextEdit", "TerminalDisplay");
        if (!main || !view || main->windowTitle().contains("OFFLINE") || !main->windowTitle().contains(","))
            return false;
        report("connected: " + main->windowTitle());
        const QString text = qEnvironmentVariable("PROBE_LOOKUP_TEXT");
        if (text.isEmpty()) {
            report("done");
            return true;
        }
        // Give the start-up's model query its answer before typing.
        QTimer::singleShot(1000, view, [view, text] {
            view->setFocus();
            for (const QChar c : text)
                type(view, c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode(), c);
            type(view, Qt::Key_Tab, "\t");
            type(view, Qt::Key_Tab, "\t");
            poll("the double-Tab lookup's answer", 10000, [view] {
                const QString shown = view->toPlainText();
                if (!shown.contains(qEnvironmentVariable("PROBE_LOOKUP_EXPECT")))
                    return false;
                report("lookup found: " + qEnvironmentVariable("PROBE_LOOKUP_EXPECT"));
                report("done");
                return true;
            });
        });
        return true;
    });
}

void start() {
    // After the program's own start-up code has run its first events.
    QTimer::singleShot(0, qApp, [] {
        const QString name = QCoreApplication::applicationName();
        report("in " + name);
        if (name == "Orvendal")
            probeOrvendal();
        else if (name == "MovraTools")
            probeMovraTools();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
