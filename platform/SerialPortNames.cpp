#include "SerialPortNames.h"

#include <QRegularExpression>

QString SerialDevicePath(const QString& portName)
{
    const QString name = portName.trimmed();
    if (name.startsWith('/'))
        return name;
    const QString map = QString::fromLocal8Bit(qgetenv("SERIAL_PORT_MAP"));
    for (const QString& item : map.split(',', Qt::SkipEmptyParts)) {
        const int eq = item.indexOf('=');
        if (eq > 0 && item.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return item.mid(eq + 1).trimmed();
    }
    static const QRegularExpression com("^COM(\\d+)$", QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (m.hasMatch()) {
        const int n = m.captured(1).toInt();
        if (n >= 1)
            return QString("/dev/ttyS%1").arg(n - 1);
    }
    return name;
}
