// An X server of a test's own (Xvfb) and the X tools a test drives it with (xdotool), for tests
// that run a program of the tree on a real display, under a window manager when they start one
// (xwininfo tells a framed window's place).
#pragma once

#include "ChildWithOutput.h"
#include "WaitUntil.h"

#include <QRect>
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

// The rectangle a shown window takes on the screen with the frame the window manager drew around
// it (title bar and borders): that of its ancestor right below the root window, as xwininfo tells
// it; false when it could not tell.
inline bool framedGeometry(const QString& display, const QString& window, QRect* frame,
                           QByteArray* out = nullptr) {
    const auto field = [](const QString& said, const char* name) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString("(?m)^\\s*%1:?\\s*(-?\\w+)").arg(name)).match(said);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    QString id = window;
    for (int depth = 0; depth < 8; ++depth) {
        ChildWithOutput run;
        if (!run.Start(tool("xwininfo"), {"-tree", "-id", id}, {"DISPLAY=" + display}) || run.Finish() != 0)
            return false;
        const QString tree = QString::fromLatin1(run.Output());
        const QString parent = field(tree, "Parent window id"), root = field(tree, "Root window id");
        if (parent.isEmpty() || root.isEmpty())
            return false;
        if (parent != root) {
            id = parent;
            continue;
        }
        ChildWithOutput info;
        if (!info.Start(tool("xwininfo"), {"-id", id}, {"DISPLAY=" + display}) || info.Finish() != 0)
            return false;
        const QString said = QString::fromLatin1(info.Output());
        if (out)
            *out = info.Output();
        bool ok[4] = {};
        *frame = QRect(field(said, "Absolute upper-left X").toInt(&ok[0]),
                       field(said, "Absolute upper-left Y").toInt(&ok[1]), field(said, "Width").toInt(&ok[2]),
                       field(said, "Height").toInt(&ok[3]));
        return ok[0] && ok[1] && ok[2] && ok[3];
    }
    return false;
}

} // namespace xserver
