#include "AddressProbe.h"

#include "BootpRequest.h"

#include <QProcess>
#include <QStringList>

namespace {
AddressProbe* g_probe = nullptr;

int run(const QString& program, const QStringList& arguments, QByteArray* output) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return -1;
    process.waitForFinished(30000);
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
} // namespace

void AddressProbe::setCurrent(AddressProbe* probe) {
    g_probe = probe;
}

AddressProbe& AddressProbe::current() {
    static SystemAddressProbe system;
    return g_probe ? *g_probe : system;
}

bool SystemAddressProbe::isTaken(const QString& address) {
    // Only a plain dotted quad goes to the commands.
    if (!bootp::isCompleteAddress(address))
        return false;
    // Numbers are decimal here; the system tools would read "010" as octal.
    QStringList parts = address.split('.');
    for (QString& part : parts)
        part = QString::number(part.toInt());
    const QString target = parts.join('.');
    run("ip", {"neigh", "flush", "to", target}, nullptr);
    QByteArray output;
    // One echo request, numeric output, 10 ms for the answer.
    const int code = run("ping", {"-n", "-c", "1", "-W", "0.01", target}, &output);
    return code == 0 && output.contains("from");
}
