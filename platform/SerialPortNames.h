// Windows-style serial port names ("COM3") mapped to device paths: the environment variable
// MOVRA_SERIAL_<NAME> (e.g. MOVRA_SERIAL_COM3=/dev/ttyUSB0) when set, else /dev/ttyS<n-1> for
// "COM<n>". Any other name (a device path, say) is used as it is.
#pragma once

#include <QString>

QString SerialDevicePath(const QString& portName);
