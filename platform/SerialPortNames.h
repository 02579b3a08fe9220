// Windows-style serial port names ("COM3") mapped to device paths. The map comes from the
// environment variable SERIAL_PORT_MAP ("COM1=/dev/ttyUSB0,COM3=/tmp/pty-a"); a name it does not
// hold maps to /dev/ttyS<n-1>. A name that already is a path is used as it is.
#pragma once

#include <QString>

QString SerialDevicePath(const QString& portName);
