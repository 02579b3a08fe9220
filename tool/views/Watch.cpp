/*
 * Shows controller values in two tabs, refreshed from one data record per timer tick. The timer
 * runs only while the widget is shown, and each tick passes the record to the current tab alone.
 * Source changes made in the All tab are forwarded to the Some tab and to this widget's own
 * signal. The static helpers format values, choose their colours, shorten errors and toggle
 * outputs.
 */
#include "Watch.h"

#include "WatchAll.h"
#include "WatchSome.h"
#include "commlib/ObjectLiteral.h"
#include "platform/FileName.h"
#include "tool/common/ControllerText.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>

#include <cstdlib>

Watch::Watch(const ViewContext& viewContext, const QString& projectText, QWidget* parent)
    : QTabWidget(parent), context(viewContext) {
    // All first: it applies the project's sources block, whose units and descriptions Some reads.
    allTab = new watch::All(context, projectText, this);
    addTab(allTab, "&All");
    someTab = new watch::Some(context, projectText, this);
    addTab(someTab, "&Some");

    {
        // The literal is a named local because tab refers into it. A missing or different value
        // selects the All tab.
        const ObjectLiteral literal(projectText);
        const LiteralValue& tab = literal.root().get(u"Watch").get(u"Tab");
        setCurrentIndex(tab.isString() && tab.string() == "Some" ? 1 : 0);
    }

    bool haveSources = false;
    if (controller()) {
        try {
            // A failure counts as having no sources: the timer is then not connected, so the tabs
            // stay without polling.
            haveSources = !controller()->sources().empty();
        } catch (...) {
        }
    }
    if (haveSources) {
        connect(&timer, &QTimer::timeout, this, &Watch::timerSlot);
        connect(allTab, &watch::All::sourceChanged, someTab, &watch::Some::sourceChangedSlot);
        connect(allTab, &watch::All::sourceChanged, this, &Watch::sourceChanged);
    }
    timer.setInterval(100);
}

QSize Watch::sizeHint() const {
    // A negative width means that no size on screen has been recorded yet; resizeEvent stores one.
    if (preferredWidth >= 0)
        return QSize(preferredWidth, preferredHeight);
    // Until the user sizes it: every column of the All tab, beside its scroll bar.
    const int width = allTab->verticalHeader()->sizeHint().width() + allTab->horizontalHeader()->length() +
                      2 * allTab->frameWidth() + allTab->verticalScrollBar()->sizeHint().width() + 8;
    return QSize(width, 400);
}

QSize Watch::minimumSizeHint() const {
    return QSize(200, 100);
}

void Watch::resizeEvent(QResizeEvent* event) {
    QTabWidget::resizeEvent(event);
    // only a size on screen is the user's: a dock lays out its hidden content at its least size
    if (!isVisible())
        return;
    preferredWidth = event->size().width();
    preferredHeight = event->size().height();
}

void Watch::showEvent(QShowEvent* event) {
    emit windowTitleUpdate(QString());
    timer.start();
    // Also lifts the disabling done by a failed poll, so showing the widget again retries.
    setEnabled(true);
    QTabWidget::showEvent(event);
}

void Watch::hideEvent(QHideEvent* event) {
    timer.stop();
    QTabWidget::hideEvent(event);
}

void Watch::timerSlot() {
    if (!controller())
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        const DataRecord record = controller()->record("QR");
        // The hidden tab is not refreshed; it catches up on the first tick after it is selected.
        if (currentIndex() != 0)
            someTab->refresh(record);
        else
            allTab->refresh(record);
        // Slow connections poll less often, so that the GUI keeps up.
        timer.setInterval(int(2 * stopwatch.elapsed() + 100));
    } catch (const ErrorMessage& e) {
        // Stops at the first failure, so a lost connection is not asked again on each tick; the
        // status goes to the title instead of a box.
        timer.stop();
        setEnabled(false);
        emit windowTitleUpdate(errorStatus(fromController(e)));
    }
}

QString Watch::projectSection() {
    QString text;
    text += "   Watch:\n";
    text += "   {\n";
    // The tab's text carries a '&' for its shortcut. It is removed so that the constructor, which
    // compares with "Some", recognises the saved name.
    text += "      Tab: " + quoted(tabText(currentIndex()).remove('&')) + ",\n";
    text += someTab->projectSection() + "\n";
    text += "   },\n";
    text += "\n";
    text += allTab->sourcesSection();
    return text;
}

QString Watch::valueText(double value) {
    // Matches only a fraction made up entirely of zeros: 3 is shown as "3", but 2.5 as "2.5000".
    static const QRegularExpression zeros("\\.0+$");
    return QString::number(value, 'f', 4).remove(zeros);
}

QBrush Watch::valueBrush(Movra* controller, const std::string& source, double value) {
    // The library answers "-1" for a value source and nothing (read as 0) for a name it lacks.
    const bool bit = controller && std::atoi(controller->source("Bit", source).c_str()) >= 0;
    if (!bit)
        return QBrush(Qt::white, Qt::SolidPattern);
    // Bits are green when set and red when clear; other sources stay white whatever their value.
    return QBrush(value != 0 ? Qt::green : Qt::red, Qt::SolidPattern);
}

QString Watch::errorStatus(const QString& error) {
    const QString first = error.trimmed().split(' ').value(0);
    bool ok = false;
    // An error that starts with 1153 is reported as a timeout; one that starts with 22 becomes
    // "Error 22".
    if (first.toInt(&ok, 10) == 1153 && ok)
        return "Timeout Error";
    return "Error " + first;
}

void Watch::switchOutput(Movra* controller, const QString& sourceText, QWidget* parent) {
    if (!controller)
        return;
    static const QRegularExpression brackets("[\\[\\]]");
    // The number between the brackets: "x[3]" splits into "x", "3" and "", which gives output 3.
    // Text without brackets or a number gives output 0.
    const int output = sourceText.split(brackets).value(1).toInt(nullptr, 10);
    try {
        // The state is asked from the controller just before switching, so the toggle does not
        // depend on a displayed value that may be out of date.
        const double state = controller->commandValue(toController(QString("MG@OUT[%1]").arg(output)));
        const QString command = (state == 0 ? "SB%1" : "CB%1");
        controller->command(toController(command.arg(output)), "\r", ":", true);
    } catch (const ErrorMessage& e) {
        QMessageBox::critical(parent, "Watch, " + FileName::fromLibraryText(controller->connection()),
                              fromController(e), QMessageBox::Ok);
    }
}
