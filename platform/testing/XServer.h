// An X server of a test's own (Xvfb) and the X tools a test drives it with (xdotool), for tests
// that run a program of the tree on a real display, under a window manager when they start one.
#pragma once

#include "ChildWithOutput.h"
#include "WaitUntil.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace xserver {

inline QString tool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// Starts Xvfb on the first free display, which it reports itself (-displayfd), so that tests
// starting at the same moment never share one; display is ":N" once it accepts connections.
inline bool startXvfb(ChildWithOutput& xvfb, QString& display, const QString& size = "1600x1000x24") {
    if (!xvfb.Start(tool("Xvfb"), {"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp"}))
        return false;
    QString said;
    QRegularExpressionMatch number;
    waitUntil([&] {
        said += QString::fromLocal8Bit(xvfb.ReadAll());
        number = QRegularExpression("(?m)^(\\d+)\n").match(said);
        return number.hasMatch() || !xvfb.Running();
    });
    if (!number.hasMatch())
        return false;
    display = ":" + number.captured(1);
    return true;
}

// Runs xdotool on the display; true when it ended with 0, its output in *out.
inline bool xdotool(const QString& display, const QStringList& args, QByteArray* out = nullptr) {
    ChildWithOutput run;
    if (!run.Start(tool("xdotool"), args, {"DISPLAY=" + display}))
        return false;
    const bool ok = run.Finish() == 0;
    if (out)
        *out = run.Output();
    return ok;
}

// The id of a shown window whose title matches `title` (a regular expression), the first of them;
// empty while there is none. Only mapped windows count: a Qt program's client leader, an unmapped
// window of one pixel, bears the program's name as well, and it comes first in the search as soon
// as the program raises its own window above it (keys sent to it reach nothing).
inline QString shownWindow(const QString& display, const QString& title) {
    QByteArray ids;
    if (!xdotool(display, {"search", "--onlyvisible", "--name", title}, &ids))
        return QString();
    return QString::fromLatin1(ids.split('\n').value(0).trimmed());
}

} // namespace xserver
