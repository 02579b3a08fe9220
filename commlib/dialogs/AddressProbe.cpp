#include "AddressProbe.h"

#include "BootpRequest.h"

#include <QProcess>
#include <QStringList>

namespace {
AddressProbe* g_probe = nullptr;

// The exit code, or -1 with the reason in *error when the program did not run to its end.
int run(const QString& program, const QStringList& arguments, QByteArray* output, QString* error) {
    QProcess process;
    // A failure's reason comes on standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(30000)) {
        if (error)
            *error = QString("\"%1\" could not be started: %2").arg(program, process.errorString());
        return -1;
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(1000);
        if (error)
            *error = QString("\"%1\" gave no answer within 30 s").arg(program);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit) {
        if (error)
            *error = QString("\"%1\" crashed").arg(program);
        return -1;
    }
    return process.exitCode();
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
    if (!bootp::isCompleteAddress(address)) {
        m_error.clear();
        return false;
    }
    // Numbers are decimal here; the system tools would read "010" as octal.
    QStringList parts = address.split('.');
    for (QString& part : parts)
        part = QString::number(part.toInt());
    const QString target = parts.join('.');
    m_error.clear();
    run("ip", {"neigh", "flush", "to", target}, nullptr, nullptr);
    QByteArray output;
    QString why;
    // One echo request, numeric output, 10 ms for the answer.
    const int code = run("ping", {"-n", "-c", "1", "-W", "0.01", target}, &output, &why);
    if (code == 0 && output.contains("from"))
        return true;
    if (code == 1) // sent, and no answer came
        return false;
    m_error = code < 0 ? why
                       : QString("\"ping\" failed (exit code %1): %2")
                             .arg(code)
                             .arg(QString::fromLocal8Bit(output).trimmed());
    return true;
}
