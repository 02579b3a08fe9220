/*
 * Polls a controller for status bytes on its own thread and emits a line of text for those that
 * report an event. listen() sets the controller and clears stop before the thread starts; run()
 * then loops until stop is set, by the owner or by an error. statusLine() words the byte itself,
 * while vectorLine() words the reply to "IV" on connections recognised by their text.
 */
#include "InterruptThread.h"
#include "commlib/ErrorMessage.h"

#include "commlib/Movra.h"
#include "platform/FileName.h"
#include "tool/shell/Globals.h"

#include <string>

namespace {
QString eventText(unsigned s) {
    if (s == 0xC0)
        return "EI bit 10, Limit switch _LFn = 0 (rearm required)";
    if (s == 0xC8)
        return "EI bit  9, Excess position error _TEn >= _ERn (rearm required)";
    // The offset into the range is the axis: 0xD2 gives bit 2 and axis C.
    if (s >= 0xD0 && s <= 0xD7) {
        const unsigned axis = s - 0xD0;
        return QString("EI bit  %1, Axis %2 profiled motion complete _BG%2 = 0")
            .arg(axis)
            .arg(QChar(char('A' + axis)));
    }
    if (s == 0xD8)
        return "EI bit  8, All axes profiled motion complete _BGn = 0";
    if (s == 0xD9)
        return "EI bit 11, Watchdog timer";
    if (s == 0xDA)
        return "EI bit 14, PC command done (colon response sent)";
    if (s == 0xDB)
        return "EI bit 13, Application program stopped _XQn = -1";
    if (s >= 0xE0 && s <= 0xEF)
        return QString("EI bit 15, Digital input %1 is low @IN[%1] = 0 (rearm required)")
            .arg(QChar(char(0x30 + (s - 0xE0))));
    // Padded to two places: 0xF3 gives "UI 3" and 0xFF gives "UI15".
    if (s >= 0xF0 && s <= 0xFF)
        return QString("UI%1").arg(s - 0xF0, 2, 10, QChar(' '));
    return "Unknown";
}
} // namespace

QString InterruptThread::statusLine(unsigned status) {
    if (status == 0xBC)
        return {};
    // 0xD8 starts the line with "Interrupt $d8 (216), ".
    return QString("Interrupt $%1 (%2), ").arg(status, 2, 16, QChar(' ')).arg(status) + eventText(status) +
           "\n";
}

// Compares n as a whole, so a sum such as 3 reads "Unknown"; n is printed in decimal.
QString InterruptThread::vectorLine(int n) {
    QString event = "Unknown";
    switch (n) {
    case 1:
        event = "EI bit  8, Motion completed";
        break;
    case 2:
        event = "EI bit  9, Excess position error _TEn >= _ERn (rearm required)";
        break;
    case 4:
        event = "EI bit 10, Limit switch _LFn = 0 (rearm required)";
        break;
    case 32:
        event = "EI bit 13, Application program stopped";
        break;
    default:
        break;
    }
    return QString("Interrupt $%1, ").arg(n) + event + "\n";
}

void InterruptThread::listen(Movra* listenTo, Priority priority) {
    ended.joined(); // not running: the last run has ended
    controller = listenTo;
    // Cleared before start(), as a stop left from the last run would end the new one at once.
    stop = false;
    start(priority);
}

void InterruptThread::run() {
    const ThreadEnd::Mark leaving(ended);
    while (controller && !stop) {
        try {
            // A wait without an event ends in a timeout exception, which brings the loop back to
            // its test of stop. The mask leaves the low byte, the range statusLine() compares
            // with.
            const unsigned status = static_cast<unsigned>(controller->interrupt(500)) & 0xFF;
            msleep(20);
            const QString connection = FileName::fromLibraryText(controller->connection());
            if (connection.contains("ZRCHJEF", Qt::CaseInsensitive)) {
                const QString reply = fromController(controller->command("IV", "\r", ":", true));
                bool ok = false;
                // A reply that is no decimal number counts as 0, which vectorLine() words as
                // "Unknown".
                int n = reply.trimmed().toInt(&ok, 10);
                if (!ok)
                    n = 0;
                emit interrupt(vectorLine(n), 2);
                continue;
            }
            const QString line = statusLine(status);
            if (!line.isEmpty())
                emit interrupt(line, 2);
        } catch (const ErrorMessage& e) {
            // A timeout only means no event came; anything else ends the listening.
            if (!movraerr::isTimeout(e))
                stop = true;
        } catch (...) {
            stop = true;
        }
    }
}
