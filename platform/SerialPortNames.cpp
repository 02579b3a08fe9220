/*
 * Uses the trimmed name for both lookups, but returns an unmatched name untrimmed.
 */
#include "SerialPortNames.h"

#include <QRegularExpression>

QString SerialDevicePath(const QString& portName) {
    const QString name = portName.trimmed();
    const QByteArray mapped = qgetenv(("MOVRA_SERIAL_" + name.toUpper()).toLatin1().constData());
    if (!mapped.isEmpty())
        return QString::fromLocal8Bit(mapped);
    static const QRegularExpression com("^COM(\\d+)$", QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (m.hasMatch()) {
        // COM3 gives /dev/ttyS2; COM0, or a number too big for int (toInt then returns 0), falls
        // through.
        const int n = m.captured(1).toInt();
        if (n >= 1)
            return QString("/dev/ttyS%1").arg(n - 1);
    }
    return portName;
}
